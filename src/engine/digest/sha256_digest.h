#pragma once
// The second digest stage of the download pipeline, beside MD5: SHA-256 of the decompressed
// bytes, for entries of a signed list that carry one. An entry without one passes through
// untouched, so unsigned lists cost nothing. One thread.

#include "engine/digest/message_digest.h"
#include "engine/list/file_entry.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <string_view>

namespace engine {

class Sha256Digest {
public:
    // Begins a digest of what Update feeds. Library failures are failed assertions.
    void Start();
    // Begins a digest that Matches compares with `expected`; without an expected value the
    // stage stays idle (Update does nothing) until the next start.
    void StartFor(const std::optional<Sha256>& expected);
    void Update(const char* data, std::size_t size);
    // The digest of everything fed since Start (or StartFor with a value); the stage is then
    // idle.
    Sha256 Finish();
    // True when nothing was expected, or the bytes fed since StartFor have the expected digest.
    bool Matches();

private:
    MessageDigest digest_{DigestAlgorithm::SHA256};
    bool active_ = false;
    std::optional<Sha256> expected_;
};

// SHA-256 of a whole byte string (lists, tests). Any thread.
Sha256 Sha256Of(const char* data, std::size_t size);

// Exactly 64 hexadecimal digits, either case; nothing otherwise.
std::optional<Sha256> ParseSha256(std::string_view text);
// Lower-case hexadecimal form.
QString Sha256ToHex(const Sha256& digest);

}  // namespace engine
