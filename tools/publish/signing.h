#pragma once
// The publisher's Ed25519 key: made once by `brelmar-publish keygen`, kept private, and used by
// every signed publish to sign files.xml. The launcher holds only the public key's text form
// (engine/list_signature.h), which packsmith writes into its settings block.

#include "engine/list/list_signature.h"
#include "publish/publish_error.h"

#include <QByteArray>
#include <QString>

#include <memory>

struct evp_pkey_st;

namespace publish {

class SigningKey {
public:
    // Reads a private key file (PEM, as keygen writes it). Throws PublishError naming the file
    // when it cannot be read or holds no Ed25519 private key.
    static SigningKey Load(const QString& path);
    // Makes a new key pair and writes the private key to `path` with mode 0600. An existing
    // file is never replaced: a lost key would orphan every launcher that trusts it. Throws
    // PublishError.
    static SigningKey Generate(const QString& path);

    // The signature of exactly these bytes.
    engine::ListSignature Sign(const QByteArray& bytes) const;
    engine::ListKey PublicKey() const;
    QString PublicKeyText() const { return engine::ListKeyText(PublicKey()); }

private:
    struct Free {
        void operator()(evp_pkey_st* key) const;
    };
    explicit SigningKey(evp_pkey_st* key) : key_(key) {}
    std::unique_ptr<evp_pkey_st, Free> key_;
};

}  // namespace publish
