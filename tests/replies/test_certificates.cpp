/*
 * Builds X.509 certificates in memory with OpenSSL and writes them out as PEM files.
 * MakeTestCertificates creates one key for the authority and one that the four server certificates
 * share, has Issue sign each certificate, and leaves the files to WritePair and WritePem. The
 * authority has to be issued first, since its name and key sign three of the four. A failed Issue
 * gives an empty pointer, which ends in a false result rather than a crash.
 */
#include "test_certificates.h"

#include <QDir>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace reply_testing {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// In seconds, the unit X509_gmtime_adj takes: 86400.
constexpr long Day = 24 * 60 * 60;

// Empty when OpenSSL cannot generate the key, so the caller has to test it before use.
Key NewKey() {
    return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
}

// `value` is in OpenSSL's configuration syntax. The context carries subject and issuer because
// some values are computed from them: "hash" digests the subject's public key, so the key must be
// set before this is called.
bool AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) {
        return false;
    }
    // X509_add_ext stores a copy, so the extension made here is freed whether or not adding
    // worked.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// A certificate of `key` for `commonName`, valid from `from` to `to` seconds from now, signed
// by `issuerKey` under `issuer` (null: by itself).
Certificate Issue(EVP_PKEY* key, const char* commonName, const char* altNames, bool authority,
                  long from, long to, X509* issuer, EVP_PKEY* issuerKey, long serial) {
    Certificate certificate(X509_new(), &X509_free);
    if (!certificate) {
        return certificate;
    }
    X509* c = certificate.get();
    // Versions count from zero: 2 means X.509 v3, the version that may carry extensions.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    // Offsets may be negative: -3 * Day to -Day gives a certificate that began 259200 seconds ago
    // and ended 86400 seconds ago.
    X509_gmtime_adj(X509_getm_notBefore(c), from);
    X509_gmtime_adj(X509_getm_notAfter(c), to);
    X509_set_pubkey(c, key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // Without an issuer the certificate's own subject is used, so the common name must already be
    // in it.
    X509_set_issuer_name(c, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer != nullptr ? issuer : c;
    bool ok = AddExtension(c, signer, NID_basic_constraints,
                           authority ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
              AddExtension(c, signer, NID_subject_key_identifier, "hash") &&
              AddExtension(c, signer, NID_key_usage,
                           authority ? "critical,keyCertSign,cRLSign"
                                     : "critical,digitalSignature,keyEncipherment");
    // The authority passes null and gets neither extension. Server certificates need the
    // alternative names, because clients match the host against these.
    if (altNames != nullptr) {
        ok = ok && AddExtension(c, signer, NID_subject_alt_name, altNames) &&
             AddExtension(c, signer, NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last: the signature covers all fields and extensions, and a later change would
    // invalidate it.
    if (!ok || X509_sign(c, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) {
        certificate.reset();
    }
    return certificate;
}

// Writes one item: the certificate if there is one, otherwise the key, unencrypted so that a
// server can load it without a passphrase.
bool WritePem(const QString& path, X509* certificate, EVP_PKEY* key) {
    std::FILE* file = std::fopen(path.toLocal8Bit().constData(), "w");
    if (file == nullptr) {
        return false;
    }
    const bool written = certificate != nullptr ? PEM_write_X509(file, certificate) == 1
                                                : PEM_write_PrivateKey(file, key, nullptr, nullptr,
                                                                       0, nullptr, nullptr) == 1;
    // The file is closed even after a failed write, and a failing close counts too, since buffered
    // data may reach the disk only then.
    return std::fclose(file) == 0 && written;
}

bool WritePair(const QString& folder, const char* name, X509* certificate, EVP_PKEY* key,
               CertificateFiles& out) {
    out.certificate = folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".crt");
    out.key = folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".key");
    // The null test must come first: WritePem would take a null certificate as a request to write
    // a key.
    return certificate != nullptr && WritePem(out.certificate, certificate, nullptr) &&
           WritePem(out.key, nullptr, key);
}

}  // namespace

// After false, `out` may be partly filled and some files may already exist.
bool MakeTestCertificates(const QString& folder, TestCertificates& out) {
    const Key caKey = NewKey();
    const Key serverKey = NewKey();
    if (!caKey || !serverKey) {
        return false;
    }
    const char* local = "DNS:localhost,IP:127.0.0.1";
    const Certificate ca =
        Issue(caKey.get(), "Brelmar Test CA", nullptr, true, -Day, 30 * Day, nullptr, nullptr, 1);
    if (!ca) {
        return false;
    }
    const Certificate good =
        Issue(serverKey.get(), "127.0.0.1", local, false, -Day, 30 * Day, ca.get(), caKey.get(), 2);
    const Certificate expired =
        Issue(serverKey.get(), "127.0.0.1", local, false, -3 * Day, -Day, ca.get(), caKey.get(), 3);
    const Certificate selfSigned =
        Issue(serverKey.get(), "127.0.0.1", local, false, -Day, 30 * Day, nullptr, nullptr, 4);
    const Certificate wrongName =
        Issue(serverKey.get(), "www.example.invalid", "DNS:www.example.invalid", false, -Day,
              30 * Day, ca.get(), caKey.get(), 5);
    out.authority = folder + QStringLiteral("/authority.crt");
    out.authorityFolder = folder + QStringLiteral("/authorities");
    if (!QDir().mkpath(out.authorityFolder)) {
        return false;
    }
    // OpenSSL finds a certificate in a folder by the hash of its subject, "<hash>.0".
    const QString hashed = QStringLiteral("%1/%2.0")
                               .arg(out.authorityFolder)
                               .arg(X509_subject_name_hash(ca.get()), 8, 16, QLatin1Char('0'));
    return WritePem(out.authority, ca.get(), nullptr) && WritePem(hashed, ca.get(), nullptr) &&
           WritePair(folder, "good", good.get(), serverKey.get(), out.good) &&
           WritePair(folder, "expired", expired.get(), serverKey.get(), out.expired) &&
           WritePair(folder, "self-signed", selfSigned.get(), serverKey.get(), out.selfSigned) &&
           WritePair(folder, "wrong-name", wrongName.get(), serverKey.get(), out.wrongName);
}

}  // namespace reply_testing
