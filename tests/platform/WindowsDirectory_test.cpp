// The parts of the Windows directory connection that need no directory: the check of a server's
// certificate (CryptoAPI, with certificates made for the test), and the settings that open
// refuses before it connects anywhere.
#include "platform/Directory.h"
#include "platform/windows/ServerCertificate.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

using platform::ServerCertificateCheck;
using namespace std::chrono_literals;

namespace {

// Lets unique_ptr release a context through CryptoAPI. unique_ptr skips the deleter for a null
// pointer, so an empty Certificate needs no special case.
struct ContextFreer {
    void operator()(const CERT_CONTEXT* context) const { ::CertFreeCertificateContext(context); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, ContextFreer>;

// Decodes the PEM file to DER and hands the bytes to CryptoAPI. The context keeps its own copy of
// them, so der may go when the function returns.
Certificate certificateOf(const std::string& pemFile)
{
    const std::vector<std::string> der = platform::pemCertificates(testsupport::readFile(pemFile));
    // With no certificate der[0] would be out of range, and with several the test could pick the
    // wrong one unnoticed.
    if (der.size() != 1)
        throw std::runtime_error(pemFile + " holds " + std::to_string(der.size()) + " certificates");
    return Certificate(::CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der[0].data()), static_cast<DWORD>(der[0].size())));
}

// Two authorities of the same name (the test's authorities all have one): only the signature
// tells which one signed a certificate.
class Authorities : public ::testing::Test {
protected:
    // Each authority gets a folder of its own, so the files of one cannot replace those of the
    // other. The folders are made before the authorities that are given them.
    void SetUp() override
    {
        std::filesystem::create_directories(dir.file("ca"));
        std::filesystem::create_directories(dir.file("stranger"));
        ca = std::make_unique<testsupport::TestCertificateAuthority>(dir.file("ca"));
        stranger = std::make_unique<testsupport::TestCertificateAuthority>(dir.file("stranger"));
    }

