// Whether a TLS server's certificate is to be trusted for a host, as the directory connection
// asks Wldap32 to let it decide: CryptoAPI builds the chain, which must end at one of the CA
// file's own certificates (then the system's roots count for nothing, as a CA file on Linux
// means) or, without a CA file, at a root the system trusts; and the certificate must name the
// host: an IP address among the addresses of its subject alternative names (matched here, as the
// SSL policy of Windows does not everywhere), a DNS name as the SSL policy matches it.
#pragma once

#include <string>
#include <vector>

struct _CERT_CONTEXT;

namespace platform {

class ServerCertificateCheck {
public:
    // caFile: PEM with one certificate or more; empty: the system's trusted roots. Throws
    // std::invalid_argument when the file cannot be read or holds no certificate.
    explicit ServerCertificateCheck(const std::string& caFile);
    ~ServerCertificateCheck();
    ServerCertificateCheck(const ServerCertificateCheck&) = delete;
    ServerCertificateCheck& operator=(const ServerCertificateCheck&) = delete;

    // Why the certificate is not to be trusted for host; empty when it is. The certificate's
    // own store (the chain the server sent) is searched for the certificates between.
    std::string refusal(const _CERT_CONTEXT* certificate, const std::string& host) const;

private:
    void* authorities_ = nullptr; // HCERTSTORE in memory with the CA file's certificates; null: the system's
};

// The certificates of a PEM text, DER-encoded, in order; other blocks (keys) are passed over.
// Throws std::invalid_argument for a certificate block that is not base64.
std::vector<std::string> pemCertificates(const std::string& text);

} // namespace platform
