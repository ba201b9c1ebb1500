#pragma once
// Conditions the engine cannot go on without (a digest or decompressor that will not start).
// A failure prints "Assertion failed: <condition>, file <file>, line <line>" on stderr and
// aborts the process: there is no sound way to continue a transfer past it. Any thread.

namespace engine {

[[noreturn]] void AssertionFailed(const char* condition, const char* file, int line);

}  // namespace engine

#define ENGINE_ASSERT(condition) \
    ((condition) ? static_cast<void>(0) : ::engine::AssertionFailed(#condition, __FILE__, __LINE__))
