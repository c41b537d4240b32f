// Throwaway certificates for the HTTPS tests: a certificate authority made for one test, and
// server certificates it signs, as PEM files in a folder of the test's. Made with OpenSSL's
// library, so a test can also make certificates that expired or are not valid yet.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace testsupport {

struct CertificateFiles {
    std::string certificate; // PEM
    std::string privateKey; // PEM, unencrypted
};

class TestCertificateAuthority {
public:
    // Makes the authority's key and self-signed certificate in folder.
    explicit TestCertificateAuthority(std::string folder);
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // The authority's certificate, for clients to trust.
    const std::string& certificateFile() const { return files_.certificate; }

    // A server certificate for "localhost" and 127.0.0.1, valid from validFrom to validUntil
    // (relative to now), signed by the authority; name names the files.
    CertificateFiles issue(const std::string& name, std::chrono::seconds validFrom = std::chrono::hours(-1),
        std::chrono::seconds validUntil = std::chrono::hours(24)) const;

private:
    struct Keys;
    std::string folder_;
    CertificateFiles files_;
    std::unique_ptr<Keys> keys_;
};

} // namespace testsupport
