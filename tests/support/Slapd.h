// A real directory for the tests: Debian's slapd on 127.0.0.1, with a throw-away configuration,
// database and TLS certificate (signed by a test authority), filled from LDIF before it starts.
// ldap:// takes StartTLS (or not, when made without TLS); ldaps:// is TLS from the start. The
// server stops when the object goes, and can be stopped and started again on the same ports.
//
// The people and groups of directoryLdif() are laid out as a plain LDAP directory holds them
// (ou=people, ou=groups, groupOfNames with member, nested) beside an Active Directory-like
// branch (ou=Users with sAMAccountName, from a small schema of the test's).
#pragma once

#include "tests/support/ServerFixture.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

#include <memory>
#include <optional>
#include <string>

namespace servertest {

// Whether this machine has slapd (/usr/sbin/slapd, or $PELLIDOR_SLAPD).
bool haveSlapd();

class Slapd {
public:
    struct Options {
        bool tls = true; // false: no certificate at all, so StartTLS is refused
        std::string ldif; // the entries below the suffix; empty: directoryLdif()
    };

    static constexpr const char* kSuffix = "dc=lab,dc=test";
    static constexpr const char* kAdminDn = "cn=admin,dc=lab,dc=test";
    static constexpr const char* kAdminPassword = "admin-secret";

    explicit Slapd(Options options);
    Slapd() : Slapd(Options {}) { }
    ~Slapd();
    Slapd(const Slapd&) = delete;
    Slapd& operator=(const Slapd&) = delete;

    void start();
    void stop();
    bool running() const { return process_ != nullptr; }

    std::string ldapUrl() const; // ldap://127.0.0.1:port
    std::string ldapsUrl() const; // ldaps://127.0.0.1:port
    // The authority that signed the server's certificate, for the clients to trust; and another
    // one's, which signed nothing of this server.
    std::string caFile() const;
    std::string strangerCaFile() const;
    // Changes entries (LDIF with changetype): the server is stopped, the database changed
    // offline (slapmodify) and the server started again on the same ports, within a second.
    void modify(const std::string& ldif);
    std::string folder() const { return dir_.path(); }

private:
    std::string config() const;

    Options options_;
    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::TestCertificateAuthority> authority_;
    std::unique_ptr<testsupport::TestCertificateAuthority> stranger_;
    unsigned short ldapPort_ = 0;
    unsigned short ldapsPort_ = 0;
    std::unique_ptr<BackgroundProcess> process_;
};

// The test directory's people, each with the password "<uid>-password":
//   ou=people (plain LDAP, uid): vera (in viewers), otto (in operators), ada (in admins), nina (in
//   "lab-all", itself a member of viewers: nested), olaf (in operators and admins: the highest),
//   nobody-else (in no group), locked (no password: every bind is refused)
//   ou=Users (Active Directory's layout, sAMAccountName): adam (in cn=Lab Admins,ou=Groups)
// Groups: cn=viewers,cn=operators,cn=admins,cn=lab-all under ou=groups; cn=Lab Admins under ou=Security Groups.
std::string directoryLdif();

} // namespace servertest
