/*
 * Puts an on/off state around MessageDigest, so a stream without an expected digest is never
 * hashed. The order is StartFor, Update for each block, then Matches once.
 */
#include "engine/digest/sha256_digest.h"

#include "engine/assertion.h"
#include "engine/digest/hex_text.h"

#include <utility>

namespace engine {

void Sha256Digest::Start() {
    digest_.Start();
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
        digest_.Update(data, size);
    }
}

Sha256 Sha256Digest::Finish() {
    ENGINE_ASSERT(active_);
    active_ = false;
    return digest_.Finish<32>();
}

bool Sha256Digest::Matches() {
    if (!expected_) {
        return true;
    }
    // Taking the value out makes the comparison one-time: a further call finds nothing expected
    // and answers true.
    const std::optional<Sha256> expected = std::exchange(expected_, std::nullopt);
    // Testing active_ first keeps an already finished digest from reaching the assertion in
    // Finish; the answer is then false.
    return active_ && Finish() == *expected;
}

Sha256 Sha256Of(const char* data, std::size_t size) {
    MessageDigest digest(DigestAlgorithm::SHA256);
    digest.Start();
    digest.Update(data, size);
    return digest.Finish<32>();
}

std::optional<Sha256> ParseSha256(std::string_view text) {
    // ReadHexBytes accepts longer text, so the exact length is tested here.
    if (text.size() != 64) {
        return std::nullopt;
    }
    Sha256 digest{};
    if (!ReadHexBytes(text, digest.data(), digest.size())) {
        return std::nullopt;
    }
    return digest;
}

QString Sha256ToHex(const Sha256& digest) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest.data()), digest.size()).toHex());
}

}  // namespace engine
