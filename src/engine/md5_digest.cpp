/*
 * Computes MD5 piecewise on one OpenSSL context that lives as long as the object: Start, any
 * number of Update calls, then Finish.
 */
#include "engine/md5_digest.h"

#include "engine/assertion.h"

#include <openssl/evp.h>

namespace engine {

Md5Digest::Md5Digest() : context_(EVP_MD_CTX_new()) {
    ENGINE_ASSERT(context_ != nullptr);
}

Md5Digest::~Md5Digest() {
    EVP_MD_CTX_free(context_);
}

void Md5Digest::Start() {
    // The call runs inside the assertion, so ENGINE_ASSERT must evaluate its argument in every
    // build.
    ENGINE_ASSERT(EVP_DigestInit_ex(context_, EVP_md5(), nullptr) == 1);
}

void Md5Digest::Update(const char* data, std::size_t size) {
    ENGINE_ASSERT(EVP_DigestUpdate(context_, data, size) == 1);
}

Digest Md5Digest::Finish() {
    Digest digest{};
    unsigned int length = 0;
    // Finalizing keeps the context allocated; Start must run before more data is fed.
    ENGINE_ASSERT(EVP_DigestFinal_ex(context_, digest.data(), &length) == 1 && length == 16);
    return digest;
}

}  // namespace engine
