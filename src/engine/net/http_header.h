#pragma once
// Reading HTTP header lines as libcurl hands them over ("Name: value\r\n"). Header names are
// matched without regard to case: HTTP/2 sends them in lower case. Any thread.

#include <optional>
#include <string_view>

namespace engine {

// True when `text` begins with `prefix`, ASCII letters compared without regard to case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// The value of the header line `line` when it is the header `name` (given with its ":", such as
// "content-length:"), with the blanks after the colon skipped; nothing for another line.
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name);

}  // namespace engine
