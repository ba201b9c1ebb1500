#pragma once
// The transfer of the update list into memory. The callbacks run on the worker thread inside
// curl_easy_perform, with the worker as their user data.

#include <cstddef>

namespace engine {

// One header line: a "Content-Length:" line sets both bars to count against the announced
// length. Answers the block length.
std::size_t HeaderCallback(char* buffer, std::size_t size, std::size_t count, void* worker);
// One block of files.xml: appended to the worker's `received`, with the amount and speed texts.
// Answers the block length.
std::size_t ListWriteCallback(char* buffer, std::size_t size, std::size_t count, void* worker);

}  // namespace engine
