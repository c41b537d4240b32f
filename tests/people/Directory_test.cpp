// Logins with the institution's directory against a real slapd (tests/support/Slapd.h): each
// person's role from their groups, nested ones too; a name that tries to change the filter
// finds and binds nobody; only protected connections, with a certificate the CA signed; a
// directory that is down is told as such. Active Directory's own nesting rule, which slapd
// lacks, is checked on what the login asks for.
#include "people/DirectoryLogin.h"
#include "tests/support/Slapd.h"

#include <gtest/gtest.h>

using labmodel::Role;
using people::DirectoryVerdict;
using Outcome = DirectoryVerdict::Outcome;

namespace {

people::DirectorySettings settingsFor(const servertest::Slapd& slapd)
{
    people::DirectorySettings settings;
    settings.url = slapd.ldapsUrl();
    settings.caFile = slapd.caFile();
    settings.baseDn = servertest::Slapd::kSuffix;
    settings.viewerGroup = "cn=viewers,ou=groups,dc=lab,dc=test";
    settings.operatorGroup = "cn=operators,ou=groups,dc=lab,dc=test";
    settings.adminGroup = "cn=admins,ou=groups,dc=lab,dc=test";
    settings.timeout = std::chrono::seconds(5);
    return settings;
}

class Directory : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a machine without slapd
    // reports a failure, not a skip. The DirectoryRules tests need no server and stay outside this
    // fixture.
    void SetUp() override { ASSERT_TRUE(servertest::haveSlapd()) << "slapd is not installed (scripts/install-deps)"; }
};

TEST_F(Directory, EachPersonGetsTheRoleOfTheirHighestGroup)
{
    servertest::Slapd slapd;
    const people::DirectoryAuthenticator directory(settingsFor(slapd));
    const struct {
        const char* name;
        const char* password;
        Outcome outcome;
        // Compared for admitted rows only; in the refused rows the value is a filler. The group is
        // compared in every row, so a refusal must leave it empty.
        Role role;
        const char* group;
    } rows[] = {
        { "vera", "vera-password", Outcome::admitted, Role::viewer, "cn=viewers,ou=groups,dc=lab,dc=test" },
        { "otto", "otto-password", Outcome::admitted, Role::operator_, "cn=operators,ou=groups,dc=lab,dc=test" },
        { "ada", "ada-password", Outcome::admitted, Role::admin, "cn=admins,ou=groups,dc=lab,dc=test" },
        { "nina", "nina-password", Outcome::admitted, Role::viewer, "cn=viewers,ou=groups,dc=lab,dc=test" }, // nested
        { "olaf", "olaf-password", Outcome::admitted, Role::admin, "cn=admins,ou=groups,dc=lab,dc=test" }, // two groups
        { "nobody-else", "nobody-else-password", Outcome::noGroup, Role::viewer, "" },
        { "vera", "otto-password", Outcome::wrongPassword, Role::viewer, "" },
        { "locked", "anything", Outcome::wrongPassword, Role::viewer, "" },
        { "vera", "", Outcome::wrongPassword, Role::viewer, "" }, // never sent: an anonymous bind
        { "zoe", "zoe-password", Outcome::unknown, Role::viewer, "" },
    };
    for (const auto& row : rows) {
        // The password belongs in the trace because vera has three rows that differ in nothing
        // else a failure would show.
        SCOPED_TRACE(std::string(row.name) + " / " + row.password);
        const DirectoryVerdict verdict = directory.login(row.name, row.password);
        EXPECT_EQ(verdict.outcome, row.outcome) << verdict.detail;
        EXPECT_EQ(verdict.group, row.group);
        if (row.outcome == Outcome::admitted) {
            EXPECT_EQ(verdict.role, row.role);
            EXPECT_EQ(verdict.dn, std::string("uid=") + row.name + ",ou=people,dc=lab,dc=test");
            EXPECT_TRUE(verdict.message.empty());
        } else {
            EXPECT_FALSE(verdict.message.empty());
        }
    }
    // The verdict's group names the one that decided the role, while groups keeps every membership
    // found: olaf is admin through one of two.
    EXPECT_EQ(directory.login("olaf", "olaf-password").groups.size(), 2u);
    EXPECT_NE(directory.login("nobody-else", "nobody-else-password").message.find("none of the groups"),
        std::string::npos);

    // Active Directory's layout: the logon name, a group of another branch, through ldap:// and
    // StartTLS, with a service account for the search.
    auto ad = settingsFor(slapd);
    ad.url = slapd.ldapUrl();
    // The login name takes the place of {user}, giving (sAMAccountName=adam). The activeDirectory
    // flag stays unset here, since slapd could not answer the nesting rule it brings.
    ad.userFilter = "(sAMAccountName={user})";
    ad.adminGroup = "cn=Lab Admins,ou=Security Groups,dc=lab,dc=test";
    ad.serviceDn = servertest::Slapd::kAdminDn;
    ad.servicePassword = servertest::Slapd::kAdminPassword;
    const DirectoryVerdict adam = people::DirectoryAuthenticator(ad).login("adam", "adam-password");
    EXPECT_EQ(adam.outcome, Outcome::admitted) << adam.detail;
    EXPECT_EQ(adam.role, Role::admin);
    EXPECT_EQ(adam.dn, "cn=Adam Smith,ou=Users,dc=lab,dc=test");
    ad.servicePassword = "wrong";
    // Adam's own password is still right. A service account that cannot bind must come out as a
    // directory problem, not as the person's wrong password.
    EXPECT_EQ(people::DirectoryAuthenticator(ad).login("adam", "adam-password").outcome, Outcome::unavailable);
}

