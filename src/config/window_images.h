#pragma once
// The image ids the launcher window takes from its pack: the artwork, the language switches,
// and per language (id + language id 0, 100, 200) the full-check and start buttons.

#include <array>
#include <cstdint>

namespace config {

inline constexpr std::int32_t ArtworkImageId = -1;

// The language switches: normal and selected picture of each.
inline constexpr std::int32_t EnglishSwitchImageId = 50;
inline constexpr std::int32_t EnglishSwitchSelectedImageId = 51;
inline constexpr std::int32_t PortugueseSwitchImageId = 55;
inline constexpr std::int32_t PortugueseSwitchSelectedImageId = 56;
inline constexpr std::int32_t SpanishSwitchImageId = 57;
inline constexpr std::int32_t SpanishSwitchSelectedImageId = 58;
// Per language, added to the language id: the full-check and start buttons disabled, enabled
// and under the pointer. The start pictures are 48-frame strips.
inline constexpr std::int32_t FullCheckDisabledImageId = 52;
inline constexpr std::int32_t FullCheckEnabledImageId = 53;
inline constexpr std::int32_t FullCheckOverImageId = 54;
inline constexpr std::int32_t StartDisabledImageId = 59;
inline constexpr std::int32_t StartEnabledImageId = 60;
inline constexpr std::int32_t StartOverImageId = 61;

// Switches: normal and selected picture of English, Portuguese, Spanish.
inline constexpr std::array<std::int32_t, 6> SwitchImageIds = {
    EnglishSwitchImageId,    EnglishSwitchSelectedImageId,
    PortugueseSwitchImageId, PortugueseSwitchSelectedImageId,
    SpanishSwitchImageId,    SpanishSwitchSelectedImageId};
// Per language, added to the language id: full check disabled, enabled, over; start disabled,
// enabled, over.
inline constexpr std::array<std::int32_t, 6> LanguageImageIds = {
    FullCheckDisabledImageId, FullCheckEnabledImageId, FullCheckOverImageId,
    StartDisabledImageId,     StartEnabledImageId,     StartOverImageId};
inline constexpr std::array<std::int32_t, 3> LanguageIds = {0, 100, 200};

// Every id above, in ascending order.
inline constexpr std::array<std::int32_t, 25> WindowImageIds = {
    -1,  50,  51,  52,  53,  54,  55,  56,  57,  58,  59,  60,  61,
    152, 153, 154, 159, 160, 161, 252, 253, 254, 259, 260, 261,
};

}  // namespace config
