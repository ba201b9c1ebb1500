/*
 * Checks how launcher settings are read from a scrambled block in a program's resources, and how
 * they are loaded together with the stamp in data.dat. The fixture writes a small program file
 * with that block, points the process-wide resource path at it and records dialogs instead of
 * showing them. ReadSettings and ReadOwnSettings return a value or nothing and stay quiet, while
 * LoadConfiguration fills the global AppConfig and reports missing settings in a box. The block
 * format itself, 16-bit counts followed by UTF-16 text, is tested without the fixture.
 */
#include "config/settings.h"
#include "config/errors.h"
#include "config_test_support.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using config::Settings;
using config_test::DataResource;
using config_test::PlainBlock;
using config_test::Scramble;

const QString Base = QStringLiteral("https://update.example/files/");

// Gives the six required fields in block order. The tests read back index 1 as base address, 2 as
// shortcut name, 3 as the shortcut switch and 5 as game path; the texts at 0 and 4 are fillers
// that show up in no checked setting.
QStringList Fields(const QString& shortcutSwitch,
                   const QString& gamePath = QStringLiteral("game/client.bin")) {
    return {QStringLiteral("anything"), Base,    QStringLiteral("Brelmar"), shortcutSwitch,
            QStringLiteral("ignored"),  gamePath};
}

class SettingsTest : public ::testing::Test {
protected:
    // The path is set before the file exists; a test has to write the program before it reads
    // settings.
    void SetUp() override { platform::SetResourceFilePath(programPath()); }
    // Runs before dir_ is destroyed, so the process-wide path doesn't outlive the folder it points
    // into.
    void TearDown() override { platform::SetResourceFilePath(QString()); }

    QString programPath() const { return dir_.filePath(QStringLiteral("launcher")); }
    void WriteStored(const QByteArray& stored) {
        // The second resource makes sure that settings are found by their id and not just as the
        // sole entry.
        config_test::WriteProgram(programPath(), {DataResource(config::SettingsResourceId, stored),
                                                  DataResource(1, "a pack beside it")});
    }
    void WritePlain(const QStringList& fields, const QByteArray& tail = {}) {
        // The tail joins the plain bytes before scrambling, so the reader meets it as a
        // continuation of the fields, not as noise after the block.
        WriteStored(Scramble(PlainBlock(fields) + tail));
    }
    // Expects exactly one box, so a test that triggers several failures must clear the recorder in
    // between.
    void ExpectNoSettingsBox() {
        const auto requests = dialogs_.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].text, QStringLiteral("No settings. Please use Packsmith.exe"));
        EXPECT_EQ(requests[0].caption, QStringLiteral("Error"));
        EXPECT_EQ(requests[0].icon, platform::DialogIcon::Error);
        EXPECT_EQ(requests[0].buttons, platform::DialogButtons::Ok);
    }

    // Order matters: scoped_ takes dialogs_ by reference, so the recorder is declared first and
    // destroyed last.
    QTemporaryDir dir_;
    platform::DialogRecorder dialogs_;
    platform::ScopedDialogService scoped_{dialogs_};
};