    // Declared first and so destroyed last: the folder outlasts the authorities that were given
    // paths inside it.
    testsupport::TempDir dir;
    std::unique_ptr<testsupport::TestCertificateAuthority> ca;
    std::unique_ptr<testsupport::TestCertificateAuthority> stranger;
};

TEST_F(Authorities, ACertificateIsTrustedWhenItsAuthorityIsAndItNamesTheHost)
{
    const Certificate server = certificateOf(ca->issue("server").certificate);
    // The two times are offsets from now that bound the validity: this certificate ended an hour
    // ago, and the next one starts in an hour. The hour of margin keeps a slow run or a small
    // clock difference from changing the result.
    const Certificate expired = certificateOf(ca->issue("expired", -48h, -1h).certificate);
    const Certificate early = certificateOf(ca->issue("early", 1h, 48h).certificate);
    const Certificate strangers = certificateOf(stranger->issue("strangers").certificate);
    // The stranger comes first in the file. Its name matches the server certificate's issuer but
    // its key does not, so a check that stopped at the first authority of the right name would
    // refuse the byBoth row.
    const std::string both = dir.file("both.pem");
    testsupport::writeFile(
        both, testsupport::readFile(stranger->certificateFile()) + testsupport::readFile(ca->certificateFile()));

    const ServerCertificateCheck byCa(ca->certificateFile());
    const ServerCertificateCheck byStranger(stranger->certificateFile());
    const ServerCertificateCheck byBoth(both);
    const ServerCertificateCheck bySystem("");
    // A different refusal from byStranger's: there an authority of the right name is found and the
    // signature fails, while here the file holds nothing that the server's chain could end in.
    const ServerCertificateCheck byUnrelated(stranger->issue("unrelated").certificate); // no authority's
    const struct {
        // The rows borrow: the checks by reference and the certificates by raw pointer. Their
        // owners are the locals above, which live until the test ends.
        const ServerCertificateCheck& check;
        const CERT_CONTEXT* certificate;
        const char* host;
        const char* refusal; // part of the reason; nullptr: trusted
    } rows[] = {
        { byCa, server.get(), "127.0.0.1", nullptr },
        { byCa, server.get(), "localhost", nullptr },
        { byCa, server.get(), "LocalHost", nullptr },
        { byBoth, server.get(), "127.0.0.1", nullptr },
        { byCa, server.get(), "127.0.0.2", "does not name 127.0.0.2" },
        { byCa, server.get(), "::1", "does not name ::1" },
        { byCa, server.get(), "other.test", "does not name other.test" },
        { byCa, server.get(), "localhost.other.test", "does not name" },
        { byStranger, server.get(), "127.0.0.1", "signature of the certificate's chain does not verify" },
        { byCa, strangers.get(), "127.0.0.1", "signature of the certificate's chain does not verify" },
        { byUnrelated, server.get(), "127.0.0.1", "does not chain to a certificate of the CA file" },
        { byCa, expired.get(), "127.0.0.1", "expired" },
        { byCa, early.get(), "127.0.0.1", "not valid yet" },
        // The test's authority is no root of the system's.
        { bySystem, server.get(), "127.0.0.1", "no trusted authority" },
        { byCa, nullptr, "127.0.0.1", "no certificate" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host + std::string(row.refusal ? std::string(" refused: ") + row.refusal : " trusted"));
        // The check reports a refusal as text instead of throwing, and an empty text means
        // trusted. A trusted row therefore compares the whole text, and a null reason must never
        // reach find.
        const std::string refusal = row.check.refusal(row.certificate, row.host);
        if (!row.refusal)
            EXPECT_EQ(refusal, "");
        else
            EXPECT_NE(refusal.find(row.refusal), std::string::npos) << refusal;
    }
}

TEST_F(Authorities, ACaFileWithoutACertificateCannotBeUsed)
{
    // A readable file with content, but a private key in place of a certificate.
    const std::string keyOnly = ca->issue("key").privateKey;
    testsupport::writeFile(dir.file("empty.pem"), "");
    // The begin and end lines are right and the text between them is not base64, so finding the
    // markers is not enough.
    testsupport::writeFile(dir.file("garbled.pem"), "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n");
    testsupport::writeFile(
        dir.file("cut.pem"), testsupport::readFile(ca->certificateFile()).substr(0, 200)); // no end line
    for (const std::string& file :
        { dir.file("missing.pem"), dir.file("empty.pem"), keyOnly, dir.file("garbled.pem"), dir.file("cut.pem") }) {
        SCOPED_TRACE(file);
        try {
            // The constructor itself must throw, so that an unusable CA file is told when the
            // check is made and not at the first certificate.
            ServerCertificateCheck check(file);
            // ADD_FAILURE records the failure and goes on, so the remaining files are still tried;
            // FAIL would leave the test here.
            ADD_FAILURE() << "taken as a CA file";
        } catch (const std::invalid_argument& e) {
            // The message has to name the file, so that whoever set it can tell which one is
            // meant.
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
    }
}

// Each of these is told before any connection is tried: nothing listens on these ports.
TEST_F(Authorities, OpenRefusesWhatCannotBeUsedBeforeItConnects)
{
    // Never written. In the last three rows the URL is good, so reaching the complaint about this
    // file shows that the URL was accepted.
    const std::string missing = dir.file("missing.pem");
    // The rows with a bad URL carry a CA file that exists, so their refusal can come from the URL
    // alone.
    const struct {
        const char* url;
        std::string caFile;
        const char* reason; // part of the message
    } rows[] = {
        { "http://127.0.0.1:1", ca->certificateFile(), "begins with ldaps:// or ldap://" },
        { "ldap:/127.0.0.1:1", ca->certificateFile(), "begins with ldaps:// or ldap://" },
        { "ldap://", ca->certificateFile(), "names no host" },
        { "ldaps:///dc=lab,dc=test", ca->certificateFile(), "names no host" },
        { "ldap://127.0.0.1:", ca->certificateFile(), "the port is empty" },
        { "ldap://127.0.0.1:0", ca->certificateFile(), "no port" },
        { "ldap://127.0.0.1:65536", ca->certificateFile(), "no port" },
        { "ldap://127.0.0.1:1x", ca->certificateFile(), "no port" },
        { "ldap://lab host:1", ca->certificateFile(), "no host name" },
        { "ldap://a,b:1", ca->certificateFile(), "no host name" },
        { "ldap://[::1:1", ca->certificateFile(), "no closing bracket" },
        { "ldap://[::1]x", ca->certificateFile(), "a port or nothing" },
        { "ldap://[lab]:1", ca->certificateFile(), "no IPv6 address" },
        // Well-formed URLs (a DN after the host is passed over), with a CA file that is not there.
        { "LDAPS://127.0.0.1:1/dc=lab,dc=test??sub", missing, "cannot be read" },
        { "ldap://[::1]:1", missing, "cannot be read" },
        { "ldap://lab-dc_1.example:1", missing, "cannot be read" },
    };
    // The port rows sit at the edges of what is allowed: 65535 is the largest port, so 65536 is
    // one too many, 0 is one too few, and 1x begins with a digit but is not a number as a whole.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        try {
            platform::DirectoryConnection::open({ row.url, row.caFile, 2s });
            ADD_FAILURE() << "opened";
        } catch (const platform::DirectoryError& e) {
            // The kind is checked besides the text, so an error of another kind whose message
            // happens to contain the reason does not pass.
            EXPECT_EQ(e.kind(), platform::DirectoryError::Kind::settings) << e.what();
            EXPECT_NE(std::string(e.what()).find(row.reason), std::string::npos) << e.what();
        }
    }
}

} // namespace
