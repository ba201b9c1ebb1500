/*
 * Wraps one OpenSSL digest context that lives as long as its object. Start sets it up for the
 * chosen algorithm, Update feeds it and FinishChecked closes it, so a further digest needs another
 * Start.
 */
#include "engine/digest/message_digest.h"

#include "engine/assertion.h"

#include <openssl/evp.h>

#include <memory>

namespace engine {

namespace {

const EVP_MD* Algorithm(DigestAlgorithm algorithm) {
    return algorithm == DigestAlgorithm::MD5 ? EVP_md5() : EVP_sha256();
}

}  // namespace

MessageDigest::MessageDigest(DigestAlgorithm algorithm)
    : context_(EVP_MD_CTX_new()), algorithm_(algorithm) {
    ENGINE_ASSERT(context_ != nullptr);
}

MessageDigest::~MessageDigest() {
    EVP_MD_CTX_free(context_);
}

std::size_t MessageDigest::size() const {
    return algorithm_ == DigestAlgorithm::MD5 ? 16 : 32;
}

void MessageDigest::Start() {
    ENGINE_ASSERT(EVP_DigestInit_ex(context_, Algorithm(algorithm_), nullptr) == 1);
}

void MessageDigest::Update(const void* data, std::size_t size) {
    ENGINE_ASSERT(EVP_DigestUpdate(context_, data, size) == 1);
}

void MessageDigest::FinishChecked(std::uint8_t* out, std::size_t length) {
    // The caller fixes the length at compile time, the algorithm at run time: Finish<16> on a
    // SHA-256 object would have 32 bytes written into 16.
    ENGINE_ASSERT(length == size());
    unsigned int written = 0;
    ENGINE_ASSERT(EVP_DigestFinal_ex(context_, out, &written) == 1 && written == length);
}

void MessageDigest::UpdateFromFile(platform::FileHandle& file) {
    static constexpr std::size_t BlockSize = 65536;
    const auto block = std::make_unique<unsigned char[]>(BlockSize);
    for (;;) {
        const std::ptrdiff_t n = file.Read(block.get(), BlockSize);
        if (n <= 0) {
            break;
        }
        // The last read may be short: 70,000 bytes can come as 65,536 and 4,464.
        Update(block.get(), static_cast<std::size_t>(n));
    }
}

}  // namespace engine
