#pragma once
// The digest stage of the download pipeline: MD5 of the bytes as they pass. One thread.

#include "engine/digest/message_digest.h"
#include "engine/list/file_entry.h"

#include <cstddef>

namespace engine {

class Md5Digest {
public:
    // Begins a new digest, dropping what was fed before. Each call of this stage that fails is a
    // failed assertion: the library only fails when it cannot work at all.
    void Start() { digest_.Start(); }
    void Update(const char* data, std::size_t size) { digest_.Update(data, size); }
    // The digest of everything fed since Start.
    Digest Finish() { return digest_.Finish<16>(); }

private:
    MessageDigest digest_{DigestAlgorithm::MD5};
};

}  // namespace engine