// Each name would match somebody if it were pasted into the filter as it stands or cut short:
// "vera)(uid=*" would close the first condition and open another, and "v\65ra" would be read as
// vera, 65 being the hex code of "e". The explicit length 6 keeps the zero byte and the "x" after
// it in the string.
TEST_F(Directory, ANameIsAValueNeverPartOfTheFilter)
{
    servertest::Slapd slapd;
    const people::DirectoryAuthenticator directory(settingsFor(slapd));
    const std::vector<std::string> names { "*", "*)(uid=*", "vera)(uid=*", "vera*", "(vera)", "v\\65ra",
        std::string("vera\0x", 6), std::string(300, 'v') };
    for (const std::string& name : names) {
        // With any person's password: nobody is found, nobody is bound.
        for (const char* password : { "vera-password", "*" }) {
            const DirectoryVerdict verdict = directory.login(name, password);
            // The outcome has to be unknown, not wrongPassword: the latter would mean that the
            // search had found an entry and only the bind failed. Vera's real password is tried so
            // that a filter matching her would show up as an admission.
            EXPECT_EQ(verdict.outcome, Outcome::unknown) << name << ": " << verdict.detail;
            EXPECT_TRUE(verdict.dn.empty()) << name;
        }
    }
    // Escaping works byte by byte: "*" becomes \2a, the zero byte \00, and the two UTF-8 bytes of
    // "é" become \c3\a9. The length 13 is given because a plain literal would end at the zero
    // byte.
    EXPECT_EQ(people::escapeFilterValue(std::string("a*b(c)d\\e\0f\xc3\xa9", 13)), "a\\2ab\\28c\\29d\\5ce\\00f\\c3\\a9");
}

TEST_F(Directory, OnlyAProtectedConnectionWithATrustedCertificate)
{
    servertest::Slapd slapd;
    // Person and password are right in every call, so the outcome depends on the connection alone.
    const auto withUrl = [&](const std::string& url, const std::string& ca) {
        auto settings = settingsFor(slapd);
        settings.url = url;
        settings.caFile = ca;
        return people::DirectoryAuthenticator(settings).login("otto", "otto-password");
    };
    EXPECT_EQ(withUrl(slapd.ldapsUrl(), slapd.caFile()).outcome, Outcome::admitted);
    EXPECT_EQ(withUrl(slapd.ldapUrl(), slapd.caFile()).outcome, Outcome::admitted); // StartTLS
    // The server is up and the password is right, but its certificate was not signed by this CA.
    // That must be told apart from a directory that is down.
    const DirectoryVerdict stranger = withUrl(slapd.ldapsUrl(), slapd.strangerCaFile());
    EXPECT_EQ(stranger.outcome, Outcome::insecure) << stranger.detail;
    EXPECT_EQ(withUrl(slapd.ldapUrl(), slapd.strangerCaFile()).outcome, Outcome::insecure);

    // A directory without TLS: its StartTLS refused, nothing bound.
    servertest::Slapd plain({ .tls = false, .ldif = {} });
    const DirectoryVerdict refused = withUrl(plain.ldapUrl(), slapd.caFile());
    EXPECT_EQ(refused.outcome, Outcome::insecure) << refused.detail;
    EXPECT_NE(refused.message.find("no protected connection"), std::string::npos);

    // Down: unavailable, with the message for the person.
    slapd.stop();
    // Stopping the server comes last because the checks above need it running.
    const DirectoryVerdict down = withUrl(slapd.ldapsUrl(), slapd.caFile());
    EXPECT_EQ(down.outcome, Outcome::unavailable) << down.detail;
    EXPECT_NE(down.message.find("cannot be reached"), std::string::npos);
}