TEST_F(SettingsTest, ShortcutSwitchIsOffOnlyForTheTextZero) {
    // The comparison is with the exact text, not with a number: \"00\" and \" 0\" would both parse
    // as zero, yet they turn noShortcut on, as does an empty field.
    const struct {
        const char* name;
        QString field;
        bool noShortcut;
    } rows[] = {{"zero", QStringLiteral("0"), false},
                {"one", QStringLiteral("1"), true},
                {"double zero", QStringLiteral("00"), true},
                {"empty", QString(), true},
                {"space zero", QStringLiteral(" 0"), true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WritePlain(Fields(row.field));
        const std::optional<Settings> read = config::ReadSettings(config::SettingsResourceId, 42);
        ASSERT_TRUE(read);
        const Settings& settings = *read;
        EXPECT_EQ(settings.noShortcut, row.noShortcut);
        EXPECT_EQ(settings.baseAddress, Base);
        EXPECT_EQ(settings.shortcutName, QStringLiteral("Brelmar"));
        EXPECT_EQ(settings.gamePath, QStringLiteral("game/client.bin"));
        // The second argument of ReadSettings comes back unchanged as the stored stamp.
        EXPECT_EQ(settings.storedStamp, 42);
    }
    EXPECT_TRUE(dialogs_.requests().empty());
}

TEST_F(SettingsTest, SixEmptyStringsLoadAsEmptySettings) {
    // Twelve zero bytes are six 16-bit counts of 0, the shortest block that still has all required
    // fields.
    WriteStored(Scramble(QByteArray(12, '\0')));
    const std::optional<Settings> read = config::ReadSettings(config::SettingsResourceId);
    ASSERT_TRUE(read);
    const Settings& settings = *read;
    EXPECT_TRUE(settings.baseAddress.isEmpty());
    EXPECT_TRUE(settings.shortcutName.isEmpty());
    EXPECT_TRUE(settings.gamePath.isEmpty());
    // An empty switch is not the text \"0\", so the shortcut is off even in an otherwise empty
    // record.
    EXPECT_TRUE(settings.noShortcut);
    ASSERT_EQ(settings.newsAddresses.size(), 3u);
    const QString site = config::BuildNewsSite();
    // The keys 0, 100 and 200 pick the English, Portuguese and Spanish pages below one news site.
    EXPECT_EQ(settings.newsAddresses.at(0), site + QStringLiteral("/_webview/en/"));
    EXPECT_EQ(settings.newsAddresses.at(100), site + QStringLiteral("/_webview/pt/"));
    EXPECT_EQ(settings.newsAddresses.at(200), site + QStringLiteral("/_webview/es/"));
    EXPECT_TRUE(site.startsWith(QLatin1String("https://")));
}

TEST_F(SettingsTest, BlockLongerThan512BytesUsesTheTableAgainFromItsStart) {
    // Field 1 of 300 units pushes the base address and everything after it past byte 512.
    QStringList fields = Fields(QStringLiteral("0"));
    // The count takes 2 bytes and the text 600, so the base address begins at byte 602, 90 bytes
    // past the point where the table starts over.
    fields[0] = QString(300, QLatin1Char('x'));
    // The letters outside ASCII show that whole 16-bit units are kept, here in a text that also
    // lies behind byte 512.
    fields[5] = QStringLiteral("bin/") + QString(200, QChar(0x00E9)) + QStringLiteral(".exe");
    WritePlain(fields);
    const std::optional<Settings> read = config::ReadSettings(config::SettingsResourceId);
    ASSERT_TRUE(read);
    const Settings& settings = *read;
    EXPECT_EQ(settings.baseAddress, Base);
    EXPECT_EQ(settings.gamePath, fields[5]);
    EXPECT_FALSE(settings.noShortcut);
}

TEST_F(SettingsTest, MalformedOrAbsentBlockFailsWithTheNoSettingsBox) {
    const QByteArray six = PlainBlock(Fields(QStringLiteral("0")));
    const struct {
        const char* name;
        std::optional<QByteArray> plain;  // nothing: no settings resource at all
    } rows[] = {
        {"absent resource", std::nullopt},
        {"empty resource", QByteArray()},
        {"too short for six counts", QByteArray(10, '\0')},
        {"sixth count runs past the end", six.left(six.size() - 2)},
        {"count of 65535 in a short block", QByteArray("\xff\xff", 2) + QByteArray(40, '\0')},
        {"odd byte inside the last text", six.left(six.size() - 1)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dialogs_.clear();
        if (row.plain) {
            WriteStored(Scramble(*row.plain));
        } else {
            config_test::WriteProgram(programPath(), {DataResource(1, "only a pack")});
        }
        EXPECT_FALSE(config::LoadConfiguration());
        ExpectNoSettingsBox();
        // Clearing here separates the box of LoadConfiguration from the two readers below, which
        // must fail without one.
        dialogs_.clear();
        EXPECT_FALSE(config::ReadSettings(config::SettingsResourceId));
        EXPECT_FALSE(config::ReadOwnSettings());
        EXPECT_TRUE(dialogs_.requests().empty());
    }
}

TEST_F(SettingsTest, OptionalFieldsReplaceTheBuildsAddresses) {
    const config::LinkAddresses build = config::BuildLinkAddresses();
    struct Row {
        const char* name;
        QStringList optional;
        QByteArray tail;  // raw bytes after the fields
        QString news;
        config::LinkAddresses links;
    };
    // Optional fields follow the six required ones in the order news, website, video, social,
    // chat. A missing, empty or unusable one leaves the build's address in place, field by field,
    // so a later field still counts after empty ones. The broken tail announces 64 units but has 2
    // bytes; the fields before it stay valid.
    const Row rows[] = {
        {"none", {}, {}, config::BuildNewsSite(), build},
        {"all",
         {QStringLiteral("http://127.0.0.1:8080"), QStringLiteral("https://site.example/"),
          QStringLiteral("https://video.example/c"), QStringLiteral("https://social.example/p"),
          QStringLiteral("https://chat.example/i")},
         {},
         QStringLiteral("http://127.0.0.1:8080"),
         {QStringLiteral("https://site.example/"), QStringLiteral("https://video.example/c"),
          QStringLiteral("https://social.example/p"), QStringLiteral("https://chat.example/i")}},
        {"empty ones keep the build's",
         {QString(), QString(), QString(), QString(), QStringLiteral("https://chat.example/i")},
         {},
         config::BuildNewsSite(),
         {build.website, build.video, build.social, QStringLiteral("https://chat.example/i")}},
        {"a broken tail is ignored",
         {QStringLiteral("https://news.example")},
         QByteArray("\x40\x00"
                    "ab",
                    4),
         QStringLiteral("https://news.example"),
         build},
        {"stray text is no address",
         {QStringLiteral("garbage")},
         {},
         config::BuildNewsSite(),
         build},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WritePlain(Fields(QStringLiteral("0")) + row.optional, row.tail);
        const std::optional<Settings> read = config::ReadSettings(config::SettingsResourceId);
        ASSERT_TRUE(read);
        const Settings& settings = *read;
        // Reading through ReadOwnSettings must give the same result as naming the resource id.
        EXPECT_EQ(config::ReadOwnSettings()->links.chat, row.links.chat);
        EXPECT_EQ(settings.baseAddress, Base);
        EXPECT_EQ(settings.newsAddresses.at(100), row.news + QStringLiteral("/_webview/pt/"));
        EXPECT_EQ(settings.links.website, row.links.website);
        EXPECT_EQ(settings.links.video, row.links.video);
        EXPECT_EQ(settings.links.social, row.links.social);
        EXPECT_EQ(settings.links.chat, row.links.chat);
    }
    EXPECT_TRUE(dialogs_.requests().empty());
}

TEST(ReadCountedString, AdvancesPastTheStringAndNeverPastTheEnd) {
    // The first string takes 2 + 4 bytes and the empty one 2, hence the positions 6 and 8. The
    // last count asks for 3 units, or 6 bytes, with a single byte left.
    const QByteArray block =
        PlainBlock({QStringLiteral("ab"), QString()}) + QByteArray("\x03\x00z", 3);
    config::BlockCursor cursor{block.constData(), block.constData() + block.size()};
    EXPECT_EQ(config::ReadCountedString(cursor), QStringLiteral("ab"));
    EXPECT_EQ(cursor.position, block.constData() + 6);
    EXPECT_EQ(config::ReadCountedString(cursor), QString());
    EXPECT_EQ(cursor.position, block.constData() + 8);
    EXPECT_THROW(config::ReadCountedString(cursor), config::ConfigError);
    // A failed read leaves the cursor before the count, so a caller can tell where the good part
    // ended.
    EXPECT_EQ(cursor.position, block.constData() + 8);
}

TEST(SettingsBlock, EncodeMatchesTheFormatAndDecodesBack) {
    const QStringList fields = Fields(QStringLiteral("1")) << QStringLiteral("https://n.example");
    const std::vector<QString> list(fields.begin(), fields.end());
    // Scramble and PlainBlock from the test support serve as the reference, so encoder and decoder
    // can't agree on a shared mistake.
    EXPECT_EQ(config::EncodeSettingsBlock(list), Scramble(PlainBlock(fields)));
    EXPECT_EQ(config::DecodeSettingsBlock(config::EncodeSettingsBlock(list)), list);
    // A 16-bit count ends at 65535, so 70000 units must be refused rather than cut or wrapped.
    EXPECT_THROW(config::EncodeSettingsBlock({QString(70000, QLatin1Char('a'))}),
                 config::ConfigError);
}

// Reuses the whole fixture under a suite name of its own.
class LoadConfigurationTest : public SettingsTest {};

TEST_F(LoadConfigurationTest, ReadsTheStoredStampFromDataDat) {
    const struct {
        const char* name;
        QString gamePath;
        QString dataFile;  // relative to the launcher's folder
        std::optional<QByteArray> content;
        // Expected value of up to 8 little-endian bytes: a shorter file is filled up with zeros,
        // so 01 02 03 gives 0x030201, and bytes after the eighth are ignored. The value is signed,
        // so eight 0xff bytes give -1.
        std::int64_t stamp;
    } rows[] = {
        {"absent", QStringLiteral("game/client.bin"), QStringLiteral("game/data.dat"), std::nullopt,
         0},
        {"empty", QStringLiteral("game/client.bin"), QStringLiteral("game/data.dat"), QByteArray(),
         0},
        {"three bytes", QStringLiteral("game/client.bin"), QStringLiteral("game/data.dat"),
         QByteArray("\x01\x02\x03", 3), 0x030201},
        {"twelve bytes", QStringLiteral("game/client.bin"), QStringLiteral("game/data.dat"),
         QByteArray("\x10\x32\x54\x76\x98\xba\xdc\x0e\xff\xff\xff\xff", 12), 0x0edcba9876543210},
        {"negative", QStringLiteral("game/client.bin"), QStringLiteral("game/data.dat"),
         QByteArray(8, '\xff'), -1},
        {"backslash folder", QStringLiteral("game\\bin\\client.exe"),
         QStringLiteral("game/bin/data.dat"), QByteArray("\x07", 1), 7},
        {"no folder part", QStringLiteral("client.exe"), QStringLiteral("data.dat"),
         QByteArray("\x09", 1), 9},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the last row's data.dat and launcher too. The folder has to be made again before
        // WritePlain can write into it.
        QDir(dir_.path()).removeRecursively();
        QDir().mkpath(dir_.filePath(QStringLiteral("game/bin")));
        WritePlain(Fields(QStringLiteral("0"), row.gamePath));
        if (row.content) {
            config_test::WriteAll(dir_.filePath(row.dataFile), *row.content);
        }
        // Stale values that no row expects: if loading merged into the old record, the map would
        // have a fourth entry or the stamp would stay 99.
        config::AppConfig.newsAddresses[5] = QStringLiteral("left over");
        config::AppConfig.storedStamp = 99;
        ASSERT_TRUE(config::LoadConfiguration());
        EXPECT_EQ(config::AppConfig.storedStamp, row.stamp);
        EXPECT_EQ(config::AppConfig.gamePath, row.gamePath);
        // The whole record is replaced, the news map included.
        EXPECT_EQ(config::AppConfig.newsAddresses.size(), 3u);
        // Native paths are compared because a game path may use backslashes: game\\bin\\client.exe
        // must lead to data.dat in game/bin.
        EXPECT_EQ(platform::NativePath(config::ClientFolderFile(QStringLiteral("data.dat"))),
                  platform::NativePath(dir_.filePath(row.dataFile)));
    }
}

TEST_F(LoadConfigurationTest, FailsWithoutSettings) {
    config_test::WriteProgram(programPath(), {});
    EXPECT_FALSE(config::LoadConfiguration());
    ExpectNoSettingsBox();
}

TEST_F(LoadConfigurationTest, FailsSilentlyWhenDataDatCannotBeRead) {
    // Root passes permission checks, so the file below would be readable and the load would
    // succeed.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads any file";
    }
    WritePlain(Fields(QStringLiteral("0"), QStringLiteral("client.exe")));
    const QString data = dir_.filePath(QStringLiteral("data.dat"));
    config_test::WriteAll(data, QByteArray(8, '\1'));
    QFile::setPermissions(data, QFileDevice::Permissions());
    EXPECT_FALSE(config::LoadConfiguration());
    // The settings were fine, so the box about missing settings would mislead; the return value
    // alone reports this failure.
    EXPECT_TRUE(dialogs_.requests().empty());
}

}  // namespace
