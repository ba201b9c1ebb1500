/*
 * Matches header lines by prefix and cuts out their values without copying, so a returned view
 * lives only as long as the line's buffer.
 */
#include "engine/net/http_header.h"

namespace engine {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Folds only A-Z, independent of the locale.
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i])) {
            return false;
        }
    }
    return true;
}

std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
    if (!StartsWithNoCase(line, name)) {
        return std::nullopt;
    }
    std::string_view value = line.substr(name.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    // The line's trailing "\r\n" is still part of the value.
    return value;
}

}  // namespace engine
