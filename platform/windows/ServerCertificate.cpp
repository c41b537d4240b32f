/*
 * Loads the authorities of a CA file into a memory store once, at construction, and then judges
 * server certificates against them. For each certificate, refusal has CryptoAPI build a chain and
 * checks in a fixed order: the root, the chain's trust errors, an address given as host, and last
 * the SSL policy. The first check that fails supplies the text returned. What the earlier checks
 * have settled themselves is handed to the policy as flags to ignore, so each flag must be set
 * only after its own check has passed.
 */
#include "platform/windows/ServerCertificate.h"

#include "platform/Utf8Path.h"
#include "platform/windows/Text.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace platform {

namespace {

// SECURITY_FLAG_IGNORE_UNKNOWN_CA and SECURITY_FLAG_IGNORE_CERT_CN_INVALID of winhttp.h, which
// the SSL policy takes in its fdwChecks.
constexpr DWORD kIgnoreUnknownCa = 0x00000100;
constexpr DWORD kIgnoreHostName = 0x00001000;

struct StoreCloser {
    void operator()(void* store) const { ::CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

// unique_ptr does not call its deleter for null, so a chain that was never built needs no test
// here.
struct ChainFreer {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { ::CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

// What the chain's trust errors mean, the first that applies.
std::string chainTrouble(DWORD errors)
{
    // The order decides which words are used when several bits are set: status 0x21, expired (0x1)
    // with an untrusted root (0x20), is told as expired. The full status follows in the text, so
    // the other bits are not lost.
    static const struct {
        DWORD bit;
        const char* words;
    } known[] = {
        { CERT_TRUST_IS_NOT_SIGNATURE_VALID, "a signature of the certificate's chain does not verify" },
        { CERT_TRUST_IS_NOT_TIME_VALID, "a certificate of the chain has expired or is not valid yet" },
        { CERT_TRUST_IS_REVOKED, "a certificate of the chain is revoked" },
        { CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "the certificate is not one for a TLS server" },
        { CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "a certificate that is no authority signed another" },
        { CERT_TRUST_IS_PARTIAL_CHAIN, "no trusted authority signed the certificate" },
        { CERT_TRUST_IS_UNTRUSTED_ROOT, "the certificate's chain ends at a root that is not trusted" },
    };
    char code[16];
    // At most "0x", eight digits and the terminator: 11 of the 16 characters.
    std::snprintf(code, sizeof code, "0x%lx", static_cast<unsigned long>(errors));
    for (const auto& entry : known) {
        if (errors & entry.bit)
            return std::string(entry.words) + " (trust status " + code + ")";
    }
    return std::string("the certificate's chain is not trusted (trust status ") + code + ")";
}

bool sameCertificate(const CERT_CONTEXT* one, const CERT_CONTEXT* other)
{
    // The lengths come first: memcmp may then read that many bytes from both.
    return one->cbCertEncoded == other->cbCertEncoded
        && std::memcmp(one->pbCertEncoded, other->pbCertEncoded, one->cbCertEncoded) == 0;
}

bool holds(void* store, const CERT_CONTEXT* certificate)
{
    bool found = false;
    const CERT_CONTEXT* each = nullptr;
    // The enumeration frees the previous context with each step, and the last when it ends.
    while (!found && (each = ::CertEnumCertificatesInStore(store, each)))
        found = sameCertificate(each, certificate);
    // Not null only when the loop stopped at a match; that context was not passed back to the
    // enumeration and is still ours to free.
    if (each)
        ::CertFreeCertificateContext(each);
    return found;
}

// The host's address in network order when it is an IPv4 or IPv6 literal; empty for a name.
std::string addressOf(const std::string& host)
{
    // The result is 4 bytes for IPv4 and 16 for IPv6, the same form as the address entries of a
    // certificate, so namesAddress can compare them byte by byte.
    in_addr v4 {};
    if (::InetPtonA(AF_INET, host.c_str(), &v4) == 1)
        return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
    in6_addr v6 {};
    if (::InetPtonA(AF_INET6, host.c_str(), &v6) == 1)
        return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
    return {};
}

// Whether the certificate's subject alternative names hold the address. An address is never
// matched against the common name, nor against a DNS name.
bool namesAddress(const CERT_CONTEXT* certificate, const std::string& address)
{
    const CERT_EXTENSION* extension = ::CertFindExtension(
        szOID_SUBJECT_ALT_NAME2, certificate->pCertInfo->cExtension, certificate->pCertInfo->rgExtension);
    if (!extension)
        return false;
    // Allocated by the decoder because of CRYPT_DECODE_ALLOC_FLAG, hence the LocalFree below.
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
            CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
        return false;
    bool found = false;
    for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        // The choice is tested first, as IPAddress is one member of a union. The length test keeps
        // a 4-byte address from matching the start of a 16-byte one.
        found = entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS && entry.IPAddress.cbData == address.size()
            && std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0;
    }
    ::LocalFree(names);
    return found;
}

} // namespace

std::vector<std::string> pemCertificates(const std::string& text)
{
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end = "-----END CERTIFICATE-----";
    std::vector<std::string> found;
    for (std::size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
        // Searched from the begin line onwards, so an end line left over from earlier text does
        // not count.
        const std::size_t stop = text.find(end, at);
        if (stop == std::string::npos)
            throw std::invalid_argument("a certificate block has no end line");
        // The block keeps both marker lines, which CRYPT_STRING_BASE64HEADER expects around the
        // base64.
        const std::string block = text.substr(at, stop + end.size() - at);
        // The first call, without a buffer, only asks for the size; the second fills der, which is
        // then cut to the size that call reports.
        DWORD size = 0;
        if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                &size, nullptr, nullptr)
            || size == 0)
            throw std::invalid_argument("a certificate block is not base64");
        std::string der(size, '\0');
        ::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
            reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
        der.resize(size);
        found.push_back(std::move(der));
        at = stop + end.size();
    }
    return found;
}

ServerCertificateCheck::ServerCertificateCheck(const std::string& caFile)
{
    // authorities_ stays null, which refusal takes as the system's roots.
    if (caFile.empty())
        return;
    std::ifstream in(utf8Path(caFile), std::ios::binary);
    std::ostringstream text;
    // An empty file ends here too: inserting no characters sets the stream's failbit.
    if (!in || !(text << in.rdbuf()))
        throw std::invalid_argument("the CA file " + caFile + " cannot be read");
    std::vector<std::string> certificates;
    try {
        certificates = pemCertificates(text.str());
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument("the CA file " + caFile + " cannot be used: " + e.what());
    }
    // A file with only other blocks, such as keys, decodes to an empty list without an error, so
    // it is refused here.
    if (certificates.empty())
        throw std::invalid_argument("the CA file " + caFile + " holds no PEM certificate");
    // Held by Store until every certificate is in: the destructor does not run for a constructor
    // that throws, so authorities_ could not close it.
    Store store(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!store)
        throw std::invalid_argument("no store for the CA file's certificates: " + systemMessage(::GetLastError()));
    // With CERT_STORE_ADD_USE_EXISTING a certificate that appears twice in the file is no error.
    for (const std::string& der : certificates) {
        if (!::CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING,
                reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING,
                nullptr))
            throw std::invalid_argument(
                "a certificate of the CA file " + caFile + " cannot be read: " + systemMessage(::GetLastError()));
    }
    authorities_ = store.release();
}

