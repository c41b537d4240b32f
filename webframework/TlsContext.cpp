/*
 * Builds the server's TLS context in a fixed order: protocol limits and ciphers, certificate
 * chain, private key, then the checks that key and certificate match and that the dates cover the
 * present. Each failed step throws, so the caller gets a fully configured context or none. The
 * helpers turn OpenSSL's error queue and dates into message text and supply the pass phrase
 * through a callback.
 */
#include "webframework/TlsContext.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace webframework {

namespace {

namespace ssl = boost::asio::ssl;

// TLS 1.2 suites with forward secrecy and authenticated encryption; TLS 1.3 has only such.
constexpr const char* kTls12Ciphers = "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                      "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                      "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The reason OpenSSL gives last, for a message a person can act on.
std::string openSslReason()
{
    // ERR_get_error takes the oldest error off the thread's queue, so the loop ends with the
    // newest one and leaves the queue empty for the next step.
    unsigned long code = 0;
    unsigned long last = 0;
    while ((code = ERR_get_error()) != 0)
        last = code;
    if (last == 0)
        return "unknown reason";
    char text[256];
    ERR_error_string_n(last, text, sizeof text);
    return text;
}

std::string timeText(const ASN1_TIME* time)
{
    // The text is copied out before BIO_free releases the memory behind it. If the BIO or the
    // printing fails, the result is empty; BIO_free accepts null.
    BIO* bio = BIO_new(BIO_s_mem());
    std::string text;
    if (bio && ASN1_TIME_print(bio, time) == 1) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        text.assign(data, static_cast<std::size_t>(size));
    }
    BIO_free(bio);
    return text;
}

// What OpenSSL asks for a key protected by a pass phrase.
struct Passphrase {
    std::string text; // empty: none was given
    bool asked = false;
};

// OpenSSL calls this only for an encrypted key and expects the length of the phrase, without a
// terminating zero. A phrase longer than the buffer is refused, not cut short.
int passphraseOf(char* buffer, int size, int, void* data)
{
    auto& passphrase = *static_cast<Passphrase*>(data);
    passphrase.asked = true;
    if (passphrase.text.empty() || passphrase.text.size() > static_cast<std::size_t>(size))
        return -1; // no pass phrase: the read fails
    std::copy(passphrase.text.begin(), passphrase.text.end(), buffer);
    return static_cast<int>(passphrase.text.size());
}

// The first line of the file, without its line break.
std::string firstLineOf(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the pass phrase file " + file + ": " + std::strerror(errno));
    std::string line;
    std::getline(in, line);
    // The file is read in binary mode, so a line ending in CR LF still has its CR here; left in,
    // it would become part of the pass phrase.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

std::unique_ptr<ssl::context> makeTlsContext(
    const std::string& certificateFile, const std::string& privateKeyFile, const std::string& passphraseFile)
{
    auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
    SSL_CTX* handle = context->native_handle();
    // Errors left on this thread by earlier OpenSSL calls would otherwise show up as the reason
    // for a failure below.
    ERR_clear_error();
    if (SSL_CTX_set_min_proto_version(handle, TLS1_2_VERSION) != 1)
        throw std::runtime_error("cannot limit TLS to versions 1.2 and 1.3: " + openSslReason());
    SSL_CTX_set_options(
        handle, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET);
    if (SSL_CTX_set_cipher_list(handle, kTls12Ciphers) != 1)
        throw std::runtime_error("cannot set the TLS ciphers: " + openSslReason());

    if (SSL_CTX_use_certificate_chain_file(handle, certificateFile.c_str()) != 1)
        throw std::runtime_error("cannot read the certificate " + certificateFile + ": " + openSslReason());
    Passphrase passphrase { passphraseFile.empty() ? std::string() : firstLineOf(passphraseFile) };
    // A null keyFile means the file did not open, and errno has the reason; a null key with an
    // open file means OpenSSL could not read it.
    FILE* keyFile = std::fopen(privateKeyFile.c_str(), "rb");
    EVP_PKEY* key = keyFile ? PEM_read_PrivateKey(keyFile, nullptr, &passphraseOf, &passphrase) : nullptr;
    if (keyFile)
        std::fclose(keyFile);
    // The phrase is needed only for the read above, so its characters are overwritten whether or
    // not the key was read.
    std::fill(passphrase.text.begin(), passphrase.text.end(), '\0');
    // The callback's asked flag tells a protected key without a phrase file apart from a damaged
    // or missing one.
    if (!key && passphrase.asked && passphraseFile.empty())
        throw std::runtime_error("the private key " + privateKeyFile
            + " is protected by a pass phrase: set PrivateKeyPassphraseFile to a file that holds it (readable by "
              "the server only), or give a key without one");
    if (!key)
        throw std::runtime_error("cannot read the private key " + privateKeyFile + ": "
            + (keyFile ? openSslReason() : std::string(std::strerror(errno))));
    // The context takes its own reference to the key, so ours is freed on success and failure
    // alike.
    const bool used = SSL_CTX_use_PrivateKey(handle, key) == 1 && SSL_CTX_check_private_key(handle) == 1;
    EVP_PKEY_free(key);
    if (!used)
        throw std::runtime_error(
            "the private key " + privateKeyFile + " does not belong to the certificate " + certificateFile);

    // OpenSSL loads a certificate whatever its dates; browsers would refuse it at once.
    const X509* certificate = SSL_CTX_get0_certificate(handle);
    // X509_cmp_current_time returns 0 when it cannot interpret the date, so both comparisons
    // include 0 and refuse such a certificate.
    if (X509_cmp_current_time(X509_get0_notAfter(certificate)) <= 0)
        throw std::runtime_error(
            "the certificate " + certificateFile + " expired on " + timeText(X509_get0_notAfter(certificate)));
    if (X509_cmp_current_time(X509_get0_notBefore(certificate)) >= 0)
        throw std::runtime_error("the certificate " + certificateFile + " is not valid before "
            + timeText(X509_get0_notBefore(certificate)));
    return context;
}

} // namespace webframework
