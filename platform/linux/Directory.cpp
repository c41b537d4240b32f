#include "platform/Directory.h"

// Must stand before ldap.h: it hides the deprecated prototypes, so that a call to one of the old
// functions does not compile.
#define LDAP_DEPRECATED 0
#include <ldap.h>

#include "platform/LdapResults.h" // after ldap.h, whose names it uses

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform {

namespace {

using Kind = DirectoryError::Kind;
using ldapresults::keepValues;
using ldapresults::kindOf;
using ldapresults::lower;

// Whether the URL's host takes a TCP connection within the time: how an ldaps:// failure that
// libldap tells only as "Can't contact LDAP server" is told apart, a TLS handshake refused
// (a certificate not trusted) from a directory that is not there.
bool takesConnections(const std::string& url, std::chrono::milliseconds limit)
{
    LDAPURLDesc* parsed = nullptr;
    if (ldap_url_parse(url.c_str(), &parsed) != LDAP_URL_SUCCESS)
        return false;
    // Host and port are copied out because the description is freed right after. A missing host
    // becomes localhost and a missing port 636, the one of ldaps.
    const std::string host = parsed->lud_host && *parsed->lud_host ? parsed->lud_host : "localhost";
    const std::string port = std::to_string(parsed->lud_port > 0 ? parsed->lud_port : 636);
    ldap_free_urldesc(parsed);
    addrinfo hints {};
    // The family stays unspecified, so IPv4 and IPv6 addresses both come back; naming the stream
    // type avoids one result per socket type for the same address.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return false;
    bool connected = false;
    // The limit applies to each address in turn, not to the whole loop: with 3000 ms, a name with
    // two silent addresses can take 6 seconds.
    for (addrinfo* address = found; address && !connected; address = address->ai_next) {
        const int socket = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (socket < 0)
            continue;
        if (::connect(socket, address->ai_addr, address->ai_addrlen) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            // A non-blocking connect also turns writable when it fails, so POLLOUT alone proves
            // nothing; SO_ERROR holds the outcome, and 0 means connected.
            pollfd wait { socket, POLLOUT, 0 };
            int error = 0;
            socklen_t size = sizeof error;
            connected = ::poll(&wait, 1, static_cast<int>(limit.count())) == 1
                && ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        ::close(socket);
    }
    freeaddrinfo(found);
    return connected;
}

class LdapConnection final : public DirectoryConnection {
public:
    // Returns only once the TLS step has passed and throws otherwise; there is no fallback to
    // plain text. It can block for the time-out more than once, since the TLS step and the TCP
    // test after a failure each wait on their own.
    explicit LdapConnection(const DirectoryOptions& options)
        : timeout_(options.timeout)
    {
        const std::string url = options.url;
        const bool secure = lower(url).starts_with("ldaps://");
        if (!secure && !lower(url).starts_with("ldap://"))
            throw DirectoryError(Kind::settings, "'" + url + "' is no directory URL: it begins with ldaps:// or ldap://");
        LDAP* made = nullptr;
        // This parses the URL and makes the handle but does not connect yet, so a failure here is
        // a matter of settings, not of the network.
        if (const int code = ldap_initialize(&made, url.c_str()); code != LDAP_SUCCESS)
            throw DirectoryError(Kind::settings, "'" + url + "' cannot be used: " + ldap_err2string(code));
        // Held from here, so that a refusal below still ends the handle and its TLS context.
        handle_.reset(made);
        ldap_ = made;
        // StartTLS is an extended operation, which exists only from version 3 of the protocol on.
        const int version = LDAP_VERSION3;
        set(LDAP_OPT_PROTOCOL_VERSION, &version);
        set(LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        // The network time-out bounds the connecting, the other one the wait for an answer in the
        // synchronous calls; without both a silent server could hold the caller.
        timeval limit = timevalOf(timeout_);
        set(LDAP_OPT_NETWORK_TIMEOUT, &limit);
        set(LDAP_OPT_TIMEOUT, &limit);
        // The certificate must be trusted and name the host, always.
        const int demand = LDAP_OPT_X_TLS_DEMAND;
        set(LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
        if (!options.caFile.empty())
            set(LDAP_OPT_X_TLS_CACERTFILE, options.caFile.c_str());
        const int fresh = 0; // a context of this connection's own, with the options above
        set(LDAP_OPT_X_TLS_NEWCTX, &fresh);
        if (!secure) {
            const int code = ldap_start_tls_s(ldap_, nullptr, nullptr);
            if (code != LDAP_SUCCESS) {
                // No answer means unreachable; any other code means that the server or the TLS
                // layer refused the protection.
                const Kind kind = code == LDAP_SERVER_DOWN || code == LDAP_TIMEOUT ? Kind::unreachable : Kind::insecure;
                throw DirectoryError(kind, "the directory at " + url + " gave no protected connection (StartTLS: "
                        + ldap_err2string(code) + detail() + ")");
            }
        } else {
            // ldaps: the handshake comes with the first operation; an anonymous look at the root
            // entry makes it now, so that a wrong certificate is told here as such.
            LDAPMessage* result = nullptr;
            // The name 1.1 is LDAP's way to ask for no attributes, which keeps the answer small.
            const char* none[] = { "1.1", nullptr };
            timeval wait = timevalOf(timeout_);
            const int code = ldap_search_ext_s(ldap_, "", LDAP_SCOPE_BASE, "(objectClass=*)", const_cast<char**>(none),
                0, nullptr, nullptr, &wait, 1, &result);
            ldap_msgfree(result);
            // Other codes are let pass on purpose: a server that denies anonymous searches has
            // still answered, so the handshake is done.
            if (code == LDAP_SERVER_DOWN || code == LDAP_CONNECT_ERROR || code == LDAP_TIMEOUT) {
                if (takesConnections(url, timeout_))
                    throw DirectoryError(Kind::insecure,
                        "the directory at " + url + " takes connections, but gives no TLS session with a certificate "
                            + (options.caFile.empty() ? std::string("one of the system's CAs") : "the CA of " + options.caFile)
                            + " signed for its host: " + ldap_err2string(code) + detail());
                throw DirectoryError(Kind::unreachable,
                    "the directory at " + url + " cannot be reached: " + ldap_err2string(code) + detail());
            }
        }
    }


    void bind(const std::string& dn, const std::string& password) override
    {
        // In LDAP a simple bind with a DN and an empty password is an unauthenticated bind, which
        // a server may answer with success. Passing it on could make a login without a password
        // look valid.
        if (password.empty())
            throw DirectoryError(Kind::invalidCredentials, "an empty password binds nobody");
        // The length goes along with the pointer, so a password holding a zero byte is sent whole.
        // The cast is needed because berval has no const member.
        berval credentials { static_cast<ber_len_t>(password.size()), const_cast<char*>(password.data()) };
        const int code = ldap_sasl_bind_s(ldap_, dn.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
        if (code != LDAP_SUCCESS)
            throw DirectoryError(kindOf(code), std::string("bind as ") + dn + ": " + ldap_err2string(code) + detail());
    }

    std::vector<DirectoryEntry> search(const std::string& base, Scope scope, const std::string& filter,
        const std::vector<std::string>& attributes, int sizeLimit) override
    {
        std::vector<char*> names;
        for (const std::string& attribute : attributes)
            names.push_back(const_cast<char*>(attribute.c_str()));
        if (names.empty())
            names.push_back(const_cast<char*>("1.1")); // no attribute: the DNs only
        names.push_back(nullptr);
        LDAPMessage* result = nullptr;
        timeval wait = timevalOf(timeout_);
        const int code = ldap_search_ext_s(ldap_, base.c_str(), scope == Scope::base ? LDAP_SCOPE_BASE : LDAP_SCOPE_SUBTREE,
            filter.c_str(), names.data(), 0, nullptr, nullptr, &wait, sizeLimit, &result);
        // Frees the result on every way out, including the throw and the early return; a search
        // that hits its size limit carries entries as well.
        struct Free {
            LDAPMessage* message;
            ~Free() { ldap_msgfree(message); }
        } freed { result };
        // More than the limit: the first ones are what the caller asked for. No such base: none.
        if (code == LDAP_NO_SUCH_OBJECT)
            return {};
        if (code != LDAP_SUCCESS && code != LDAP_SIZELIMIT_EXCEEDED)
            throw DirectoryError(kindOf(code), "search below " + base + ": " + ldap_err2string(code) + detail());
        std::vector<DirectoryEntry> entries;
        for (LDAPMessage* entry = ldap_first_entry(ldap_, result); entry; entry = ldap_next_entry(ldap_, entry)) {
            DirectoryEntry found;
            // libldap allocates the DN, so it is copied and released here. An entry whose DN
            // cannot be read is still returned, with an empty dn.
            if (char* dn = ldap_get_dn(ldap_, entry)) {
                found.dn = dn;
                ldap_memfree(dn);
            }
            for (const std::string& attribute : attributes)
                keepValues(found, attribute, ldap_get_values_len(ldap_, entry, attribute.c_str()));
            entries.push_back(std::move(found));
        }
        return entries;
    }

private:
    static timeval timevalOf(std::chrono::milliseconds span)
    {
        // Splits into whole seconds and the rest in microseconds: 2500 ms gives 2 s and 500000 µs.
        return { static_cast<time_t>(span.count() / 1000), static_cast<suseconds_t>(span.count() % 1000 * 1000) };
    }

    // T takes whatever form the option wants: the address of an int or timeval, or the pointer
    // itself for a string and LDAP_OPT_OFF.
    template <typename T> void set(int option, T value)
    {
        if (ldap_set_option(ldap_, option, value) != LDAP_OPT_SUCCESS)
            throw DirectoryError(Kind::settings, "the directory connection's option " + std::to_string(option) + " cannot be set");
    }

    // The server's or the library's own words about the last failure.
    std::string detail() const
    {
        // The library hands out a copy that the caller must free. Without a message the text is
        // empty, so it can be appended unconditionally.
        char* message = nullptr;
        ldap_get_option(ldap_, LDAP_OPT_DIAGNOSTIC_MESSAGE, &message);
        std::string text = message && *message ? std::string("; ") + message : std::string();
        ldap_memfree(message);
        return text;
    }

    struct Unbind {
        void operator()(LDAP* ldap) const { ldap_unbind_ext_s(ldap, nullptr, nullptr); }
    };
    // The handle's only owner. As a member it is destroyed even when the constructor throws, where
    // ~LdapConnection would not run.
    std::unique_ptr<LDAP, Unbind> handle_;
    LDAP* ldap_ = nullptr; // handle_'s
    std::chrono::milliseconds timeout_;
};

} // namespace

DirectoryConnection::~DirectoryConnection() = default;

std::unique_ptr<DirectoryConnection> DirectoryConnection::open(const DirectoryOptions& options)
{
    return std::make_unique<LdapConnection>(options);
}

} // namespace platform
