#pragma once
// Giving memory that a caller owns, and has finished reading, back to the system early. Any
// thread.

#include <cstddef>

namespace platform {

// The whole pages inside [begin, begin + size) stop counting toward the process's resident
// memory; reading them afterwards gives zero bytes. The memory stays the caller's (it is freed
// as it was allocated). Only for private memory nobody else reads: a heap block held alone.
void DiscardPages(char* begin, std::size_t size);

}  // namespace platform
