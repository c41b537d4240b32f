/*
 * Builds a throw-away directory server in a temporary folder: it writes the configuration and an
 * LDIF file, loads the entries offline with slapadd and then runs slapd as a child process. The
 * constructor takes these steps in a fixed order, since later ones read the files that earlier
 * ones wrote. start, stop and modify share process_, which is set only while a server is held, and
 * the two ports, chosen once and used again at each start. A tool that fails or a server that does
 * not listen ends in a std::runtime_error with the program's own output.
 */
#include "tests/support/Slapd.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace servertest {

namespace {

std::string slapdProgram()
{
    // A variable that is set but empty counts as unset.
    const char* configured = std::getenv("PELLIDOR_SLAPD");
    return configured && *configured ? configured : "/usr/sbin/slapd";
}

// With PELLIDOR_SLAPD=/opt/ldap/slapd, "slapadd" becomes /opt/ldap/slapadd, so the tools come from
// the same installation as the server.
std::string tool(const char* name)
{
    // slapadd and slapmodify are slapd itself under another name, beside it.
    return (std::filesystem::path(slapdProgram()).parent_path() / name).string();
}

// Enough of Active Directory's schema for its layout: the logon name, on a person.
constexpr const char* kActiveDirectorySchema
    = "attributetype ( 1.3.6.1.4.1.55555.1.1 NAME 'sAMAccountName'\n"
      "  EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch\n"
      "  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
      "objectclass ( 1.3.6.1.4.1.55555.2.1 NAME 'testAdUser' SUP top AUXILIARY MAY ( sAMAccountName ) )\n";

// Turns a non-zero exit code into an exception that carries both output streams of the tool.
void check(const RunResult& result, const std::string& what)
{
    if (result.exitCode != 0)
        throw std::runtime_error(what + " failed (" + std::to_string(result.exitCode) + "): " + result.err + result.out);
}

} // namespace

bool haveSlapd()
{
    return std::filesystem::exists(slapdProgram());
}

// If a step throws, ~Slapd does not run, but the members already built are destroyed, so the
// temporary folder still goes.
Slapd::Slapd(Options options)
    : options_(std::move(options))
{
    if (options_.tls) {
        // The authorities write into these folders but do not create them, so they must exist
        // first.
        std::filesystem::create_directories(dir_.file("ca"));
        std::filesystem::create_directories(dir_.file("stranger"));
        authority_ = std::make_unique<testsupport::TestCertificateAuthority>(dir_.file("ca"));
        stranger_ = std::make_unique<testsupport::TestCertificateAuthority>(dir_.file("stranger"));
        // issue() leaves ca/slapd.pem and ca/slapd.key; the copies have the fixed names that
        // config() puts into slapd.conf.
        const auto files = authority_->issue("slapd");
        std::filesystem::copy_file(files.certificate, dir_.file("server.pem"));
        std::filesystem::copy_file(files.privateKey, dir_.file("server.key"));
    }
    // slapd.conf includes this schema, so it must be there before slapadd reads the configuration.
    testsupport::writeFile(dir_.file("ad.schema"), kActiveDirectorySchema);
    testsupport::writeFile(dir_.file("slapd.conf"), config());
    // The mdb backend does not create its own directory.
    std::filesystem::create_directories(dir_.file("db"));
    // The suffix entry comes first because an entry needs its parent. options_.ldif replaces only
    // what stands below it, and the blank line at the end separates the two.
    const std::string base = std::string("dn: ") + kSuffix + "\nobjectClass: dcObject\nobjectClass: organization\no: Lab\ndc: lab\n\n";
    testsupport::writeFile(dir_.file("data.ldif"), base + (options_.ldif.empty() ? directoryLdif() : options_.ldif));
    check(run({ tool("slapadd"), "-f", dir_.file("slapd.conf"), "-l", dir_.file("data.ldif") }), "slapadd");
    ldapPort_ = freePort();
    do
        ldapsPort_ = freePort();
    while (ldapsPort_ == ldapPort_);
    start();
}

Slapd::~Slapd()
{
    stop();
}

std::string Slapd::config() const
{
    // The order matters: inetorgperson and nis build on definitions from core and cosine.
    std::string text = "include /etc/ldap/schema/core.schema\n"
                       "include /etc/ldap/schema/cosine.schema\n"
                       "include /etc/ldap/schema/inetorgperson.schema\n"
                       "include /etc/ldap/schema/nis.schema\n"
                       "include "
        + dir_.file("ad.schema") + "\nmodulepath /usr/lib/ldap\nmoduleload back_mdb\npidfile " + dir_.file("slapd.pid")
        + "\n";
    if (options_.tls) {
        text += "TLSCertificateFile " + dir_.file("server.pem") + "\nTLSCertificateKeyFile " + dir_.file("server.key")
            + "\n";
    }
    // The database may grow to 16 MiB (16777216 bytes). slapd applies the first access rule whose
    // target matches, so the userPassword rule must stand before the general one, or hashes and
    // passwords would be readable.
    text += std::string("database mdb\nmaxsize 16777216\nsuffix \"") + kSuffix + "\"\nrootdn \"" + kAdminDn
        + "\"\nrootpw " + kAdminPassword + "\ndirectory " + dir_.file("db")
        + "\n"
          // Passwords: a bind compares them, nobody reads them; everything else anyone may read.
          "access to attrs=userPassword by self read by anonymous auth by * none\n"
          "access to * by * read\n";
    return text;
}

