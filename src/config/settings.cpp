/*
 * Turns the scrambled settings block into a Settings value, and lists of fields back into such a
 * block. On the way in, ReadSettings fetches the resource, DecodeSettingsBlock unmasks it and
 * splits it into fields, and Fill assigns them by index, falling back to the build's addresses
 * where optional ones are missing. LoadConfiguration puts the result into the shared AppConfig and
 * then adds the stamp from data.dat. ClientFolderFile depends on AppConfig.gamePath, so it gives
 * the client's folder only after that assignment.
 */
#include "config/settings.h"

#include "config/errors.h"
#include "config/resource_container.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/resources.h"

#include <exception>

namespace config {

namespace {

constexpr std::array<std::uint8_t, 512> MakeMask() {
    // A fixed xorshift sequence: the same table in every build of the launcher and the tool.
    std::array<std::uint8_t, 512> mask{};
    // The seed must not be zero, or the sequence would stay at zero. Changing it or the shifts
    // below makes blocks that are already stored unreadable.
    std::uint32_t state = 0x6272656Cu;
    for (std::uint8_t& byte : mask) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return mask;
}

bool IsWebAddress(const QString& text) {
    return text.startsWith(QLatin1String("https://")) || text.startsWith(QLatin1String("http://"));
}

// An optional field overrides the build's value only when it holds a web address, so stray
// bytes that a writer of only the six fields leaves behind them cannot turn into an address.
QString Override(const std::vector<QString>& fields, int index, const QString& buildValue) {
    // The index is tested first because a decoded block may hold only the six required fields.
    if (index < static_cast<int>(fields.size()) && IsWebAddress(fields[index])) {
        return fields[index];
    }
    return buildValue;
}

}  // namespace

// Computed as a constant expression, so it is ready before any initializer that runs at program
// start.
const std::array<std::uint8_t, 512> SettingsMask = MakeMask();

Settings AppConfig;

QString ReadCountedString(BlockCursor& cursor) {
    if (cursor.end - cursor.position < 2) {
        throw ConfigError(QStringLiteral("Settings block ends inside a count"));
    }
    const auto* p = reinterpret_cast<const unsigned char*>(cursor.position);
    const qsizetype count = p[0] | (p[1] << 8);
    // Halves what remains instead of doubling the count. With 5 bytes left after a count of 3, 5 /
    // 2 = 2 is less than 3, and the text is refused.
    if ((cursor.end - cursor.position - 2) / 2 < count) {
        throw ConfigError(QStringLiteral("Settings block ends inside a text"));
    }
    QString text(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i) {
        // Built byte by byte, so neither the machine's byte order nor the alignment of the block
        // matters.
        text[i] = QChar(static_cast<char16_t>(p[2 + 2 * i] | (p[3 + 2 * i] << 8)));
    }
    // Moved only after both checks have passed, which leaves the cursor in place on a throw.
    cursor.position += 2 + 2 * count;
    return text;
}

void ApplySettingsMask(QByteArray& block) {
    for (qsizetype i = 0; i < block.size(); ++i) {
        // XOR undoes itself, so one function serves both directions. The mask repeats every 512
        // bytes (byte 513 uses entry 1) and counts from the block's start, so a block must be
        // passed whole and not in pieces.
        block[i] = static_cast<char>(block[i] ^ SettingsMask[static_cast<std::size_t>(i) & 0x1FF]);
    }
}

QByteArray EncodeSettingsBlock(const std::vector<QString>& fields) {
    QByteArray block;
    for (const QString& field : fields) {
        // The count is stored in two bytes; a longer text would lose its upper bits there. Before
        // masking, "Hi" becomes 02 00 48 00 69 00.
        if (field.size() > 0xFFFF) {
            throw ConfigError(QStringLiteral("A settings text is longer than 65535 characters"));
        }
        block.append(static_cast<char>(field.size() & 0xFF));
        block.append(static_cast<char>(field.size() >> 8));
        for (const QChar unit : field) {
            block.append(static_cast<char>(unit.unicode() & 0xFF));
            block.append(static_cast<char>(unit.unicode() >> 8));
        }
    }
    ApplySettingsMask(block);
    return block;
}

std::optional<std::vector<QString>> DecodeSettingsBlock(const QByteArray& stored) {
    QByteArray block = stored;
    ApplySettingsMask(block);
    // Taken after unmasking, because the first write to the copied array can move it to a new
    // buffer.
    BlockCursor cursor{block.constData(), block.constData() + block.size()};
    std::vector<QString> fields;
    try {
        for (int i = 0; i < RequiredFieldCount; ++i) {
            fields.push_back(ReadCountedString(cursor));
        }
    } catch (const ConfigError&) {
        // The required fields come all together or not at all, which lets Fill index them without
        // a check.
        return std::nullopt;
    }
    // Optional fields: as many well-formed ones as follow; a broken tail is ignored.
    while (cursor.position < cursor.end && fields.size() < FieldCount) {
        try {
            fields.push_back(ReadCountedString(cursor));
        } catch (const ConfigError&) {
            // The failed read did not move the cursor, so trying again would loop forever.
            break;
        }
    }
    return fields;
}

QString BuildNewsSite() {
    return QStringLiteral("https://" BRELMAR_NEWS_HOST);
}

LinkAddresses BuildLinkAddresses() {
    // Filled by position with members of one type: a swapped pair would still compile.
    return LinkAddresses{
        QStringLiteral(BRELMAR_WEBSITE_ADDRESS), QStringLiteral(BRELMAR_VIDEO_ADDRESS),
        QStringLiteral(BRELMAR_SOCIAL_ADDRESS), QStringLiteral(BRELMAR_CHAT_ADDRESS)};
}

namespace {

// The fields of the settings resource `resourceId`, or nothing when it is absent or malformed.
std::optional<std::vector<QString>> ReadSettingsFields(std::uint16_t resourceId) {
    const ResourceLookup lookup = LookUpResource(ResourceType::Data, ResourceKey::Id(resourceId));
    // Absent and unreadable resources are not told apart from here on.
    if (lookup.status != ResourceLookup::Status::Found) {
        return std::nullopt;
    }
    return DecodeSettingsBlock(lookup.data);
}

// Needs at least the six required fields, as DecodeSettingsBlock delivers them.
void Fill(Settings& settings, const std::vector<QString>& fields) {
    settings.baseAddress = fields[BaseAddressField];
    settings.shortcutName = fields[ShortcutNameField];
    // Only the exact text "0" leaves the shortcut on; anything else, an empty text included, turns
    // it off.
    settings.noShortcut = fields[ShortcutSwitchField] != QLatin1String("0");
    settings.gamePath = fields[GamePathField];

    const QString newsSite = Override(fields, NewsSiteField, BuildNewsSite());
    settings.newsAddresses[0] = newsSite + QStringLiteral("/_webview/en/");
    settings.newsAddresses[100] = newsSite + QStringLiteral("/_webview/pt/");
    settings.newsAddresses[200] = newsSite + QStringLiteral("/_webview/es/");

    const LinkAddresses build = BuildLinkAddresses();
    settings.links.website = Override(fields, WebsiteField, build.website);
    settings.links.video = Override(fields, VideoField, build.video);
    settings.links.social = Override(fields, SocialField, build.social);
    settings.links.chat = Override(fields, ChatField, build.chat);
    // Only a text of the key's form: stray bytes after the six fields do not make a key. The
    // engine reads the key itself and refuses every list when it is malformed.
    if (ListKeyField < static_cast<int>(fields.size()) &&
        fields[ListKeyField].startsWith(QLatin1String("ed25519:"))) {
        settings.listKey = fields[ListKeyField];
    }
    if (GameRunnerField < static_cast<int>(fields.size())) {
        // A field of blanks alone trims to an empty text, which counts as no command set.
        settings.gameRunner = fields[GameRunnerField].trimmed();
    }
}

}  // namespace

std::optional<Settings> ReadSettings(std::uint16_t resourceId, std::int64_t initialStamp) {
    const std::optional<std::vector<QString>> fields = ReadSettingsFields(resourceId);
    if (!fields) {
        return std::nullopt;
    }
    Settings settings;
    settings.storedStamp = initialStamp;
    Fill(settings, *fields);
    return settings;
}

std::optional<Settings> ReadOwnSettings() {
    return ReadSettings(SettingsResourceId);
}

QString ClientFolderFile(const QString& fileName) {
    QString path = platform::FolderOf(platform::ResourceFilePath()) + QLatin1Char('/');
    const QString gameFolder = platform::FolderOf(AppConfig.gamePath);
    // Without a folder part nothing is added, which avoids a doubled slash.
    if (!gameFolder.isEmpty()) {
        path += gameFolder + QLatin1Char('/');
    }
    return path + fileName;
}

bool LoadConfiguration() {
    try {
        std::optional<Settings> settings = ReadOwnSettings();
        if (!settings) {
            platform::ShowBox(QStringLiteral("No settings. Please use Packsmith.exe"),
                              QStringLiteral("Error"), platform::DialogIcon::Error);
            return false;
        }
        // Must come before ClientFolderFile, which reads gamePath from AppConfig. The settings
        // stay in place even when reading data.dat then fails and the answer is false.
        AppConfig = std::move(*settings);
        const QString path = ClientFolderFile(QStringLiteral("data.dat"));
        // A missing data.dat is normal and leaves the stamp at 0, the default of ReadSettings.
        if (!platform::FileExists(path)) {
            return true;
        }
        const std::optional<QByteArray> bytes = platform::ReadFileBytes(path, 8);
        if (!bytes) {
            return false;
        }
        std::uint64_t stamp = 0;
        // Little-endian, lowest byte first; bytes missing from a short file count as zero. A file
        // of just E8 03 gives 1000.
        for (qsizetype i = 0; i < bytes->size() && i < 8; ++i) {
            stamp |= static_cast<std::uint64_t>(static_cast<unsigned char>((*bytes)[i])) << (8 * i);
        }
        AppConfig.storedStamp = static_cast<std::int64_t>(stamp);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace config
