#pragma once
// Certificates made when a test runs (no key is ever committed): a private certificate
// authority and server certificates for 127.0.0.1 that are good, expired, self-signed or for
// another name, written as PEM files.

#include <QString>

namespace reply_testing {

struct CertificateFiles {
    QString certificate;  // PEM certificate
    QString key;          // PEM private key of it
};

struct TestCertificates {
    QString authority;            // the private CA's certificate, the file SSL_CERT_FILE names
    QString authorityFolder;      // a folder holding it under its hash name, as SSL_CERT_DIR wants
    CertificateFiles good;        // for 127.0.0.1 and localhost, by the CA, valid now
    CertificateFiles expired;     // for 127.0.0.1, by the CA, ended yesterday
    CertificateFiles selfSigned;  // for 127.0.0.1, signed by its own key
    CertificateFiles wrongName;   // for www.example.invalid only, by the CA
};

// Writes every file into `folder` (which must exist). Answers false when OpenSSL failed.
bool MakeTestCertificates(const QString& folder, TestCertificates& out);

}  // namespace reply_testing
