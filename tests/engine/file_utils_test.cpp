/*
 * Pins down the engine's helpers for list entries: parsing hashes, ordering files by name and
 * time, splitting and joining paths, hashing files on disk, and converting text between UTF-8 and
 * QString under a length limit. Most tests walk a table of rows, and a SCOPED_TRACE in the loop
 * names the row that failed. Tests that touch the disk work in a temporary folder of their own.
 * Where a failure or an overlong text must be handed to the caller instead of shown, a recording
 * dialog service is installed first and must still be empty afterwards.
 */
#include "engine/errors.h"
#include "engine/list/entry_path.h"
#include "engine/list/file_entry.h"
#include "engine/report/run_observer.h"
#include "platform/dialogs.h"
#include "support/in_locale.h"
#include "support/qt_printers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include <cerrno>

using engine::Digest;
using engine::File;

namespace {

const char* const Ascending = "00112233445566778899aabbccddeeff";
// The same value as Ascending, byte by byte. All sixteen bytes differ, so a byte stored in the
// wrong place breaks the comparison.
const Digest AscendingDigest{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// One text with two verdicts, because ParseHash and the File constructor do not accept the same
// lengths.
struct HashCase {
    const char* name;
    std::string text;
    bool parseHashAccepts;
    bool constructorAccepts;
};

TEST(Digest, ReadsPairsHighHalfFirstInEitherCase) {
    for (const char* text : {Ascending, "00112233445566778899AABBCCDDEEFF"}) {
        SCOPED_TRACE(text);
        File a;
        engine::ParseHash(a, text);
        EXPECT_EQ(a.hash, AscendingDigest);
        EXPECT_EQ(File(false, false, "x", text, 1, 0).hash, AscendingDigest);
    }
}

// ParseHash wants exactly 32 hex digits. The constructor wants 32 hex digits at the front and
// tolerates whatever follows, so 32 digits plus "zz" pass there and fail in ParseHash. Both refuse
// 31 digits, an empty text, and a blank, sign or "g" within the first 32 characters.
TEST(Digest, LengthAndCharacterRules) {
    const HashCase cases[] = {
        {"32 digits", Ascending, true, true},
        {"31 digits", std::string(Ascending).substr(0, 31), false, false},
        {"33 digits", std::string(Ascending) + "0", false, true},
        {"33 with junk after", std::string(Ascending) + "zz", false, true},
        {"empty", "", false, false},
        {"g among the 32", "0011223344556677889g" + std::string(12, '0'), false, false},
        {"g first", "g" + std::string(31, '0'), false, false},
        {"blank inside", "00112233 4556677889900aabbccddeef", false, false},
        {"sign", "-0112233445566778899aabbccddeeff", false, false},
    };
    for (const HashCase& row : cases) {
        SCOPED_TRACE(row.name);
        File entry;
        // The message repeats the refused text in full; for the empty text only the prefix is
        // left.
        const QString expected =
            QStringLiteral("Invalid hash: ") + QString::fromStdString(row.text);
        if (row.parseHashAccepts) {
            EXPECT_NO_THROW(engine::ParseHash(entry, row.text));
        } else {
            // Caught by hand instead of with EXPECT_THROW because the message is compared too. If
            // nothing is thrown, ADD_FAILURE records it and the loop goes on to the next row.
            try {
                engine::ParseHash(entry, row.text);
                ADD_FAILURE() << "accepted";
            } catch (const engine::EngineError& e) {
                EXPECT_EQ(e.message(), expected);
            }
        }
        if (row.constructorAccepts) {
            EXPECT_NO_THROW(File(true, false, "p", row.text, 1, 2));
        } else {
            EXPECT_THROW(File(true, false, "p", row.text, 1, 2), engine::EngineError);
        }
    }
}

TEST(File, DefaultIsTheEndMarker) {
    const File f;
    EXPECT_FALSE(f.critical);
    EXPECT_FALSE(f.once);
    EXPECT_TRUE(f.path.isEmpty());
    EXPECT_EQ(f.hash, Digest{});
    EXPECT_EQ(f.size, 0);
    EXPECT_EQ(f.timestamp, 0);
    // Equality with the marker means that an entry left at its defaults reads as the end of a
    // list, not as a file.
    EXPECT_EQ(f, engine::endMarker);
}

TEST(Orderings, NamesIgnoreCaseAndEmptyComesFirst) {
    auto named = [](const char* path) {
        File f;
        f.path = QString::fromUtf8(path);
        return f;
    };
    // Neither name is less than the other, which is how a strict ordering says that two names are
    // the same.
    EXPECT_FALSE(engine::FileNameLess(named("Data\\File.bin"), named("data\\file.BIN")));
    EXPECT_FALSE(engine::FileNameLess(named("data\\file.BIN"), named("Data\\File.bin")));
    EXPECT_TRUE(engine::FileNameLess(named(""), named("a")));
    EXPECT_FALSE(engine::FileNameLess(named("a"), named("")));
    EXPECT_FALSE(engine::FileNameLess(named(""), named("")));
    // Comparing raw characters would fail here: "B" (0x42) comes before "a" (0x61). Only after
    // folding does "alpha" precede "beta".
    EXPECT_TRUE(engine::FileNameLess(named("alpha"), named("Beta")));
    EXPECT_TRUE(engine::FileNameLess(named("Alpha"), named("beta")));

    File older, newer;
    // A negative stamp shows that the comparison is signed; read as unsigned, -5 would be a huge
    // number and sort last.
    older.timestamp = -5;
    newer.timestamp = 3;
    EXPECT_TRUE(engine::FileStampLess(older, newer));
    EXPECT_FALSE(engine::FileStampLess(newer, older));
    EXPECT_FALSE(engine::FileStampLess(newer, newer));
}

// One case fold in every locale: Turkish, where "I" and "i" are not one letter's cases, orders
// and matches names as English does.
TEST(Orderings, OneCaseFoldInEveryLocale) {
    struct Row {
        const char* a;
        const char* b;
        int order;  // -1: a before b, 0: one name, 1: b before a
    };
    // The rows fix the direction of the fold as well as its result. For "a_b" and "AB", "_" (0x5F)
    // is below "b" (0x62) but above "B" (0x42), so folding to capitals would reverse the answer.
    // Digits are compared as characters, not numbers: "file2" follows "file10" because "2" is
    // above "1". "STRASSE" becomes "strasse", whose second "s" run meets "ß" (0xDF) and sorts
    // before it; expanding "ß" to "ss" would make the two one name.
    const Row rows[] = {
        {"file.bin", "FILE.BIN", 0},
        {"Data\\Map.bin", "data\\map.BIN", 0},
        {"INDEX", "index", 0},
        {"Região", "REGIÃO", 0},
        {"ÉTÉ", "été", 0},
        {"Ωmega", "ωMEGA", 0},
        {"a1", "A1", 0},
        // Letters fold to their small forms, and then code points decide.
        {"alpha", "Beta", -1},
        {"Zeta", "alpha", 1},
        {"a_b", "AB", -1},
        {"Regiao", "Região", -1},
        {"file2", "file10", 1},
        {"", "a", -1},
        // Simple folding: no letter becomes two, and the dotted capital I and the dotless small i
        // are letters of their own.
        {"STRASSE", "straße", -1},
        {"i", "İ", -1},
        {"i", "ı", -1},
    };
    for (const char* locale : {"tr_TR", "en_US", "pt_BR"}) {
        SCOPED_TRACE(locale);
        testing_support::InLocale(QLocale(QString::fromLatin1(locale)), [&] {
            for (const Row& row : rows) {
                SCOPED_TRACE(std::string(row.a) + " / " + row.b);
                const QString a = QString::fromUtf8(row.a);
                const QString b = QString::fromUtf8(row.b);
                // Two calls recover the three outcomes: order -1 needs true then false, 1 needs
                // false then true, and 0 needs false both times.
                EXPECT_EQ(engine::PathNameLess(a, b), row.order < 0);
                EXPECT_EQ(engine::PathNameLess(b, a), row.order > 0);
            }
        });
    }
}

// Either separator divides a path, and every segment counts, empty ones too.
TEST(EntryPath, SegmentsAndTheLastSeparator) {
    struct Row {
        const char* path;
        QStringList segments;
        qsizetype lastSeparator;
    };
    // There is one segment more than there are separators, so the empty path still gives one empty
    // segment. In "a//b\" the separators stand at 1, 2 and 4: the doubled one gives an empty
    // segment in the middle, the closing one an empty segment at the end, and the last index is 4.
    // With no separator the index is -1.
    const Row rows[] = {
        {"", {""}, -1},
        {"a.bin", {"a.bin"}, -1},
        {"Data\\a.bin", {"Data", "a.bin"}, 4},
        {"Data/Maps\\a.bin", {"Data", "Maps", "a.bin"}, 9},
        {"Data\\Maps/a.bin", {"Data", "Maps", "a.bin"}, 9},
        {"\\x", {"", "x"}, 0},
        {"a//b\\", {"a", "", "b", ""}, 4},
        {"./..", {".", ".."}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const QString path = QString::fromUtf8(row.path);
        QStringList segments;
        // The result is true only because the callback accepted each segment up to the end.
        EXPECT_TRUE(engine::EachSegment(path, [&](QStringView segment) {
            segments << segment.toString();
            return true;
        }));
        EXPECT_EQ(segments, row.segments);
        EXPECT_EQ(engine::LastSeparator(path), row.lastSeparator);
    }
    // The walk ends at the first segment answered false.
    QStringList seen;
    EXPECT_FALSE(engine::EachSegment(QStringLiteral("a/stop\\c"), [&](QStringView segment) {
        seen << segment.toString();
        return segment != QLatin1String("stop");
    }));
    // The refused segment has itself been visited, but "c" after it has not.
    EXPECT_EQ(seen, (QStringList{"a", "stop"}));
}

// A list path in a client folder, and back to the list's spelling for a box.
TEST(EntryPath, InFolderAndShownPathGoBackAndForth) {
    struct Row {
        const char* name;
        QString folder, path, local;
    };
    // The joining "/" appears only when both parts have text: an empty folder adds none in front,
    // and an empty path leaves none behind. Backslashes inside the list's path are kept, which
    // lets ShownPath give back the exact spelling.
    const Row rows[] = {
        {"current folder", "", "Data\\a.bin", "Data\\a.bin"},
        {"in a folder", "/c", "Data\\a.bin", "/c/Data\\a.bin"},
        {"relative folder", "c/d", "x", "c/d/x"},
        {"the folder itself", "/c", "", "/c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(engine::InFolder(row.folder, row.path), row.local);
        EXPECT_EQ(engine::ShownPath(row.folder, row.local), row.path);
    }
    // Where a link leads, outside the folder, the path is shown as it is.
    EXPECT_EQ(engine::ShownPath(QStringLiteral("/c"), QStringLiteral("/cd/x")),
              QStringLiteral("/cd/x"));
    EXPECT_EQ(engine::ShownPath(QStringLiteral("/c"), QStringLiteral("/elsewhere/x")),
              QStringLiteral("/elsewhere/x"));
}

TEST(HashFile, DigestsOfContent) {
    QTemporaryDir dir;
    struct Row {
        const char* name;
        QByteArray content;
        const char* md5;
    };
    // A null md5 means that the expected digest is computed by Qt from the same bytes. The last
    // row holds 2 * 65,536 + 17 = 131,089 bytes, so its final block carries only 17.
    const Row rows[] = {
        {"empty", QByteArray(), "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", QByteArray("abc"), "900150983cd24fb0d6963f7d28e17f72"},
        // Spans several 65,536-byte blocks with a short last one.
        {"three blocks", QByteArray(65536 * 2 + 17, 'x'), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QString::fromLatin1(row.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(row.content);
        // Closing flushes the buffered bytes; without it HashFile could read a file that is still
        // short.
        file.close();
        Digest digest{};
        int openError = 0;
        ASSERT_TRUE(engine::HashFile(path, digest, openError)) << openError;
        const QString expected =
            row.md5 ? QString::fromLatin1(row.md5)
                    : QString::fromLatin1(
                          QCryptographicHash::hash(row.content, QCryptographicHash::Md5).toHex());
        EXPECT_EQ(engine::DigestToHex(digest), expected);
    }
}

TEST(HashFile, BackslashPathsNameTheSameFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("Data/Sub"));
    QFile file(dir.filePath("Data/Sub/a.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();
    Digest digest{};
    int openError = 0;
    // Where "/" is the only separator, a backslash is an ordinary character in a name, so this
    // opens the file only if HashFile translates it.
    ASSERT_TRUE(engine::HashFile(dir.path() + "/Data\\Sub\\a.bin", digest, openError)) << openError;
    EXPECT_EQ(engine::DigestToHex(digest), "900150983cd24fb0d6963f7d28e17f72");
}

// A file that cannot be opened is answered with its error number, for the caller's box; the
// digest stays as it was.
TEST(HashFile, MissingFileAnswersItsErrorNumber) {
    platform::DialogRecorder recorder;
    // Declared after the recorder, so it is destroyed first and never outlives the object it
    // refers to.
    platform::ScopedDialogService scope(recorder);
    QTemporaryDir dir;
    const QString path = dir.filePath("missing.bin");
    // Starts from a nonzero value so that clearing the digest on failure would be noticed, not
    // just filling it.
    Digest digest = AscendingDigest;
    int openError = 0;
    EXPECT_FALSE(engine::HashFile(path, digest, openError));
    EXPECT_EQ(openError, ENOENT);
    EXPECT_EQ(digest, AscendingDigest);
    EXPECT_TRUE(recorder.requests().empty());
}

TEST(Conversions, LimitOf4095Units) {
    platform::DialogRecorder recorder;
    platform::ScopedDialogService scope(recorder);

    // The conversions append to this list and do not clear it, so the sizes and indexes below
    // depend on the order of the calls.
    QStringList tooLong;
    EXPECT_TRUE(engine::FromUtf8("", tooLong).isEmpty());
    EXPECT_TRUE(engine::ToUtf8(QString(), tooLong).empty());

    const std::string fits(4094, 'a');
    EXPECT_EQ(engine::FromUtf8(fits, tooLong), QString::fromStdString(fits));
    EXPECT_EQ(engine::ToUtf8(QString::fromStdString(fits), tooLong), fits);
    EXPECT_TRUE(tooLong.isEmpty());
    EXPECT_TRUE(recorder.requests().empty());

    // A name that had to be cut is kept whole for the warning, which the caller shows.
    const std::string cut(4095, 'b');
    // The warning starts one unit before the loss: 4,094 units pass silently, 4,095 come back
    // whole but are listed, and 5,000 are listed and cut to 4,095.
    EXPECT_EQ(engine::FromUtf8(cut, tooLong).size(), 4095);
    EXPECT_EQ(tooLong, QStringList{QString::fromStdString(cut)});
    EXPECT_EQ(engine::TooLongText(tooLong[0]), "Too long: \"" + QString::fromStdString(cut) + "\"");
    EXPECT_EQ(QString::fromLatin1(engine::TooLongCaption), "Warning");

    const std::string longer(5000, 'c');
    EXPECT_EQ(engine::FromUtf8(longer, tooLong), QString(4095, QLatin1Char('c')));
    ASSERT_EQ(tooLong.size(), 2);
    EXPECT_EQ(tooLong[1], QString::fromStdString(longer));
    EXPECT_TRUE(recorder.requests().empty());

    // ToUtf8 keeps the whole text for the warning in the same way; neither shows a box.
    EXPECT_EQ(engine::ToUtf8(QString(5000, QLatin1Char('d')), tooLong), std::string(4095, 'd'));
    ASSERT_EQ(tooLong.size(), 3);
    EXPECT_EQ(tooLong[2], QString(5000, QLatin1Char('d')));
    EXPECT_TRUE(recorder.requests().empty());
    // Exactly at the limit (a name the reader already cut): kept whole, read only within it.
    EXPECT_EQ(engine::ToUtf8(QString(4095, QLatin1Char('e')), tooLong), std::string(4095, 'e'));
    EXPECT_EQ(tooLong.size(), 4);

    // The run's warning is the "Warning" box with the whole text.
    struct Boxes : engine::RunObserver {
        // Collects the box instead of showing it, so that text, caption and icon can be checked
        // afterwards.
        void BoxToShow(const QString& text, const QString& caption,
                       platform::DialogIcon icon) override {
            shown.push_back({text, caption, icon});
        }
        std::vector<std::tuple<QString, QString, platform::DialogIcon>> shown;
    } boxes;
    // Only one of the four collected texts is passed, hence exactly one box.
    engine::WarnTooLong(boxes, {tooLong[2]});
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(std::get<0>(boxes.shown[0]), "Too long: \"" + QString(5000, QLatin1Char('d')) + "\"");
    EXPECT_EQ(std::get<1>(boxes.shown[0]), "Warning");
    EXPECT_EQ(std::get<2>(boxes.shown[0]), platform::DialogIcon::Warning);
}

TEST(Conversions, ToUtf8CutsAtAWholeCharacter) {
    platform::DialogRecorder recorder;
    platform::ScopedDialogService scope(recorder);
    // 2,047 two-byte letters are 4,094 bytes: no warning. One more makes 4,096.
    QStringList cutTexts;
    const QString fits(2047, QChar(0x00E9));
    EXPECT_EQ(engine::ToUtf8(fits, cutTexts).size(), 4094u);
    EXPECT_TRUE(cutTexts.isEmpty());

    const QString over(2048, QChar(0x00E9));
    const std::string cut = engine::ToUtf8(over, cutTexts);
    EXPECT_EQ(cut.size(), 4094u);  // the 4,095th byte would split a letter
    // Decoding the cut bytes gives back 2,047 whole letters; half a letter at the end would have
    // decoded to a replacement character.
    EXPECT_EQ(QString::fromUtf8(cut.data(), static_cast<qsizetype>(cut.size())), fits);
    EXPECT_EQ(cutTexts, QStringList{over});
    EXPECT_TRUE(recorder.requests().empty());

    QStringList tooLong;
    // The limit counts bytes on the way out, but here two bytes make one unit: each C3 A9 pair
    // becomes a single "é", and the backslash passes unchanged.
    EXPECT_EQ(engine::FromUtf8("Data\\\xC3\xA9t\xC3\xA9.bin", tooLong),
              QString::fromUtf8("Data\\été.bin"));
    EXPECT_TRUE(tooLong.isEmpty());
}

}  // namespace
