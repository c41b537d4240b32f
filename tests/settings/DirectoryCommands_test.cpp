// `PellidorSettings directory test` against a real slapd (tests/support/Slapd.h), with the
// settings written by the program's own set: the entry, the role groups and the role of each
// kind of person, the refusals with the directory's words, and what it cannot tell (a wrong
// service password, a certificate no trusted CA signed, the directory down), each by its exit
// status. The password typed is in no output.
#include "tests/support/Slapd.h"
#include "tests/support/TestSupport.h"
#include "tools/settings/SettingsCommands.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

Outcome run(const std::vector<std::string>& arguments, std::optional<std::string> typed = std::nullopt)
{
    std::ostringstream out, err;
    settingstool::Console console { out, err, [&] { return typed; } };
    const int exitCode = settingstool::runCommand(arguments, console);
    return { exitCode, out.str(), err.str() };
}

using testsupport::holds;

constexpr const char* kViewers = "cn=viewers,ou=groups,dc=lab,dc=test";
constexpr const char* kOperators = "cn=operators,ou=groups,dc=lab,dc=test";
constexpr const char* kAdmins = "cn=admins,ou=groups,dc=lab,dc=test";

TEST(DirectoryTestCommand, TellsTheEntryTheGroupsAndTheRoleOrWhyNot)
{
    ASSERT_TRUE(servertest::haveSlapd()) << "slapd is not installed (scripts/install-deps)";
    servertest::Slapd slapd;
    testsupport::TempDir dir;
    const testsupport::ScopedRegistry registry(testsupport::registryWithPath(dir.path() + "/"));
    const Outcome configured = run({ "set", "--directory-url", slapd.ldapsUrl(), "--directory-ca-file", slapd.caFile(),
        "--directory-base-dn", servertest::Slapd::kSuffix, "--directory-viewer-group", kViewers,
        "--directory-operator-group", kOperators, "--directory-admin-group", kAdmins });
    ASSERT_EQ(configured.exitCode, 0) << configured.err;

    const struct {
        const char* name;
        const char* password;
        int exitCode;
        std::vector<std::string> lines;
    } rows[] = {
        { "otto", "otto-password", 0,
            { "Entry: uid=otto,ou=people,dc=lab,dc=test\n",
                "Role groups:\n  cn=operators,ou=groups,dc=lab,dc=test (operator)\n",
                "Role: operator, from cn=operators,ou=groups,dc=lab,dc=test\n" } },
        { "olaf", "olaf-password", 0,
            { "  cn=admins,ou=groups,dc=lab,dc=test (admin)\n  cn=operators,ou=groups,dc=lab,dc=test (operator)\n",
                "Role: admin, from cn=admins" } },
        { "nina", "nina-password", 0, { "Role: viewer, from cn=viewers" } }, // through a nested group
        { "nobody-else", "nobody-else-password", 1,
            { "Entry: uid=nobody-else,ou=people,dc=lab,dc=test\n", "Role groups: none\n",
                "Refused: Your directory account is in none of the groups" } },
        { "vera", "otto-password", 1,
            { "Entry: uid=vera,ou=people,dc=lab,dc=test\n", "Refused: The name or the password is wrong.\n",
                "The directory said: " } },
        { "zoe", "zoe-password", 1, { "Entry: none found\n", "The directory said: no entry for zoe\n" } },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = run({ "directory", "test", row.name }, row.password);
        EXPECT_EQ(outcome.exitCode, row.exitCode) << outcome.err;
        EXPECT_TRUE(outcome.out.starts_with(std::string("Password for ") + row.name + ": ")) << outcome.out;
        EXPECT_TRUE(holds(outcome.out, "Directory: " + slapd.ldapsUrl() + " (LDAP)\n")) << outcome.out;
        for (const std::string& line : row.lines)
            EXPECT_TRUE(holds(outcome.out, line)) << line << "\n" << outcome.out;
        EXPECT_FALSE(holds(outcome.out + outcome.err, row.password));
    }

    // Active Directory's layout through ldap:// and StartTLS, searched by a service account
    // (its nesting rule is Active Directory's own, which slapd lacks: the kind stays LDAP).
    ASSERT_EQ(run({ "set", "--directory-url", slapd.ldapUrl(), "--directory-user-filter", "(sAMAccountName={user})",
                      "--directory-service-dn", servertest::Slapd::kAdminDn, "--directory-service-password",
                      "--directory-admin-group", "cn=Lab Admins,ou=Security Groups,dc=lab,dc=test" },
                  servertest::Slapd::kAdminPassword)
                  .exitCode,
        0);
    const Outcome adam = run({ "directory", "test", "adam" }, "adam-password");
    EXPECT_EQ(adam.exitCode, 0) << adam.err;
    EXPECT_TRUE(holds(adam.out, "Entry: cn=Adam Smith,ou=Users,dc=lab,dc=test\n")) << adam.out;
    EXPECT_TRUE(holds(adam.out, "Role: admin, from cn=Lab Admins,ou=Security Groups,dc=lab,dc=test\n")) << adam.out;
    EXPECT_FALSE(holds(adam.out + adam.err, servertest::Slapd::kAdminPassword));

    // What cannot be told answers 2, with the reason on standard error.
    const struct {
        std::vector<std::string> setting;
        const char* typed;
        const char* said;
    } cannot[] = {
        { { "--directory-service-password" }, "wrong", "the service account: " },
        { { "--directory-url", slapd.ldapsUrl(), "--directory-ca-file", slapd.strangerCaFile() }, nullptr,
            "gives no protected connection" },
    };
    for (const auto& c : cannot) {
        std::vector<std::string> arguments { "set" };
        arguments.insert(arguments.end(), c.setting.begin(), c.setting.end());
        ASSERT_EQ(run(arguments, c.typed ? std::optional<std::string>(c.typed) : std::nullopt).exitCode, 0);
        const Outcome outcome = run({ "directory", "test", "adam" }, "adam-password");
        EXPECT_EQ(outcome.exitCode, 2) << outcome.out;
        EXPECT_TRUE(holds(outcome.err, c.said)) << outcome.err;
    }
    ASSERT_EQ(run({ "set", "--directory-ca-file", slapd.caFile(), "--directory-service-password" },
                  servertest::Slapd::kAdminPassword)
                  .exitCode,
        0);
    ASSERT_EQ(run({ "directory", "test", "adam" }, "adam-password").exitCode, 0);
    slapd.stop();
    const Outcome down = run({ "directory", "test", "adam" }, "adam-password");
    EXPECT_EQ(down.exitCode, 2);
    EXPECT_TRUE(holds(down.err, "cannot be reached")) << down.err;
    EXPECT_EQ(run({ "directory", "test", "adam" }).exitCode, 2); // the input ended: nothing asked
}

} // namespace