// A directory that only records what it is asked: Active Directory's nesting by its rule.
class RecordingDirectory : public platform::DirectoryConnection {
public:
    // The list belongs to the test and must outlive the connection, which the authenticator
    // receives as a unique_ptr and may destroy before the test reads the list.
    explicit RecordingDirectory(std::vector<std::string>& asked)
        : asked_(asked)
    {
    }
    // Accepts any name and password, so only the search answers decide the verdict.
    void bind(const std::string&, const std::string&) override { }
    std::vector<platform::DirectoryEntry> search(const std::string& base, Scope, const std::string& filter,
        const std::vector<std::string>&, int) override
    {
        asked_.push_back(base + " " + filter);
        // The person's DN carries an escaped comma and parentheses on purpose: the login must put
        // it into the next filter as a value, where "\", "(" and ")" have a meaning of their own.
        if (filter.starts_with("(sAMAccountName="))
            return { { "CN=Lee\\, Ann (Lab),OU=Staff,DC=uni,DC=edu", {} } };
        // A group that returns its own entry has matched the member filter, which makes the person
        // a member. The admin group falls through to the empty answer below, so the login has to
        // go on to the operators.
        if (base == "CN=Lab Operators,OU=Groups,DC=uni,DC=edu")
            return { { base, {} } };
        return {};
    }

private:
    std::vector<std::string>& asked_;
};

TEST(DirectoryRules, ActiveDirectoryAnswersTheNestingByItsInChainRule)
{
    people::DirectorySettings settings;
    settings.url = "ldaps://dc.uni.edu";
    settings.baseDn = "DC=uni,DC=edu";
    settings.activeDirectory = true;
    settings.operatorGroup = "CN=Lab Operators,OU=Groups,DC=uni,DC=edu";
    settings.adminGroup = "CN=Lab Admins,OU=Groups,DC=uni,DC=edu";
    std::vector<std::string> asked;
    // Stands in for the real connection. Every connection made writes to the same list, so the
    // order of the questions survives however many are opened.
    const people::DirectoryAuthenticator directory(settings, [&](const platform::DirectoryOptions&) {
        return std::make_unique<RecordingDirectory>(asked);
    });
    const DirectoryVerdict verdict = directory.login("ann", "a password");
    EXPECT_EQ(verdict.outcome, Outcome::admitted);
    EXPECT_EQ(verdict.role, Role::operator_);
    // Comparing the whole list fixes order and number: first the person, then the admin group,
    // then the operators, and nothing after the match. In the filter the DN's "\," turns into
    // "\5c,", as the backslash is escaped and the comma is not.
    EXPECT_EQ(asked,
        (std::vector<std::string> {
            "DC=uni,DC=edu (sAMAccountName=ann)",
            "CN=Lab Admins,OU=Groups,DC=uni,DC=edu (member:1.2.840.113556.1.4.1941:=CN=Lee\\5c, Ann \\28Lab\\29,OU=Staff,DC=uni,DC=edu)",
            "CN=Lab Operators,OU=Groups,DC=uni,DC=edu (member:1.2.840.113556.1.4.1941:=CN=Lee\\5c, Ann \\28Lab\\29,OU=Staff,DC=uni,DC=edu)",
        }));
}

TEST(DirectoryRules, SettingsThatCannotBeUsedAreSaidSo)
{
    people::DirectorySettings settings;
    settings.url = "ldaps://dc.uni.edu";
    settings.baseDn = "DC=uni,DC=edu";
    settings.viewerGroup = "CN=Lab,DC=uni,DC=edu";
    // An empty refusal means the settings can be used, and one group out of three is enough. As
    // the viewer group is the only one set, clearing it below leaves none.
    EXPECT_EQ(people::directorySettingsRefusal(settings), "");
    const struct {
        const char* what;
        std::function<void(people::DirectorySettings&)> change;
        const char* says;
    } rows[] = {
        { "a plain URL", [](auto& s) { s.url = "http://dc.uni.edu"; }, "begins with neither ldaps:// nor ldap://" },
        { "no base", [](auto& s) { s.baseDn.clear(); }, "no BaseDN" },
        { "no group", [](auto& s) { s.viewerGroup.clear(); }, "names no group" },
        { "a filter without the name", [](auto& s) { s.userFilter = "(uid=ann)"; }, "has no {user}" },
        { "a service account without a password", [](auto& s) { s.serviceDn = "CN=svc,DC=uni,DC=edu"; }, "has no password" },
    };
    for (const auto& row : rows) {
        // A fresh copy for each row keeps the faults from adding up, so the text found belongs to
        // that row's change.
        auto changed = settings;
        row.change(changed);
        EXPECT_NE(people::directorySettingsRefusal(changed).find(row.says), std::string::npos) << row.what;
    }
    // With no filter set, the flag picks the attribute: uid without it, sAMAccountName with it.
    // The name is escaped on the way in.
    EXPECT_EQ(people::userFilterFor(settings, "a*"), "(uid=a\\2a)");
    settings.activeDirectory = true;
    EXPECT_EQ(people::userFilterFor(settings, "ann"), "(sAMAccountName=ann)");
}

} // namespace
