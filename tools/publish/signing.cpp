/*
 * Loads or makes an Ed25519 private key through OpenSSL, signs byte arrays with it and hands out
 * the raw public key. Load and Generate are the two ways to a SigningKey, and both throw rather
 * than return one without a key, so Sign and PublicKey use key_ without testing it. OpenSSL
 * objects sit in unique_ptrs with their own free functions, so every throw releases them.
 */
#include "publish/signing.h"

#include "platform/files.h"

#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>

namespace publish {

namespace {

QString Quoted(const QString& path) {
    return QLatin1Char('"') + path + QLatin1Char('"');
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Larger than any PEM key file; a bigger file is not one.
constexpr std::size_t KeyFileLimit = 1 << 16;

}  // namespace

// Defined here because the header only declares evp_pkey_st, which keeps the OpenSSL headers away
// from its users.
void SigningKey::Free::operator()(evp_pkey_st* key) const {
    EVP_PKEY_free(key);
}

SigningKey SigningKey::Load(const QString& path) {
    const std::optional<QByteArray> text = platform::ReadFileBytes(path, KeyFileLimit);
    if (!text) {
        throw PublishError(QStringLiteral("Cannot read the signing key %1.").arg(Quoted(path)));
    }
    // The BIO reads straight from the memory of `text` without copying it, so `text` must outlive
    // it; being declared first, it is destroyed last.
    const std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(text->constData(), static_cast<int>(text->size())));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    // Takes ownership before the checks, so a key of another kind, say RSA, is freed when the
    // throw below leaves the function.
    SigningKey result(key);
    if (key == nullptr || EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
        throw PublishError(QStringLiteral("The signing key %1 holds no Ed25519 private key (make "
                                          "one with brelmar-publish keygen).")
                               .arg(Quoted(path)));
    }
    return result;
}

SigningKey SigningKey::Generate(const QString& path) {
    if (QFileInfo::exists(path)) {
        throw PublishError(
            QStringLiteral("%1 exists already; a key file is never replaced.").arg(Quoted(path)));
    }
    SigningKey result(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase are given, so the PEM text is unencrypted and the file mode
    // alone limits who can read the key.
    if (!result.key_ || !bio ||
        PEM_write_bio_PrivateKey(bio.get(), result.key_.get(), nullptr, nullptr, 0, nullptr,
                                 nullptr) != 1) {
        throw PublishError(QStringLiteral("The Ed25519 key pair could not be made."));
    }
    char* data = nullptr;
    // `data` points into the BIO's own buffer, which is not ended by a zero; the QByteArray copies
    // `length` bytes of it.
    const long length = BIO_get_mem_data(bio.get(), &data);
    const QByteArray pem(data, static_cast<qsizetype>(length));
    // Written under a temporary name that is 0600 from its creation, then renamed.
    if (const int error = platform::WriteFileAtomically(path, pem, 0600); error != 0) {
        throw PublishError(QStringLiteral("Cannot write the signing key %1: %2.")
                               .arg(Quoted(path), QString::fromLocal8Bit(std::strerror(error))));
    }
    return result;
}

engine::ListSignature SigningKey::Sign(const QByteArray& bytes) const {
    engine::ListSignature signature{};
    // Goes in as the room in the buffer and comes back as the bytes written, so the comparison
    // below catches a signature that does not fill the array.
    std::size_t length = signature.size();
    const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    // The digest argument stays null because Ed25519 hashes the message itself. For the same
    // reason the whole list goes through one EVP_DigestSign call; OpenSSL does not offer this key
    // type in update steps.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &length,
                       reinterpret_cast<const unsigned char*>(bytes.constData()),
                       static_cast<std::size_t>(bytes.size())) != 1 ||
        length != signature.size()) {
        throw PublishError(QStringLiteral("The list could not be signed."));
    }
    return signature;
}

engine::ListKey SigningKey::PublicKey() const {
    engine::ListKey key{};
    std::size_t length = key.size();
    // Here too `length` is the room going in and the size coming out; a key of another size is
    // refused instead of being returned partly filled.
    if (EVP_PKEY_get_raw_public_key(key_.get(), key.data(), &length) != 1 || length != key.size()) {
        throw PublishError(QStringLiteral("The public key could not be read."));
    }
    return key;
}

}  // namespace publish
