/*
 * Makes P-256 keys and X.509 certificates with OpenSSL and writes them as PEM files. An authority
 * signs itself once when constructed and keeps its key in memory, so that issue() can sign any
 * number of server certificates afterwards. Both kinds go through makeCertificate, which fills in
 * the fields, adds the extensions and signs last.
 */
#include "tests/support/TestCertificates.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace testsupport {

namespace {

// The free function is part of the type, so the deleter holds no state and each OpenSSL type gets
// its matching release call.
template <typename T, void (*Free)(T*)> struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;

void require(bool done, const char* what)
{
    if (!done)
        throw std::runtime_error(std::string("making a test certificate: ") + what);
}

Key newKey()
{
    Key key(EVP_EC_gen("P-256"));
    require(key != nullptr, "EC key");
    return key;
}

// The public key must already be set on the certificate, because the value "hash" is computed from
// it.
void addExtension(X509* certificate, X509* issuer, int id, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, id, value);
    require(extension != nullptr, "extension");
    // X509_add_ext appends (-1) a copy, so the extension made here is still ours to free.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Wine's crypt32 turns an ECDSA signature into the fixed-width form its verifier wants and gets it
// wrong when r or s is shorter than the curve's 32 bytes (about one signature in 128): the chain
// then "does not verify". Windows itself has no such trouble; the test signs again until both are
// whole, so that a certificate the tests make verifies everywhere.
bool signatureIsFullWidth(const X509* certificate)
{
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, certificate);
    // d2i_ECDSA_SIG moves the pointer it is given, hence a local one; the bytes still belong to
    // the certificate.
    const unsigned char* der = signature->data;
    ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &der, signature->length);
    if (!parsed)
        return false;
    // BN_num_bytes leaves out leading zero bytes: an r below 2^248 counts 31 or fewer, and the
    // signature is turned down.
    const bool whole = BN_num_bytes(ECDSA_SIG_get0_r(parsed)) == 32 && BN_num_bytes(ECDSA_SIG_get0_s(parsed)) == 32;
    ECDSA_SIG_free(parsed);
    return whole;
}

// ECDSA uses a fresh random number for each signature, so signing the same content again gives
// another r and s. With about one in 128 too short, 64 misses in a row are practically impossible.
void sign(X509* certificate, EVP_PKEY* issuerKey)
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        require(X509_sign(certificate, issuerKey, EVP_sha256()) > 0, "signature");
        if (signatureIsFullWidth(certificate))
            return;
    }
    require(false, "a full-width signature");
}

Certificate makeCertificate(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
    std::chrono::seconds validFrom, std::chrono::seconds validUntil, bool authority)
{
    Certificate certificate(X509_new());
    // Counts across all authorities of the process, so no two certificates made in one run share a
    // serial number.
    static long serial = 1;
    // The field counts from zero: 2 means X.509 version 3, which extensions need.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial++);
    // The offsets are seconds from now and may be negative: hours(-48) and hours(-1) give a
    // certificate that expired an hour ago.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), static_cast<long>(validFrom.count()));
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), static_cast<long>(validUntil.count()));
    X509_set_pubkey(certificate.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // Without an issuer the certificate names itself, so its subject must be filled in before
    // this.
    X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : certificate.get();
    if (authority) {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    // The signature covers all fields and extensions, so nothing may change after it.
    sign(certificate.get(), issuerKey);
    return certificate;
}

void writeFiles(const CertificateFiles& files, X509* certificate, EVP_PKEY* key)
{
    FILE* out = std::fopen(files.certificate.c_str(), "wb");
    require(out && PEM_write_X509(out, certificate) == 1, "certificate file");
    std::fclose(out);
    out = std::fopen(files.privateKey.c_str(), "wb");
    // No cipher and no passphrase: the key is written in the clear, and servers can load it
    // without a prompt.
    require(out && PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key file");
    std::fclose(out);
}

} // namespace

// Defined here to keep OpenSSL out of the header; the destructor is therefore defaulted below,
// where the type is complete.
struct TestCertificateAuthority::Keys {
    Key key;
    Certificate certificate;
};

// The folder must exist already. files_ is built from folder_, which works because folder_ is
// declared first.
TestCertificateAuthority::TestCertificateAuthority(std::string folder)
    : folder_(std::move(folder))
    , files_ { folder_ + "/ca.pem", folder_ + "/ca.key" }
    , keys_(std::make_unique<Keys>())
{
    keys_->key = newKey();
    // Authorities all carry this same name, so two of them are told apart by their keys, not by
    // their subjects.
    keys_->certificate = makeCertificate(keys_->key.get(), "Pellidor test authority", nullptr, keys_->key.get(),
        std::chrono::hours(-1), std::chrono::hours(48), true);
    writeFiles(files_, keys_->certificate.get(), keys_->key.get());
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

// The name affects only the file names; the subject stays "localhost". A name used twice
// overwrites the earlier pair, and "ca" would overwrite the authority's own files.
CertificateFiles TestCertificateAuthority::issue(
    const std::string& name, std::chrono::seconds validFrom, std::chrono::seconds validUntil) const
{
    const CertificateFiles files { folder_ + "/" + name + ".pem", folder_ + "/" + name + ".key" };
    const Key key = newKey();
    const Certificate certificate = makeCertificate(
        key.get(), "localhost", keys_->certificate.get(), keys_->key.get(), validFrom, validUntil, false);
    writeFiles(files, certificate.get(), key.get());
    return files;
}

} // namespace testsupport
