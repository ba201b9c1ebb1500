#pragma once
// The launcher's deployment settings: a scrambled block of counted strings in the settings
// resource (id 64832), decoded into `Settings` and kept process-wide in `AppConfig`, and the
// stored list time stamp from data.dat beside the game client.
//
// Stored block: plain byte i XOR SettingsMask[i mod 512]. Plain block: counted strings, each a
// u16 little-endian count n of UTF-16 units followed by 2n bytes of UTF-16LE text. Six are
// required (1 ignored, 2 base address, 3 shortcut name, 4 shortcut switch, 5 ignored, 6 game
// path); optional ones after them replace the build's news site and link addresses. A reader
// that knows only the six ignores the rest, and a block of only the six reads here too.
//
// Window thread only, except `storedStamp`, which the update worker reads and writes through
// its pointer while a run is active.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace config {

inline constexpr std::uint16_t SettingsResourceId = 64832;

// The scramble table, shared by the launcher and packsmith.
extern const std::array<std::uint8_t, 512> SettingsMask;

// Index of each field in a decoded block (0-based).
enum SettingsField : int {
    IgnoredField = 0,
    BaseAddressField = 1,
    ShortcutNameField = 2,
    ShortcutSwitchField = 3,
    SkippedField = 4,
    GamePathField = 5,
    RequiredFieldCount = 6,
    // Optional, in this order; an empty or absent one keeps the build's value.
    NewsSiteField = 6,  // scheme and host the news paths hang from, e.g. "https://news.host"
    WebsiteField = 7,   // website base; "en/", "pt/", "es/" are appended
    VideoField = 8,     // video channel page
    SocialField = 9,    // social page
    ChatField = 10,     // chat-server invite (also the password-recovery link)
    ListKeyField = 11,  // the update list's public key, "ed25519:..."; empty: lists unsigned
    // The command that starts a Windows game program; empty: none set.
    GameRunnerField = 12,
    FieldCount = 13,
};

struct LinkAddresses {
    QString website;  // ends with "/"; the language path follows
    QString video;
    QString social;
    QString chat;
};

struct Settings {
    QString baseAddress;
    QString shortcutName;
    QString gamePath;
    std::map<std::int32_t, QString> newsAddresses;
    bool noShortcut = false;
    std::int64_t storedStamp = 0;
    LinkAddresses links;
    // The publisher's public key that update lists must be signed with; empty: none.
    QString listKey;
    // The command that starts a Windows game program, split as a desktop entry's Exec line
    // (the game's path follows as its last word); empty: the environment's or Wine.
    QString gameRunner;
};

extern Settings AppConfig;

// A read position in a plain block.
struct BlockCursor {
    const char* position;
    const char* end;
};

// The counted string at the cursor; moves the cursor past it (2 + 2n bytes). Throws
// ConfigError when the count or the text runs past the end; the cursor then stays.
QString ReadCountedString(BlockCursor& cursor);

// Applies SettingsMask to a block in place (scrambles a plain block, unscrambles a stored one).
void ApplySettingsMask(QByteArray& block);

// The stored form of `fields` (at least the six required ones). Throws ConfigError when a field
// is longer than 65,535 UTF-16 units.
QByteArray EncodeSettingsBlock(const std::vector<QString>& fields);
// The fields of a stored block: the six required ones and the well-formed optional ones that
// follow. Nothing when the six do not fit in the block.
std::optional<std::vector<QString>> DecodeSettingsBlock(const QByteArray& stored);

// The build's values of the optional fields (the news site and the link addresses).
QString BuildNewsSite();
LinkAddresses BuildLinkAddresses();

// The settings resource `resourceId` of the resource file, with `initialStamp` as the stored
// stamp; nothing when it is absent or malformed. Shows no box.
std::optional<Settings> ReadSettings(std::uint16_t resourceId, std::int64_t initialStamp = 0);
// ReadSettings(SettingsResourceId). For tools that take their settings from flags when the
// program carries none.
std::optional<Settings> ReadOwnSettings();

// Fills AppConfig from the settings resource, then reads data.dat. False when the resource is
// absent or malformed (after the box "No settings. Please use Packsmith.exe") or data.dat
// exists but cannot be read.
bool LoadConfiguration();

// A file in the game client's folder: the launcher's folder, then the folder part of
// AppConfig.gamePath, then `fileName` (data.dat, ULang.dat).
QString ClientFolderFile(const QString& fileName);

}  // namespace config
