/*
 * Computes SHA-256 digests through OpenSSL's EVP calls, either piece by piece with one reusable
 * context or in one call over a buffer, and converts digests to and from hex text. A piecewise run
 * goes Start or StartFor, then Update as often as needed, then Finish or Matches. StartFor without
 * an expected digest leaves the object inactive, so Update skips the hashing and Matches answers
 * true.
 */
#include "engine/sha256_digest.h"

#include "engine/assertion.h"

#include <openssl/evp.h>

#include <utility>

namespace engine {

Sha256Digest::Sha256Digest() : context_(EVP_MD_CTX_new()) {
    ENGINE_ASSERT(context_ != nullptr);
}

Sha256Digest::~Sha256Digest() {
    EVP_MD_CTX_free(context_);
}

void Sha256Digest::Start() {
    ENGINE_ASSERT(EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1);
    active_ = true;
}

void Sha256Digest::StartFor(const std::optional<Sha256>& expected) {
    expected_ = expected;
    active_ = false;
    if (expected_) {
        Start();
    }
}

void Sha256Digest::Update(const char* data, std::size_t size) {
    if (active_) {
        ENGINE_ASSERT(EVP_DigestUpdate(context_, data, size) == 1);
    }
}

Sha256 Sha256Digest::Finish() {
    ENGINE_ASSERT(active_);
    Sha256 digest{};
    unsigned int length = 0;
    ENGINE_ASSERT(EVP_DigestFinal_ex(context_, digest.data(), &length) == 1 && length == 32);
    active_ = false;
    return digest;
}

bool Sha256Digest::Matches() {
    if (!expected_) {
        return true;
    }
    // Taking the expected digest out makes the check one-shot: a second Matches before the next
    // StartFor finds none and answers true.
    const std::optional<Sha256> expected = std::exchange(expected_, std::nullopt);
    return active_ && Finish() == *expected;
}

Sha256 Sha256Of(const char* data, std::size_t size) {
    Sha256 digest{};
    unsigned int length = 0;
    ENGINE_ASSERT(EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr) == 1 &&
                  length == 32);
    return digest;
}

std::optional<Sha256> ParseSha256(std::string_view text) {
    if (text.size() != 64) {
        return std::nullopt;
    }
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    Sha256 digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // Two hex digits make one byte, the high one first: "a7" gives 10 << 4 | 7 = 167.
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digest;
}

QString Sha256ToHex(const Sha256& digest) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest.data()), digest.size()).toHex());
}

}  // namespace engine