// Does nothing when a server is already held; otherwise returns only once each wanted port accepts
// connections.
void Slapd::start()
{
    if (process_)
        return;
    std::string urls = ldapUrl() + "/";
    if (options_.tls)
        urls += " " + ldapsUrl() + "/";
    // -d 0: in the foreground, so the process is the test's to stop, and quiet.
    process_ = std::make_unique<BackgroundProcess>(
        std::vector<std::string> { slapdProgram(), "-f", dir_.file("slapd.conf"), "-h", urls, "-d", "0" });
    // The ldaps port is waited for only with TLS, as nothing listens there without it. The error
    // text is fetched before reset() destroys the process object that holds it.
    if (!process_->waitListening(ldapPort_) || (options_.tls && !process_->waitListening(ldapsPort_))) {
        const std::string said = process_->errorOutput();
        process_.reset();
        throw std::runtime_error("slapd did not start: " + said);
    }
}

// Harmless when nothing runs, which the destructor and modify() rely on. SIGTERM lets slapd close
// its database in order; SIGKILL follows only after ten seconds.
void Slapd::stop()
{
    if (!process_)
        return;
    process_->signal(SIGTERM);
    if (!process_->waitExit(std::chrono::seconds(10)))
        process_->signal(SIGKILL);
    process_.reset();
}

void Slapd::modify(const std::string& ldif)
{
    // Remembered before stop() clears process_, so a server that was stopped stays stopped. If
    // slapmodify fails, check() throws before the restart and the server remains down.
    const bool wasRunning = running();
    stop();
    testsupport::writeFile(dir_.file("change.ldif"), ldif);
    check(run({ tool("slapmodify"), "-f", dir_.file("slapd.conf"), "-l", dir_.file("change.ldif") }), "slapmodify");
    if (wasRunning)
        start();
}

std::string Slapd::ldapUrl() const
{
    return "ldap://127.0.0.1:" + std::to_string(ldapPort_);
}

std::string Slapd::ldapsUrl() const
{
    return "ldaps://127.0.0.1:" + std::to_string(ldapsPort_);
}

// Empty when the server was made without TLS, as there is no authority then.
std::string Slapd::caFile() const
{
    return authority_ ? authority_->certificateFile() : std::string();
}

std::string Slapd::strangerCaFile() const
{
    return stranger_ ? stranger_->certificateFile() : std::string();
}

std::string directoryLdif()
{
    // The organizational units come before the people and groups below them, as parents must.
    std::string ldif = "dn: ou=people,dc=lab,dc=test\nobjectClass: organizationalUnit\nou: people\n\n"
                       "dn: ou=groups,dc=lab,dc=test\nobjectClass: organizationalUnit\nou: groups\n\n"
                       "dn: ou=Users,dc=lab,dc=test\nobjectClass: organizationalUnit\nou: Users\n\n"
                       "dn: ou=Security Groups,dc=lab,dc=test\nobjectClass: organizationalUnit\nou: Security Groups\n\n";
    for (const char* uid : { "vera", "otto", "ada", "nina", "olaf", "nobody-else", "locked" }) {
        ldif += std::string("dn: uid=") + uid + ",ou=people,dc=lab,dc=test\nobjectClass: inetOrgPerson\nuid: " + uid
            + "\ncn: " + uid + "\nsn: " + uid + "\n";
        // Without a userPassword value a bind has nothing to compare with.
        if (std::string(uid) != "locked")
            ldif += std::string("userPassword: ") + uid + "-password\n";
        ldif += "\n";
    }
    // inetOrgPerson does not allow sAMAccountName; the auxiliary class testAdUser adds it. The
    // entry is named by cn, so its DN cannot be built from the logon name "adam".
    ldif += "dn: cn=Adam Smith,ou=Users,dc=lab,dc=test\nobjectClass: inetOrgPerson\nobjectClass: testAdUser\n"
            "cn: Adam Smith\nsn: Smith\nsAMAccountName: adam\nuserPassword: adam-password\n\n";
    // groupOfNames requires at least one member, so the list must not be empty.
    const auto group = [](const std::string& dn, const std::string& cn, const std::vector<std::string>& members) {
        std::string text = "dn: " + dn + "\nobjectClass: groupOfNames\ncn: " + cn + "\n";
        for (const std::string& member : members)
            text += "member: " + member + "\n";
        return text + "\n";
    };
    const std::string people = ",ou=people,dc=lab,dc=test";
    ldif += group("cn=lab-all,ou=groups,dc=lab,dc=test", "lab-all", { "uid=nina" + people });
    // A search for groups with nina's DN as member finds only lab-all; it takes a second search,
    // with lab-all's DN, to reach viewers.
    ldif += group("cn=viewers,ou=groups,dc=lab,dc=test", "viewers",
        { "uid=vera" + people, "cn=lab-all,ou=groups,dc=lab,dc=test" });
    ldif += group("cn=operators,ou=groups,dc=lab,dc=test", "operators", { "uid=otto" + people, "uid=olaf" + people });
    ldif += group("cn=admins,ou=groups,dc=lab,dc=test", "admins", { "uid=ada" + people, "uid=olaf" + people });
    ldif += group("cn=Lab Admins,ou=Security Groups,dc=lab,dc=test", "Lab Admins", { "cn=Adam Smith,ou=Users,dc=lab,dc=test" });
    return ldif;
}

} // namespace servertest
