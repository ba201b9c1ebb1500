#pragma once
// The digest stage of the download pipeline: MD5 of the bytes as they pass. One thread.

#include "engine/file_utils.h"

#include <cstddef>

struct evp_md_ctx_st;

namespace engine {

class Md5Digest {
public:
    Md5Digest();
    ~Md5Digest();
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    // Begins a new digest, dropping what was fed before. Each call of this stage that fails is a
    // failed assertion: the library only fails when it cannot work at all.
    void Start();
    void Update(const char* data, std::size_t size);
    // The digest of everything fed since Start.
    Digest Finish();

private:
    evp_md_ctx_st* context_;
};

}  // namespace engine
