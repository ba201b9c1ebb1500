// ULang.dat, the status suffix kept across a switch, and the switch pictures.

#include "ui/languages.h"
#include "support/qt_printers.h"
#include "ui/errors.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(LanguageFile, ReadsOneLineHoldingAnInteger) {
    struct Row {
        const char* name;
        // The literals are split because an escape would swallow the digits after it: "\xBF100"
        // reads as one hex escape and "\00" as one octal escape. The UTF-16 row passes its length,
        // 8, because a QByteArray made from a bare literal ends at the first zero byte.
        QByteArray content;
        // std::nullopt where the content is not exactly one line with an integer. 300 is still
        // read, so a caller has to cope with an id that has no language.
        std::optional<int> id;
    } const rows[] = {
        {"Portuguese with CR LF", "100\r\n", 100},
        {"no line end", "200", 200},
        {"LF only", "0\n", 0},
        {"UTF-8 mark",
         "\xEF\xBB\xBF"
         "100\r\n",
         100},
        {"UTF-16 mark",
         QByteArray("\xFF\xFE"
                    "2\0"
                    "0\0"
                    "0\0",
                    8),
         200},
        {"not checked against the languages", "300\r\n", 300},
        {"two lines", "100\r\n200\r\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"an empty line", "\r\n", std::nullopt},
        {"not a number", "pt\r\n", std::nullopt},
        {"number and text", "100x\r\n", std::nullopt},
    };
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ULang.dat"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile file(path);
        // The rows share one path, so each starts from an emptied file: the tail of "100\r\n"
        // would turn "200" into "200\r\n" and hide the missing line end.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(row.content);
        // QFile buffers its writes; closing puts the bytes on disk before the reader opens the
        // same path.
        file.close();
        EXPECT_EQ(ui::ReadLanguageFile(path), row.id);
    }
    // A missing file gives the same answer as unusable content, not an exception.
    EXPECT_EQ(ui::ReadLanguageFile(folder.filePath(QStringLiteral("missing"))), std::nullopt);
}

TEST(LanguageFile, WritesTheIdAndCrLf) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ULang.dat"));
    ui::WriteLanguageFile(path, 100);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("\x31\x30\x30\x0D\x0A"));
    EXPECT_EQ(ui::ReadLanguageFile(path), 100);
}

TEST(LanguageFile, AFolderThatCannotBeWrittenThrows) {
    QTemporaryDir folder;
    // The parent folders do not exist, so opening fails whatever rights the user running the test
    // has.
    const QString path = folder.filePath(QStringLiteral("no/such/folder/ULang.dat"));
    try {
        ui::WriteLanguageFile(path, 0);
        FAIL() << "no error";
    } catch (const ui::WindowError& error) {
        EXPECT_TRUE(error.message().contains(path)) << error.message().toStdString();
    }
}

TEST(StatusSuffix, IsWhatFollowsThePrefixOfANegativeTag) {
    const engine::TextList english(engine::LanguageTexts(engine::LanguageEnglish));
    // With tag -4 the prefix "Downloading " comes off and the file name remains. The positive tag
    // and 0 below leave no suffix.
    EXPECT_EQ(ui::StatusSuffix(QStringLiteral("Downloading Data\\a.bin"), -4, english),
              QStringLiteral("Data\\a.bin"));
    EXPECT_EQ(ui::StatusSuffix(QStringLiteral("Checking files, please wait..."), 1, english),
              QString());
    EXPECT_EQ(ui::StatusSuffix(QStringLiteral("x"), 0, english), QString());
}

TEST(InLanguage, RendersAnotherLanguagesStatusInTheCurrentOne) {
    struct Row {
        const char* name;
        QString text;
        int tag;
        // The language to render into; the text's own language is not passed. A text that does not
        // fit its tag comes back unchanged.
        int langId;
        QString expected;
    } const rows[] = {
        {"prefix and file name", QStringLiteral("Downloading Data\\a.bin"), -4, 200,
         QStringLiteral("Descargando Data\\a.bin")},
        {"whole text", QStringLiteral("Checking files, please wait..."), 1, 100,
         QStringLiteral("Verificando arquivos, aguarde...")},
        {"already current", QStringLiteral("Descargando x"), -4, 200,
         QStringLiteral("Descargando x")},
        {"empty status stays empty", QString(), 8, 100, QString()},
        {"unmanaged", QStringLiteral("Downloading x"), 0, 200, QStringLiteral("Downloading x")},
        {"another text", QStringLiteral("something else"), 3, 200,
         QStringLiteral("something else")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ui::InLanguage(row.text, row.tag, row.langId), row.expected);
    }
}

TEST(SwitchPictures, OneSelectedPicturePerLanguage) {
    using Ids = std::array<std::int32_t, 3>;
    // Each position has a plain picture and, one higher, a selected one: 50/51, 55/56, 57/58. For
    // 100 only the middle one moves up, from 55 to 56.
    EXPECT_EQ(ui::SwitchPictures(0), (Ids{51, 55, 57}));
    EXPECT_EQ(ui::SwitchPictures(100), (Ids{50, 56, 57}));
    EXPECT_EQ(ui::SwitchPictures(200), (Ids{50, 55, 58}));
    EXPECT_EQ(ui::SwitchPictures(300), std::nullopt);
    // Ids are matched exactly: 1 is neither an index nor rounded to a language.
    EXPECT_EQ(ui::SwitchPictures(1), std::nullopt);
}

}  // namespace
