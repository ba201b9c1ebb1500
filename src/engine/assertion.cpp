/*
 * Reports a failed condition on stderr and flushes before aborting, since abort need not flush
 * open streams.
 */
#include "engine/assertion.h"

#include <cstdio>
#include <cstdlib>

namespace engine {

void AssertionFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", condition, file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace engine
