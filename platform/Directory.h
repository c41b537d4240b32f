// A connection to the institution's directory (LDAP, Active Directory): OpenLDAP's libldap on
// Linux, Windows' own Wldap32 on Windows. Only protected connections: an ldaps:// URL is TLS
// from the start, an ldap:// URL must take StartTLS before anything else is sent; the server's
// certificate must chain to the CA file given (or the system's trusted CAs when none is) and
// name the host. Plain binds on an unprotected connection are never made.
//
// A connection is used by one thread at a time. Every call waits at most the timeout given at
// open. Failures are DirectoryError; a bind with a wrong password is DirectoryError of kind
// invalidCredentials, which is no failure of the directory itself.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class DirectoryError : public std::runtime_error {
public:
    enum class Kind {
        unreachable, // no connection, a time-out, the server went away
        insecure, // no TLS could be had: StartTLS refused, a certificate not trusted or not the host's
        invalidCredentials, // the bind's name or password is wrong (or the account is disabled)
        refused, // the directory answered with another error (no such object, insufficient rights, ...)
        settings, // the URL or the CA file given cannot be used
    };
    DirectoryError(Kind kind, const std::string& what)
        : std::runtime_error(what)
        , kind_(kind)
    {
    }
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct DirectoryOptions {
    std::string url; // ldaps://host[:port] or ldap://host[:port] (then with StartTLS)
    std::string caFile; // PEM; empty: the system's trusted CAs
    std::chrono::milliseconds timeout { 5000 };
};

struct DirectoryEntry {
    std::string dn;
    std::map<std::string, std::vector<std::string>> attributes; // by the attribute's name as asked, lower case
};

class DirectoryConnection {
public:
    enum class Scope { base, subtree };

    // Connects and protects the connection (TLS or StartTLS); nothing is bound yet.
    static std::unique_ptr<DirectoryConnection> open(const DirectoryOptions& options);
    virtual ~DirectoryConnection();

    // A simple bind. An empty password is refused here, never sent: a directory takes an empty
    // password as an anonymous bind that "succeeds" for any name.
    virtual void bind(const std::string& dn, const std::string& password) = 0;
    // The entries under base that match filter, with the attributes named (lower case in the
    // answer). At most sizeLimit entries; a directory that has more answers the first ones.
    virtual std::vector<DirectoryEntry> search(const std::string& base, Scope scope, const std::string& filter,
        const std::vector<std::string>& attributes, int sizeLimit = 100)
        = 0;
};

} // namespace platform