ServerCertificateCheck::~ServerCertificateCheck()
{
    if (authorities_)
        ::CertCloseStore(authorities_, 0);
}

std::string ServerCertificateCheck::refusal(const CERT_CONTEXT* certificate, const std::string& host) const
{
    if (!certificate)
        return "the server showed no certificate";
    // The certificates between come from what the server sent and from the CA file.
    Store between(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!between)
        return "no store for the certificate's chain: " + systemMessage(::GetLastError());
    // The collection refers to its member stores without taking them over: authorities_ stays open
    // for the next call.
    if (certificate->hCertStore)
        ::CertAddStoreToCollection(between.get(), certificate->hCertStore, 0, 0);
    if (authorities_)
        ::CertAddStoreToCollection(between.get(), authorities_, 0, 0);

    // Asks for a chain good for TLS servers; one that is not gets
    // CERT_TRUST_IS_NOT_VALID_FOR_USAGE in its status.
    LPSTR serverAuthentication[] = { const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH) };
    CERT_CHAIN_PARA parameters {};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuthentication;
    // With a CA file everything the chain needs is at hand: nothing is fetched from elsewhere.
    const DWORD retrieval = authorities_ ? CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL : 0;
    const CERT_CHAIN_CONTEXT* built = nullptr;
    if (!::CertGetCertificateChain(
            nullptr, certificate, nullptr, between.get(), &parameters, retrieval, nullptr, &built))
        return "no chain could be built for the certificate: " + systemMessage(::GetLastError());
    const Chain chain(built);
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    // The last element is the root only when the chain is complete; in a partial chain it is the
    // last certificate found. An intermediate authority in the CA file would pass holds, but the
    // partial chain bit stays set and refuses it below.
    const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;

    DWORD errors = chain->TrustStatus.dwErrorStatus;
    DWORD ignored = 0;
    if (authorities_) {
        // Only the CA file's certificates are roots here; that no system store holds them is
        // what a CA file is for.
        if (!holds(authorities_, root))
            return "the certificate does not chain to a certificate of the CA file"
                + (errors != CERT_TRUST_NO_ERROR ? ": " + chainTrouble(errors) : std::string());
        // Clears this one bit only: 0x21 becomes 0x1, and the expired certificate is still
        // refused.
        errors &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
        ignored |= kIgnoreUnknownCa;
    }
    // Checked here, not left to the policy: not every policy tells a partial chain.
    if (errors != CERT_TRUST_NO_ERROR)
        return chainTrouble(errors);

    // Empty for a DNS name, which is left for the policy to match.
    const std::string address = addressOf(host);
    if (!address.empty()) {
        if (!namesAddress(certificate, address))
            return "the certificate does not name " + host;
        // The address was matched above, so the policy must not compare the host again.
        ignored |= kIgnoreHostName;
    }
    // A copy that can be written to, as pwszServerName is not const; it must live until the policy
    // call returns.
    std::wstring serverName = widened(host);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl {};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = ignored;
    ssl.pwszServerName = serverName.data();
    CERT_CHAIN_POLICY_PARA policy {};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status {};
    status.cbSize = sizeof status;
    // The return value tells only whether the check could run; its verdict is in status.dwError.
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status))
        return "the certificate's policy could not be checked: " + systemMessage(::GetLastError());
    if (status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH))
        return "the certificate does not name " + host;
    if (status.dwError != 0)
        return "the certificate is not one for this server: " + systemMessage(status.dwError);
    return {};
}

} // namespace platform
