#pragma once
// Hexadecimal text: the one reader of digits and digests written in it. Any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace engine {

// The value of one hexadecimal digit (either case), or -1 for any other character.
int HexDigitValue(char c);

// Reads exactly `count` bytes from the 2 * `count` digits at the start of `text` (either case)
// into `out`. False when `text` is shorter or one of those characters is no digit; `out` may
// then be partly written.
bool ReadHexBytes(std::string_view text, std::uint8_t* out, std::size_t count);

}  // namespace engine
