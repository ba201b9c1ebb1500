#pragma once
// One digest over OpenSSL's EVP interface for every algorithm the engine uses: MD5 (the list's
// "hash") and SHA-256 (a signed list's "sha256"), fed from streams and files alike. An object is
// used by one thread at a time. A library call that fails is a failed assertion: the library
// only fails when it cannot work at all.

#include "platform/files.h"

#include <array>
#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

namespace engine {

enum class DigestAlgorithm { MD5, SHA256 };

class MessageDigest {
public:
    explicit MessageDigest(DigestAlgorithm algorithm);
    ~MessageDigest();
    MessageDigest(const MessageDigest&) = delete;
    MessageDigest& operator=(const MessageDigest&) = delete;

    // Begins a new digest, dropping what was fed before.
    void Start();
    void Update(const void* data, std::size_t size);
    // The digest of everything fed since Start, in an array of the digest's length: 16 bytes for
    // MD5, 32 for SHA-256.
    template <std::size_t N>
    std::array<std::uint8_t, N> Finish() {
        std::array<std::uint8_t, N> digest{};
        FinishChecked(digest.data(), N);
        return digest;
    }

    // Feeds the rest of the open `file`, in 65,536-byte blocks. A failed read counts as the end
    // of the file (the digest then will not match).
    void UpdateFromFile(platform::FileHandle& file);

private:
    // The digest's length in bytes.
    std::size_t size() const;
    void FinishChecked(std::uint8_t* out, std::size_t size);

    evp_md_ctx_st* context_;
    DigestAlgorithm algorithm_;
};

}  // namespace engine
