// Wldap32: ldap_sslinit with TLS from the start for ldaps://, or plain for ldap:// and then
// StartTLS before anything else is sent. Wldap32 would check the server's certificate against
// the system's store only; here it hands the certificate to ServerCertificateCheck (the CA file,
// or the system's trust) through LDAP_OPT_SERVER_CERTIFICATE, and a connection whose
// certificate was not handed over is not used: a Wldap32 without that option (Wine's) gets no
// connection at all, as nothing would have checked what it connected to.
//
// Texts go to Wldap32 as UTF-16 (its W functions), which it sends as UTF-8.
#include "platform/Directory.h"

#include "platform/windows/ServerCertificate.h"
#include "platform/windows/Text.h"

#include <windows.h>
#include <winldap.h>

#include "platform/LdapResults.h" // after winldap.h, whose names it uses

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace platform {

namespace {

using Kind = DirectoryError::Kind;
// The same kinds for the same results as the Linux connection's, by Wldap32's own numbers.
using ldapresults::keepValues;
using ldapresults::kindOf;
using ldapresults::lower;

std::string errorText(ULONG code)
{
    const PWCHAR text = ldap_err2stringW(code);
    return (text ? narrowed(text) : std::string("LDAP error")) + " (" + std::to_string(code) + ")";
}

// Where an LDAP URL points: ldaps:// or ldap://, a host (an IPv6 address in brackets), a port.
// What follows the first "/" (the DN, attributes, scope and filter of an LDAP URL) says nothing
// about the connection and is passed over.
struct Endpoint {
    bool secure = false;
    std::string host; // as the certificate must name it: an IPv6 address without its brackets
    std::string connectHost; // as Wldap32 takes it: an IPv6 address in brackets
    ULONG port = 0;
};

Endpoint endpointOf(const std::string& url)
{
    const auto refuse = [&url](const std::string& why) {
        return DirectoryError(Kind::settings, "'" + url + "' cannot be used: " + why);
    };
    Endpoint endpoint;
    const std::string lowered = lower(url);
    endpoint.secure = lowered.starts_with("ldaps://");
    if (!endpoint.secure && !lowered.starts_with("ldap://"))
        throw DirectoryError(Kind::settings, "'" + url + "' is no directory URL: it begins with ldaps:// or ldap://");
    std::string rest = url.substr(endpoint.secure ? 8 : 7);
    rest = rest.substr(0, rest.find('/'));
    std::string port;
    if (rest.starts_with("[")) {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos)
            throw refuse("the IPv6 address has no closing bracket");
        endpoint.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty() && after[0] != ':')
            throw refuse("after the IPv6 address comes a port or nothing");
        port = after.empty() ? "" : after.substr(1);
        if (endpoint.host.empty() || endpoint.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
            throw refuse("'" + endpoint.host + "' is no IPv6 address");
        endpoint.connectHost = "[" + endpoint.host + "]";
    } else {
        const std::size_t colon = rest.find(':');
        endpoint.host = rest.substr(0, colon);
        if (colon != std::string::npos)
            port = rest.substr(colon + 1);
        // A name or an IPv4 address; an empty one would make Wldap32 look for the domain's
        // controllers, which an URL never means.
        if (endpoint.host.empty())
            throw refuse("it names no host");
        if (!std::all_of(endpoint.host.begin(), endpoint.host.end(),
                [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; }))
            throw refuse("'" + endpoint.host + "' is no host name");
        endpoint.connectHost = endpoint.host;
    }
    if (port.empty()) {
        if (rest.size() > endpoint.connectHost.size())
            throw refuse("the port is empty");
        endpoint.port = endpoint.secure ? LDAP_SSL_PORT : LDAP_PORT;
    } else {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            throw refuse("'" + port + "' is no port");
        endpoint.port = static_cast<ULONG>(std::stoul(port));
        if (endpoint.port == 0 || endpoint.port > 65535)
            throw refuse("'" + port + "' is no port");
    }
    return endpoint;
}

// What became of the server's certificate on one connection.
struct CertificateVerdict {
    bool asked = false; // Wldap32 handed the certificate over
    std::string refusal; // why it is not trusted; empty: trusted (when asked)
};

// What the callback needs of a connection. Wldap32 names only the session when it calls, so
// the sessions are found here by their handle.
struct CertificateSession {
    const ServerCertificateCheck* check;
    std::string host;
    CertificateVerdict verdict;
};

std::mutex sessionsMutex; // guards sessions and the verdicts in them: Wldap32 may call from a thread of its own
std::map<const LDAP*, CertificateSession*> sessions;

// Wldap32's declaration says the certificate's context, what it hands over is a pointer to
// it; the context is the callback's to free.
BOOLEAN __cdecl checkServerCertificate(PLDAP ldap, PCCERT_CONTEXT* presented)
{
    const CERT_CONTEXT* certificate = presented ? *presented : nullptr;
    CertificateSession* session = nullptr;
    {
        std::lock_guard lock(sessionsMutex);
        const auto found = sessions.find(ldap);
        if (found != sessions.end())
            session = found->second;
    }
    std::string refusal = "the connection is unknown";
    if (session) {
        try {
            refusal = session->check->refusal(certificate, session->host);
        } catch (const std::exception& e) {
            refusal = std::string("the certificate could not be checked: ") + e.what();
        }
        std::lock_guard lock(sessionsMutex);
        session->verdict = { true, refusal };
    }
    if (certificate)
        ::CertFreeCertificateContext(certificate);
    return refusal.empty() ? TRUE : FALSE;
}

// A session known to the callback for as long as this lives.
class Enrolment {
public:
    Enrolment() = default;
    Enrolment(const Enrolment&) = delete;
    Enrolment& operator=(const Enrolment&) = delete;
    ~Enrolment()
    {
        if (!ldap_)
            return;
        std::lock_guard lock(sessionsMutex);
        sessions.erase(ldap_);
    }
    void enrol(const LDAP* ldap, CertificateSession* session)
    {
        std::lock_guard lock(sessionsMutex);
        sessions[ldap] = session;
        ldap_ = ldap;
    }

private:
    const LDAP* ldap_ = nullptr;
};

struct Unbind {
    void operator()(LDAP* ldap) const { ldap_unbind(ldap); }
};

struct MessageFreer {
    void operator()(LDAPMessage* message) const
    {
        if (message)
            ldap_msgfree(message);
    }
};
using Message = std::unique_ptr<LDAPMessage, MessageFreer>;

std::unique_ptr<ServerCertificateCheck> certificateCheckFor(const std::string& caFile)
{
    try {
        return std::make_unique<ServerCertificateCheck>(caFile);
    } catch (const std::invalid_argument& e) {
        throw DirectoryError(Kind::settings, e.what());
    }
}

class WldapConnection final : public DirectoryConnection {
public:
    explicit WldapConnection(const DirectoryOptions& options)
        : url_(options.url)
        , endpoint_(endpointOf(options.url))
        , check_(certificateCheckFor(options.caFile))
        , timeout_(std::max(options.timeout, std::chrono::milliseconds(1)))
        , session_ { check_.get(), endpoint_.host, {} }
    {
        std::wstring host = widened(endpoint_.connectHost);
        ldap_.reset(ldap_sslinitW(host.data(), endpoint_.port, endpoint_.secure ? 1 : 0));
        if (!ldap_)
            throw DirectoryError(Kind::settings, "'" + url_ + "' cannot be used: " + errorText(LdapGetLastError()));
        enrolment_.enrol(ldap_.get(), &session_);
        const ULONG version = LDAP_VERSION3;
        set(LDAP_OPT_PROTOCOL_VERSION, &version);
        set(LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
        if (const ULONG code = ldap_set_optionW(
                ldap_.get(), LDAP_OPT_SERVER_CERTIFICATE, reinterpret_cast<const void*>(&checkServerCertificate));
            code != LDAP_SUCCESS)
            throw DirectoryError(Kind::insecure,
                "the directory at " + url_
                    + " cannot be used: this Wldap32 does not hand over the server's certificate to be checked ("
                    + errorText(code) + ")");
        // The URL names a host: it is looked up as one, never as a domain whose controllers
        // are searched for.
        set(LDAP_OPT_AREC_EXCLUSIVE, LDAP_OPT_ON);

        l_timeval limit = timevalOf(timeout_);
        if (const ULONG code = ldap_connect(ldap_.get(), &limit); code != LDAP_SUCCESS)
            fail("the directory at " + url_ + " cannot be reached", code, kindOf(code));
        if (!endpoint_.secure) {
            // ldap_start_tls_s takes no time limit: a directory that takes the connection and then
            // never answers holds this call.
            ULONG serverCode = 0;
            LDAPMessage* answer = nullptr;
            const ULONG code = ldap_start_tls_sW(ldap_.get(), &serverCode, &answer, nullptr, nullptr);
            const Message freed(answer);
            if (code != LDAP_SUCCESS) {
                const Kind kind = code == LDAP_SERVER_DOWN || code == LDAP_TIMEOUT ? Kind::unreachable : Kind::insecure;
                fail("the directory at " + url_ + " gave no protected connection (StartTLS)", code, kind);
            }
        } else if (!verdict().asked) {
            // Where the handshake waits for the first operation, an anonymous look at the
            // root entry makes it now, so that a wrong certificate is told here as such.
            // Whether the directory lets anybody read that entry does not matter.
            const ULONG code = searchInto("", LDAP_SCOPE_BASE, "(objectClass=*)", {}, 1, nullptr);
            if (code == LDAP_SERVER_DOWN || code == LDAP_CONNECT_ERROR || code == LDAP_TIMEOUT)
                fail("the directory at " + url_ + " cannot be reached over TLS", code, Kind::unreachable);
        }
        const CertificateVerdict seen = verdict();
        if (!seen.asked)
            throw DirectoryError(Kind::insecure,
                "the directory at " + url_ + " cannot be used: its certificate was never handed over to be checked");
        if (!seen.refusal.empty())
            throw DirectoryError(Kind::insecure, "the directory at " + url_ + " is not trusted: " + seen.refusal);
    }

    void bind(const std::string& dn, const std::string& password) override
    {
        if (password.empty())
            throw DirectoryError(Kind::invalidCredentials, "an empty password binds nobody");
        std::wstring name = widened(dn);
        std::wstring secret = widened(password);
        const ULONG message = ldap_simple_bindW(ldap_.get(), name.data(), secret.data());
        ::SecureZeroMemory(secret.data(), secret.size() * sizeof(wchar_t));
        const ULONG code = message == static_cast<ULONG>(-1) ? LdapGetLastError() : awaitResult(message);
        if (code != LDAP_SUCCESS)
            throw DirectoryError(kindOf(code), "bind as " + dn + ": " + errorText(code) + detail());
    }

    std::vector<DirectoryEntry> search(const std::string& base, Scope scope, const std::string& filter,
        const std::vector<std::string>& attributes, int sizeLimit) override
    {
        LDAPMessage* answer = nullptr;
        const ULONG code = searchInto(base, scope == Scope::base ? LDAP_SCOPE_BASE : LDAP_SCOPE_SUBTREE, filter,
            attributes, std::max(sizeLimit, 0), &answer);
        const Message result(answer);
        // More than the limit: the first ones are what the caller asked for. No such base: none.
        if (code == LDAP_NO_SUCH_OBJECT)
            return {};
        if (code != LDAP_SUCCESS && code != LDAP_SIZELIMIT_EXCEEDED)
            throw DirectoryError(kindOf(code), "search below " + base + ": " + errorText(code) + detail());
        std::vector<DirectoryEntry> entries;
        for (LDAPMessage* entry = ldap_first_entry(ldap_.get(), result.get()); entry;
             entry = ldap_next_entry(ldap_.get(), entry)) {
            DirectoryEntry found;
            if (const PWCHAR dn = ldap_get_dnW(ldap_.get(), entry)) {
                found.dn = narrowed(dn);
                ldap_memfreeW(dn);
            }
            for (const std::string& attribute : attributes) {
                std::wstring name = widened(attribute);
                keepValues(found, attribute, ldap_get_values_lenW(ldap_.get(), entry, name.data()));
            }
            entries.push_back(std::move(found));
        }
        return entries;
    }

private:
    static l_timeval timevalOf(std::chrono::milliseconds span)
    {
        return { static_cast<LONG>(span.count() / 1000), static_cast<LONG>(span.count() % 1000 * 1000) };
    }

    void set(int option, const void* value)
    {
        if (const ULONG code = ldap_set_optionW(ldap_.get(), option, value); code != LDAP_SUCCESS)
            throw DirectoryError(Kind::settings,
                "the directory connection's option " + std::to_string(option) + " cannot be set: " + errorText(code));
    }

    CertificateVerdict verdict() const
    {
        std::lock_guard lock(sessionsMutex);
        return session_.verdict;
    }

    // A failure while the connection is made: a certificate that was refused is what it is,
    // whatever code Wldap32 gives for the connection it then tore down.
    [[noreturn]] void fail(const std::string& what, ULONG code, Kind kind) const
    {
        const CertificateVerdict seen = verdict();
        if (seen.asked && !seen.refusal.empty())
            throw DirectoryError(Kind::insecure, what + ": the certificate is not trusted: " + seen.refusal);
        throw DirectoryError(kind, what + ": " + errorText(code) + detail());
    }

    // The result of an operation sent, within the time; one that does not come is abandoned.
    ULONG awaitResult(ULONG message)
    {
        l_timeval limit = timevalOf(timeout_);
        LDAPMessage* answer = nullptr;
        const ULONG got = ldap_result(ldap_.get(), message, LDAP_MSG_ALL, &limit, &answer);
        if (got == 0) {
            MessageFreer()(answer);
            ldap_abandon(ldap_.get(), message);
            return LDAP_TIMEOUT;
        }
        if (got == static_cast<ULONG>(-1)) {
            MessageFreer()(answer);
            return LdapGetLastError();
        }
        return ldap_result2error(ldap_.get(), answer, TRUE);
    }

    // A search, its entries in *answer (when given) for the caller to free. No attribute named:
    // the DNs only.
    ULONG searchInto(const std::string& base, ULONG scope, const std::string& filter,
        const std::vector<std::string>& attributes, int sizeLimit, LDAPMessage** answer)
    {
        std::vector<std::wstring> wide;
        for (const std::string& attribute : attributes)
            wide.push_back(widened(attribute));
        if (wide.empty())
            wide.push_back(L"1.1");
        std::vector<PWCHAR> names;
        for (std::wstring& name : wide)
            names.push_back(name.data());
        names.push_back(nullptr);
        std::wstring wideBase = widened(base);
        std::wstring wideFilter = widened(filter);
        l_timeval limit = timevalOf(timeout_);
        LDAPMessage* result = nullptr;
        const ULONG code = ldap_search_ext_sW(ldap_.get(), wideBase.data(), scope, wideFilter.data(), names.data(), 0,
            nullptr, nullptr, &limit, static_cast<ULONG>(sizeLimit), &result);
        if (answer)
            *answer = result;
        else
            MessageFreer()(result);
        return code;
    }

    // The server's own words about the last failure.
    std::string detail() const
    {
        PWCHAR message = nullptr;
        if (ldap_get_optionW(ldap_.get(), LDAP_OPT_SERVER_ERROR, &message) != LDAP_SUCCESS || !message)
            return {};
        const std::string text = *message ? "; " + narrowed(message) : std::string();
        ldap_memfreeW(message);
        return text;
    }

    std::string url_;
    Endpoint endpoint_;
    std::unique_ptr<ServerCertificateCheck> check_;
    std::chrono::milliseconds timeout_;
    CertificateSession session_;
    std::unique_ptr<LDAP, Unbind> ldap_;
    Enrolment enrolment_; // after ldap_: the session leaves the callback's sight before it is unbound
};

} // namespace

DirectoryConnection::~DirectoryConnection() = default;

std::unique_ptr<DirectoryConnection> DirectoryConnection::open(const DirectoryOptions& options)
{
    return std::make_unique<WldapConnection>(options);
}

} // namespace platform
