/*
 * Turns hexadecimal text into bytes, high digit first, stopping at the first character that is no
 * digit.
 */
#include "engine/digest/hex_text.h"

namespace engine {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool ReadHexBytes(std::string_view text, std::uint8_t* out, std::size_t count) {
    // For 16 bytes, 32 characters suffice; longer text passes and its tail is ignored.
    if (text.size() < 2 * count) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const int high = HexDigitValue(text[2 * i]);
        const int low = HexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // "3f" gives 3 << 4 | 15, which is 63.
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace engine
