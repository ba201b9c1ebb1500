/*
 * Feeds hand-built update lists to the engine's XML reader and checks what it answers: the
 * launcher's own entry, the other entries in their order, and the error's kind and text. Entry
 * builds one element and List puts the root around the children; Parse reads the body with a
 * dialog recorder in place and returns the UpdateList. Tests that expect a good list assert that
 * it has no error before they look at its fields. Some tests go past Parse to the reading in
 * pieces, the path check or the conversion of a body to text. Random bodies come from fixed seeds,
 * so a failure repeats.
 */
#include "engine/list/file_list.h"
#include "engine/errors.h"
#include "platform/dialogs.h"
#include "support/in_locale.h"
#include "support/qt_printers.h"

#include <QStringEncoder>
#include <QStringList>

#include <gtest/gtest.h>

#include <random>
#include <string_view>

using engine::File;
using engine::FileSet;

namespace {

const char* const H1 = "0123456789abcdef0123456789abcdef";
const char* const H2 = "fedcba9876543210FEDCBA9876543210";

using Kind = engine::ListError::Kind;

// The list as the reader answers it; the reader shows no box, whatever the body.
engine::UpdateList Parse(const QByteArray& body) {
    platform::DialogRecorder recorder;
    platform::ScopedDialogService scope(recorder);
    engine::UpdateList list = engine::ReadFileList(body);
    // The ASSERT macros can only be used in functions that return void; EXPECT records the failure
    // and the list still reaches the test.
    EXPECT_TRUE(recorder.requests().empty());
    return list;
}

// The children are joined in rather than filled into a marker, so a percent sign left in them
// stays. They are not escaped either: the rejection tests rely on that to put raw text and CDATA
// under the root.
QByteArray List(const QString& children) {
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files>\n") + children +
            QStringLiteral("\n</files>\n"))
        .toUtf8();
}

// The size of 10 meets the reader's demand for a positive one, so a test about paths or stamps
// does not trip over it. The path goes in unescaped: a quote or an ampersand in it would change
// the XML.
QString Entry(const QString& path, const QString& extra = {}) {
    return QStringLiteral("<file path=\"%1\" hash=\"%2\" size=\"10\" %3/>")
        .arg(path, QLatin1String(H1), extra);
}

// Keeps the order in which the set iterates, so comparing with a literal list checks the sorting
// and the dropping of duplicates at once.
QStringList Paths(const FileSet& entries) {
    QStringList paths;
    for (const File& f : entries) {
        paths << f.path;
    }
    return paths;
}

TEST(FileList, ReadsEntriesSortedWithTheirFields) {
    const engine::UpdateList p = Parse(List(
        QStringLiteral("<self path=\"launcher.exe\" hash=\"%1\" size=\"500\"/>"
                       "<file path=\"Data\\b.bin\" hash=\"%2\" size=\"20\" timestamp=\"1A2B\"/>"
                       "<critical path=\"a.dll\" hash=\"%1\" size=\"0x10\" once=\"\"/>"
                       "<file path=\"Data\\été file.txt\" hash=\"%1\" size=\"7\"/>")
            .arg(QLatin1String(H1), QLatin1String(H2))));
    ASSERT_FALSE(p.error) << p.error.text.toStdString();
    EXPECT_EQ(p.selfEntry.path, "launcher.exe");
    EXPECT_EQ(engine::DigestToHex(p.selfEntry.hash), H1);
    EXPECT_EQ(p.selfEntry.size, 500);
    EXPECT_FALSE(p.selfEntry.critical);
    EXPECT_EQ(p.selfEntry.timestamp, 0);

    // Asserted, not just expected: the iterator below steps along the entries and would run past
    // the end of a shorter set.
    ASSERT_EQ(Paths(p.entries),
              QStringList({"a.dll", "Data\\b.bin", QString::fromUtf8("Data\\été file.txt")}));
    auto it = p.entries.begin();
    EXPECT_TRUE(it->critical);
    EXPECT_TRUE(it->once);
    EXPECT_EQ(it->size, 16);
    EXPECT_EQ(it->timestamp, 0);
    ++it;
    EXPECT_FALSE(it->critical);
    EXPECT_FALSE(it->once);
    EXPECT_EQ(engine::DigestToHex(it->hash), QString::fromLatin1(H2).toLower());
    EXPECT_EQ(it->size, 20);
    // The stamp 1A2B is read as hexadecimal without a prefix: 4096 + 2560 + 32 + 11 = 6699.
    EXPECT_EQ(it->timestamp, 6699);
}

struct AttributeCase {
    const char* name;
    QString element;
    bool critical;
    bool once;
    qint64 size;
    qint64 timestamp;
};

TEST(FileList, AttributeReadings) {
    const QString h = QLatin1String(H1);
    // Element names are compared with their case, and a name such as "f" gives an ordinary entry.
    // A size may have a 0x prefix, so 0x10 is 16, but a leading zero does not mean octal: 010 is
    // 10. Sixteen F digits in a stamp fill all 64 bits, which a signed number shows as -1; leading
    // zeros do not count towards that width. In the last row the characters after the hash's 32nd
    // digit are ignored, though they are not hexadecimal.
    const AttributeCase cases[] = {
        {"critical exact", QStringLiteral("<critical path=\"x\" hash=\"%1\" size=\"1\"/>"), true,
         false, 1, 0},
        {"Critical is ordinary", QStringLiteral("<Critical path=\"x\" hash=\"%1\" size=\"1\"/>"),
         false, false, 1, 0},
        {"CRITICAL is ordinary", QStringLiteral("<CRITICAL path=\"x\" hash=\"%1\" size=\"1\"/>"),
         false, false, 1, 0},
        {"once=0 still once", QStringLiteral("<f path=\"x\" hash=\"%1\" size=\"1\" once=\"0\"/>"),
         false, true, 1, 0},
        {"once=false still once",
         QStringLiteral("<f path=\"x\" hash=\"%1\" size=\"1\" once=\"false\"/>"), false, true, 1,
         0},
        {"size hex", QStringLiteral("<f path=\"x\" hash=\"%1\" size=\"0x10\"/>"), false, false, 16,
         0},
        {"size no octal", QStringLiteral("<f path=\"x\" hash=\"%1\" size=\"010\"/>"), false, false,
         10, 0},
        {"size the largest",
         QStringLiteral("<f path=\"x\" hash=\"%1\" size=\"9223372036854775807\"/>"), false, false,
         std::numeric_limits<qint64>::max(), 0},
        {"size leading blanks", QStringLiteral("<f path=\"x\" hash=\"%1\" size=\"  42\"/>"), false,
         false, 42, 0},
        {"size trailing blanks", QStringLiteral("<f path=\"x\" hash=\"%1\" size=\"42 \"/>"), false,
         false, 42, 0},
        {"stamp hex", QStringLiteral("<f path=\"x\" hash=\"%1\" size=\"1\" timestamp=\"1A2B\"/>"),
         false, false, 1, 6699},
        {"stamp lower case",
         QStringLiteral("<f path=\"x\" hash=\"%1\" size=\"1\" timestamp=\"ff\"/>"), false, false, 1,
         255},
        {"stamp 16 digits wraps signed",
         QStringLiteral("<f path=\"x\" hash=\"%1\" size=\"1\" timestamp=\"FFFFFFFFFFFFFFFF\"/>"),
         false, false, 1, -1},
        {"stamp leading zeros",
         QStringLiteral(
             "<f path=\"x\" hash=\"%1\" size=\"1\" timestamp=\"000000000000000000010\"/>"),
         false, false, 1, 16},
        {"hash longer than 32", QStringLiteral("<f path=\"x\" hash=\"%1zz\" size=\"3\"/>"), false,
         false, 3, 0},
    };
    for (const AttributeCase& row : cases) {
        SCOPED_TRACE(row.name);
        const engine::UpdateList p = Parse(List(row.element.arg(h)));
        ASSERT_FALSE(p.error) << p.error.text.toStdString();
        ASSERT_EQ(p.entries.size(), 1u);
        const File& f = *p.entries.begin();
        EXPECT_EQ(f.critical, row.critical);
        EXPECT_EQ(f.once, row.once);
        EXPECT_EQ(f.size, row.size);
        EXPECT_EQ(f.timestamp, row.timestamp);
    }
}

// Every refusal is an error value of its kind with the text the run shows: in the box captioned
// "Error in XML file!" for a list that is no XML or holds a "timestamp" element, as the engine
// error for an invalid digest or time stamp.
struct ErrorCase {
    const char* name;
    QByteArray body;
    Kind kind;
    QString text;
};

TEST(FileList, Rejections) {
    const QString h = QLatin1String(H1);
    // The texts for broken XML are pugixml's own descriptions. A stamp is reported with the 0x put
    // in front of it, so one that already has a prefix shows as 0x0x1A and an empty one as 0x
    // alone. Seventeen digits, a 1 and sixteen zeros, are 2 to the 64th, one more than 64 bits
    // hold. Stray text and CDATA are children without attributes, so they fail on an empty hash.
    // The launcher's hash must have exactly 32 digits: 33 are refused here, while an ordinary
    // entry may carry more.
    const ErrorCase cases[] = {
        {"empty body", QByteArray(), Kind::NotXml, "No document element found"},
        {"not XML", QByteArray("<files><file path=\"a\"</files>"), Kind::NotXml,
         "Error parsing start element tag"},
        {"unclosed", QByteArray("<files>"), Kind::NotXml, "Start-end tags mismatch"},
        {"timestamp element at top", List(QStringLiteral("<timestamp/>")), Kind::TimestampElement,
         "Invalid XML (contains <timestamp />)!"},
        {"timestamp element nested in an entry",
         List(QStringLiteral("<file path=\"a\" hash=\"%1\" size=\"1\"><x><timestamp>5</timestamp>"
                             "</x></file>")
                  .arg(h)),
         Kind::TimestampElement, "Invalid XML (contains <timestamp />)!"},
        {"timestamp element outside the root", QByteArray("<files/><!-- --><timestamp/>"),
         Kind::TimestampElement, "Invalid XML (contains <timestamp />)!"},
        {"self hash 33", List(QStringLiteral("<self path=\"l\" hash=\"%1a\" size=\"1\"/>").arg(h)),
         Kind::InvalidDigest, "Invalid hash: " + h + "a"},
        {"self hash missing", List(QStringLiteral("<self path=\"l\"/>")), Kind::InvalidDigest,
         "Invalid hash: "},
        {"entry hash 31",
         List(QStringLiteral("<f path=\"a\" hash=\"%1\" size=\"1\"/>").arg(h.left(31))),
         Kind::InvalidDigest, "Invalid hash: " + h.left(31)},
        {"entry hash with g",
         List(QStringLiteral("<f path=\"a\" hash=\"g%1\" size=\"1\"/>").arg(h.left(31))),
         Kind::InvalidDigest, "Invalid hash: g" + h.left(31)},
        {"entry without hash", List(QStringLiteral("<f path=\"a\" size=\"1\"/>")),
         Kind::InvalidDigest, "Invalid hash: "},
        {"text among the entries", List(QStringLiteral("stray text")), Kind::InvalidDigest,
         "Invalid hash: "},
        {"CDATA among the entries", List(QStringLiteral("<![CDATA[x]]>")), Kind::InvalidDigest,
         "Invalid hash: "},
        {"stamp with prefix",
         List(QStringLiteral("<f path=\"a\" hash=\"%1\" size=\"1\" timestamp=\"0x1A\"/>").arg(h)),
         Kind::InvalidNumber, "'0x0x1A' is not a valid integer value"},
        {"stamp empty",
         List(QStringLiteral("<f path=\"a\" hash=\"%1\" size=\"1\" timestamp=\"\"/>").arg(h)),
         Kind::InvalidNumber, "'0x' is not a valid integer value"},
        {"stamp not hex",
         List(QStringLiteral("<f path=\"a\" hash=\"%1\" size=\"1\" timestamp=\"12g\"/>").arg(h)),
         Kind::InvalidNumber, "'0x12g' is not a valid integer value"},
        {"stamp with blank",
         List(QStringLiteral("<f path=\"a\" hash=\"%1\" size=\"1\" timestamp=\" 12\"/>").arg(h)),
         Kind::InvalidNumber, "'0x 12' is not a valid integer value"},
        {"stamp of 17 digits",
         List(QStringLiteral(
                  "<f path=\"a\" hash=\"%1\" size=\"1\" timestamp=\"10000000000000000\"/>")
                  .arg(h)),
         Kind::InvalidNumber, "'0x10000000000000000' is not a valid integer value"},
    };
    for (const ErrorCase& row : cases) {
        SCOPED_TRACE(row.name);
        const engine::UpdateList p = Parse(row.body);
        EXPECT_EQ(p.error.kind, row.kind);
        EXPECT_EQ(p.error.text, row.text);
    }
}

// A size the list gives must be one a file can be fetched by: "size" a positive whole number,
// "unpacked-size" (when given) a whole number. Any other is refused as a malformed entry,
// naming it, wherever it stands among good entries: read as 0 it once passed for "nothing to
// fetch".
TEST(FileList, SizesThatAreNoneAreRefusedNamingTheEntry) {
    // The two attributes follow different rules. A size may be written in hexadecimal, so 0x0 is
    // refused for being zero and not for its form; unpacked-size takes decimal digits only, so
    // 0x10 and a leading blank are refused. 9223372036854775808 is one above the largest signed
    // 64-bit number. The unpacked-size rows carry size 5 so that only the second attribute is at
    // fault.
    const struct Row {
        const char* name;
        const char* attributes;  // of the entry "Data\bad.bin"
        const char* text;        // after "The entry "Data\bad.bin" has "
    } rows[] = {
        {"size missing", "", "no size."},
        {"size 0", "size=\"0\"", "the size \"0\", which is not a positive whole number."},
        {"size 0 in hexadecimal", "size=\"0x0\"",
         "the size \"0x0\", which is not a positive whole number."},
        {"size 0 with leading zeros", "size=\"000\"",
         "the size \"000\", which is not a positive whole number."},
        {"size negative", "size=\"-5\"", "the size \"-5\", which is not a positive whole number."},
        {"size with a plus", "size=\"+5\"",
         "the size \"+5\", which is not a positive whole number."},
        {"size empty", "size=\"\"", "the size \"\", which is not a positive whole number."},
        {"size not a number", "size=\"ten\"",
         "the size \"ten\", which is not a positive whole number."},
        {"size with junk after", "size=\"12abc\"",
         "the size \"12abc\", which is not a positive whole number."},
        {"size 0x alone", "size=\"0x\"", "the size \"0x\", which is not a positive whole number."},
        {"size beyond 64 bits", "size=\"9223372036854775808\"",
         "the size \"9223372036854775808\", which is not a positive whole number."},
        {"unpacked-size negative", "size=\"5\" unpacked-size=\"-1\"",
         "the unpacked-size \"-1\", which is not a whole number."},
        {"unpacked-size not a number", "size=\"5\" unpacked-size=\"12a\"",
         "the unpacked-size \"12a\", which is not a whole number."},
        {"unpacked-size empty", "size=\"5\" unpacked-size=\"\"",
         "the unpacked-size \"\", which is not a whole number."},
        {"unpacked-size hexadecimal", "size=\"5\" unpacked-size=\"0x10\"",
         "the unpacked-size \"0x10\", which is not a whole number."},
        {"unpacked-size with a blank", "size=\"5\" unpacked-size=\" 12\"",
         "the unpacked-size \" 12\", which is not a whole number."},
        {"unpacked-size beyond 64 bits", "size=\"5\" unpacked-size=\"92233720368547758070\"",
         "the unpacked-size \"92233720368547758070\", which is not a whole number."},
    };
    const QString named = QStringLiteral("The entry \"Data\\bad.bin\" has ");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString bad = QStringLiteral("<critical path=\"Data\\bad.bin\" hash=\"%1\" %2/>")
                                .arg(QLatin1String(H1), QLatin1String(row.attributes));
        // Whole and in pieces of every child: the same answer.
        const QByteArray body = List(Entry("Data\\a.bin") + bad + Entry("Data\\c.bin"));
        for (const engine::UpdateList& p : {Parse(body), engine::ReadFileListWhole(body),
                                            engine::ReadFileListInPieces(body, 1)}) {
            EXPECT_EQ(p.error.kind, Kind::InvalidNumber);
            // The text quotes the attribute as written, so "000" and "0x0" appear unchanged
            // although both mean zero.
            EXPECT_EQ(p.error.text, named + QLatin1String(row.text));
        }
        // The launcher's own entry follows the same rules when it gives a size.
        const engine::UpdateList self =
            Parse(List(QStringLiteral("<self path=\"Data\\bad.bin\" hash=\"%1\" %2/>")
                           .arg(QLatin1String(H1), QLatin1String(row.attributes)) +
                       Entry("a.bin")));
        // Only the first row has no attributes at all. For the launcher's entry that is allowed
        // and reads as -1, whereas size="" is given but empty and is refused like the others.
        if (std::string_view(row.attributes).empty()) {
            EXPECT_FALSE(self.error) << self.error.text.toStdString();
            EXPECT_EQ(self.selfEntry.size, -1);
        } else {
            EXPECT_EQ(self.error.kind, Kind::InvalidNumber);
            EXPECT_EQ(self.error.text, named + QLatin1String(row.text));
        }
    }
}

TEST(FileList, RejectionsOfOtherKindsComeBeforeTheSize) {
    const QString h = QLatin1String(H1);
    // Each row has a second fault, a size of 0 or none at all, which must not be the one reported.
    // In the last row the timestamp element stands behind the entry without a size and still wins,
    // so the order of the children does not decide between the two.
    const ErrorCase cases[] = {
        {"a digest that is none", List(QStringLiteral("<f path=\"a\" hash=\"xyz\" size=\"0\"/>")),
         Kind::InvalidDigest, "Invalid hash: xyz"},
        {"a time stamp that is none",
         List(QStringLiteral("<f path=\"a\" hash=\"%1\" timestamp=\"g\"/>").arg(h)),
         Kind::InvalidNumber, "'0xg' is not a valid integer value"},
        {"a timestamp element",
         List(QStringLiteral("<f path=\"a\" hash=\"%1\"/><timestamp/>").arg(h)),
         Kind::TimestampElement, "Invalid XML (contains <timestamp />)!"},
    };
    for (const ErrorCase& row : cases) {
        SCOPED_TRACE(row.name);
        const engine::UpdateList p = Parse(row.body);
        EXPECT_EQ(p.error.kind, row.kind);
        EXPECT_EQ(p.error.text, row.text);
    }
}

TEST(FileList, ContainedPaths) {
    struct Row {
        const char* path;
        bool kept;
    };
    // A path is refused if one of its segments is "..", if it starts with a separator or if it has
    // a drive colon. Segments are compared whole, so ..x.bin, x..bin and ... are plain names.
    // Data/../x is refused although it would end up inside the folder: the segment decides, not
    // where the path leads.
    const Row rows[] = {
        {"..\\x.dll", false},   {"C:\\x.dll", false},
        {"\\x.dll", false},     {"Data\\..\\..\\x.dll", false},
        {"/etc/passwd", false}, {"../x", false},
        {"Data/../x", false},   {"Data/..\\x", false},
        {"Data\\..", false},    {"..", false},
        {"c:x", false},         {"Data\\..x.bin", true},
        {"Data\\x..bin", true}, {"Data\\...\\x", true},
        {"a.b", true},          {"Data/Sub/x.bin", true},
        {".hidden", true},      {"./x", true},
        {"x:", false},          {"~/x", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(engine::IsContainedPath(QString::fromUtf8(row.path)), row.kept);
        const engine::UpdateList p =
            Parse(List(Entry(QString::fromUtf8(row.path)) + Entry("keep.bin")));
        ASSERT_FALSE(p.error) << p.error.text.toStdString();
        // An uncontained entry is dropped without an error, so keep.bin remains alone; a kept one
        // makes two.
        EXPECT_EQ(p.entries.size(), row.kept ? 2u : 1u);

        const engine::UpdateList s = Parse(List(
            QStringLiteral("<self path=\"%1\" hash=\"%2\"/>").arg(row.path, QLatin1String(H1))));
        ASSERT_FALSE(s.error) << s.error.text.toStdString();
        EXPECT_EQ(s.selfEntry.path.isEmpty(), !row.kept);
        // A refused launcher path clears the whole entry: the hash, valid in itself, must not stay
        // behind either.
        if (!row.kept) {
            EXPECT_EQ(s.selfEntry, File{});
        }
    }
}

TEST(FileList, SelfEntryRules) {
    // No children at all.
    engine::UpdateList p = Parse(QByteArray("<files/>"));
    ASSERT_FALSE(p.error) << p.error.text.toStdString();
    EXPECT_TRUE(p.entries.empty());
    EXPECT_EQ(p.selfEntry, File{});

    // self with no size answers -1; self not first is an ordinary entry, which needs its size.
    p = Parse(List(QStringLiteral("<self path=\"l.exe\" hash=\"%1\"/>%2"
                                  "<self path=\"second.exe\" hash=\"%1\" timestamp=\"5\" once=\"\" "
                                  "size=\"3\"/>")
                       .arg(QLatin1String(H1), Entry("a"))));
    ASSERT_FALSE(p.error) << p.error.text.toStdString();
    EXPECT_EQ(p.selfEntry.size, -1);
    ASSERT_EQ(Paths(p.entries), QStringList({"a", "second.exe"}));
    const File& second = *std::next(p.entries.begin());
    EXPECT_EQ(second.size, 3);
    EXPECT_EQ(second.timestamp, 5);
    EXPECT_TRUE(second.once);

    // A list without self has the all-zero self entry.
    p = Parse(List(Entry("a")));
    ASSERT_FALSE(p.error) << p.error.text.toStdString();
    EXPECT_EQ(p.selfEntry, File{});

    // "Self" is not "self": an ordinary entry.
    p = Parse(List(
        QStringLiteral("<Self path=\"l.exe\" hash=\"%1\" size=\"1\"/>").arg(QLatin1String(H1))));
    ASSERT_FALSE(p.error) << p.error.text.toStdString();
    EXPECT_EQ(p.selfEntry, File{});
    EXPECT_EQ(p.entries.size(), 1u);
}

TEST(FileList, CaseInsensitiveDuplicatesKeepTheFirst) {
    const engine::UpdateList p =
        Parse(List(QStringLiteral("<file path=\"Data\\a.txt\" hash=\"%1\" size=\"1\"/>"
                                  "<critical path=\"data\\A.TXT\" hash=\"%2\" size=\"2\"/>"
                                  "<file path=\"DATA\\a.txt\" hash=\"%2\" size=\"3\"/>")
                       .arg(QLatin1String(H1), QLatin1String(H2))));
    ASSERT_FALSE(p.error) << p.error.text.toStdString();
    // The entry left has the size and the ordinary kind of the first. Nothing is merged in from
    // the later ones: the critical mark of data\A.TXT goes with it.
    ASSERT_EQ(p.entries.size(), 1u);
    EXPECT_EQ(p.entries.begin()->path, "Data\\a.txt");
    EXPECT_EQ(p.entries.begin()->size, 1);
    EXPECT_FALSE(p.entries.begin()->critical);
}

// Which names are one entry, and their order, do not depend on the player's locale.
TEST(FileList, DuplicatesAndOrderAreTheSameInEveryLocale) {
    const QByteArray body =
        List(Entry("Data\\FILE.bin") + Entry("Data\\file.bin") + Entry("Data\\Index.dat") +
             Entry("data\\INDEX.DAT") + Entry("Data\\i.bin") + Entry("Data\\\u0131.bin") +
             Entry("Data\\\u0130.bin") + Entry("Data\\B.bin"));
    // Eight names leave six: the second FILE and the second Index go. The order ignores case, so
    // i.bin comes before Index.dat because a full stop sorts before n. The two special letters
    // follow the plain ones, U+0130 before U+0131.
    const QStringList kept = {"Data\\B.bin",
                              "Data\\FILE.bin",
                              "Data\\i.bin",
                              "Data\\Index.dat",
                              QString::fromUtf8("Data\\\u0130.bin"),
                              QString::fromUtf8("Data\\\u0131.bin")};
    for (const char* locale : {"tr_TR", "en_US"}) {
        SCOPED_TRACE(locale);
        testing_support::InLocale(QLocale(QString::fromLatin1(locale)), [&] {
            const engine::UpdateList p = Parse(body);
            // A failure here returns from the lambda only, so the loop still goes on to the other
            // locale.
            ASSERT_FALSE(p.error) << p.error.text.toStdString();
            EXPECT_EQ(Paths(p.entries), kept);
        });
    }
}

TEST(FileList, PathsNamingOneFileKeepTheFirst) {
    // Either separator, doubled separators and "." segments name the same file on disk.
    const engine::UpdateList p =
        Parse(List(QStringLiteral("<file path=\"Data\\a.txt\" hash=\"%1\" size=\"1\"/>"
                                  "<file path=\"Data/a.txt\" hash=\"%2\" size=\"2\"/>"
                                  "<file path=\"./data//A.TXT\" hash=\"%2\" size=\"3\"/>"
                                  "<file path=\"Data\\.\\a.txt\" hash=\"%2\" size=\"4\"/>"
                                  "<file path=\"Data\\a.txt.bak\" hash=\"%2\" size=\"5\"/>")
                       .arg(QLatin1String(H1), QLatin1String(H2))));
    ASSERT_FALSE(p.error) << p.error.text.toStdString();
    EXPECT_EQ(Paths(p.entries), QStringList({"Data\\a.txt", "Data\\a.txt.bak"}));
    EXPECT_EQ(p.entries.begin()->size, 1);
}

TEST(FileList, ByteOrderMarksAndLineEnds) {
    const QString text = QStringLiteral(
                             "<files>\r\n<file path=\"Data\\\u00e9.bin\" hash=\"%1\" size=\"4\"/>\r"
                             "<file path=\"b\" hash=\"%1\" size=\"5\"/>\n</files>")
                             .arg(QLatin1String(H1));
    const QByteArray utf8 = text.toUtf8();
    // These encoders write no byte order mark unless a flag asks for it, so the rows below put the
    // marks in front themselves.
    QStringEncoder le(QStringConverter::Utf16LE), be(QStringConverter::Utf16BE);
    struct Row {
        const char* name;
        QByteArray body;
    };
    const Row rows[] = {
        {"plain UTF-8", utf8},
        {"UTF-8 mark", QByteArray("\xEF\xBB\xBF") + utf8},
        {"UTF-16 LE mark", QByteArray("\xFF\xFE") + QByteArray(le(text))},
        {"UTF-16 BE mark", QByteArray("\xFE\xFF") + QByteArray(be(text))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const engine::UpdateList p = Parse(row.body);
        ASSERT_FALSE(p.error) << p.error.text.toStdString();
        EXPECT_EQ(Paths(p.entries), QStringList({"b", QString::fromUtf8("Data\\é.bin")}));
    }
    // CR LF makes one line end, not two; the empty line between c and d stays; and a final line
    // end is added where the body has none.
    EXPECT_EQ(engine::ListTextFromBody("a\r\nb\rc\n\nd"), QByteArray("a\nb\nc\n\nd\n"));
    // The literal is split after the mark because a hex escape takes in all the hex digits that
    // follow: BF and the letter a in one literal would be read as a single number.
    EXPECT_EQ(engine::ListTextFromBody("\xEF\xBB\xBF"
                                       "a\n"),
              QByteArray("a\n"));
    EXPECT_EQ(engine::ListTextFromBody(""), QByteArray());
}

// Random bytes and mangled lists: the reader answers (true, false or an engine exception),
// never crashes, and never lets an uncontained path through.
TEST(FileList, HostileBodiesNeverEscapeTheFolder) {
    // The standard fixes the output of mt19937 for a given seed, so a failing round comes back on
    // the next run.
    std::mt19937 random(20261220);
    // The base already holds paths that leave the folder, by a leading "..", by a leading
    // separator and by steps up in the middle, so even a small edit elsewhere leaves something to
    // be stopped.
    const QByteArray base = List(
        Entry("Data\\a.bin") + Entry("..\\evil.bin") + Entry("\\evil") + Entry("b/../../evil") +
        QStringLiteral("<self path=\"../up.exe\" hash=\"%1\"/>").arg(QLatin1String(H1)));
    for (int round = 0; round < 3000; ++round) {
        QByteArray body = base;
        const int edits = 1 + static_cast<int>(random() % 8);
        // The loop ends on an emptied body, because the next line would then take a remainder by
        // zero.
        for (int e = 0; e < edits && !body.isEmpty(); ++e) {
            const int at = static_cast<int>(random() % static_cast<unsigned>(body.size()));
            // One of three edits: a random byte written over an old one; a cut of one to six
            // bytes, which stops at the body's end if it reaches that far; or a step up to the
            // parent folder put in at a random place.
            switch (random() % 3) {
                case 0:
                    body[at] = static_cast<char>(random());
                    break;
                case 1:
                    body.remove(at, 1 + static_cast<int>(random() % 6));
                    break;
                default:
                    body.insert(at, "..\\");
                    break;
            }
        }
        // The error is not looked at, since a refused list is as good an answer as one that was
        // read. What counts is that no path that comes back leaves the folder.
        const engine::UpdateList p = Parse(body);
        for (const File& f : p.entries) {
            ASSERT_TRUE(engine::IsContainedPath(f.path)) << f.path.toStdString();
        }
        ASSERT_TRUE(p.selfEntry.path.isEmpty() || engine::IsContainedPath(p.selfEntry.path));
    }
}

}  // namespace

// The reader's own UTF-8 path must hand pugixml what the text decoder would: a table of
// awkward bodies and random bytes, against the decoder read directly.
TEST(FileList, Utf8BodiesReadAsTheDecoderReadsThem) {
    // The reference for the comparison: take off one mark, decode to UTF-16, even out the line
    // ends, add a last one if there is text without it, and encode again.
    const auto viaDecoder = [](const QByteArray& body) {
        QByteArrayView bytes(body);
        if (bytes.startsWith("\xEF\xBB\xBF")) {
            bytes = bytes.sliced(3);
        }
        // Stateless makes the decoder replace a sequence cut off at the end at once, instead of
        // holding it for a next call that never comes. The body ending in E2 82 needs that.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
        QString text = decoder.decode(bytes);
        // The pair must go first: replacing single CRs before it would turn CR LF into two line
        // ends.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) {
            text += QLatin1Char('\n');
        }
        return text.toUtf8();
    };
    // Besides line ends and marks, the table holds bytes that are no UTF-8: a lone FF, a slash in
    // two bytes, a surrogate in three, a character cut short. The reader must replace them with
    // just as many characters as the decoder does. The body with a NUL gives its length, 11, since
    // the constructor would otherwise stop at the NUL.
    std::vector<QByteArray> bodies = {
        "",
        "a",
        "a\n",
        "a\r",
        "a\r\n",
        "\r\n\r\n",
        "a\n\rb",
        "\xEF\xBB\xBF",
        "\xEF\xBB\xBFx\r",
        "\xEF\xBB\xBF\xEF\xBB\xBFx\n",
        "caf\xC3\xA9\n",
        "bad \xFF byte\n",
        "overlong \xC0\xAF\n",
        "surrogate \xED\xA0\x80\n",
        "cut \xE2\x82",
        QByteArray("nul\0inside\n", 11),
        "\xF0\x9F\x98\x80 astral\r\n",
    };
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        QByteArray body;
        const int length = static_cast<int>(random() % 12);
        for (int j = 0; j < length; ++j) {
            // These bytes can form a whole mark, an é (C3 A9), broken pieces of either, and line
            // ends, which values drawn from the full range would seldom hit in so short a body.
            const char pool[] = {'a', '\r', '\n', '\xC3', '\xA9', '\xEF', '\xBB', '\xBF', '\xFF'};
            body += pool[random() % sizeof pool];
        }
        bodies.push_back(body);
    }
    for (const QByteArray& body : bodies) {
        SCOPED_TRACE(body.toHex().toStdString());
        EXPECT_EQ(engine::ListTextFromBody(body), viaDecoder(body));
    }
}

// The decompressed size is optional and read strictly as plain decimal digits (any other value
// is refused: SizesThatAreNoneAreRefusedNamingTheEntry).
TEST(FileList, UnpackedSizeIsReadWhenWellFormed) {
    struct Row {
        const char* attribute;  // null: none
        std::int64_t expected;
    };
    // An absent attribute reads as -1 and must stay apart from a given 0, which is accepted here
    // although a size of 0 is not. The last row is the largest value a signed 64-bit number holds.
    const Row rows[] = {
        {nullptr, -1},
        {"0", 0},
        {"123456", 123456},
        {"0007", 7},
        {"9223372036854775807", INT64_MAX},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attribute == nullptr ? "none" : row.attribute);
        // The null row adds no attribute at all, since an empty one would be refused.
        const QString extra = row.attribute == nullptr
                                  ? QString()
                                  : QStringLiteral("unpacked-size=\"%1\"").arg(row.attribute);
        const engine::UpdateList p =
            Parse(List(QStringLiteral("<self path=\"l.exe\" hash=\"%1\" size=\"5\" %2/>")
                           .arg(QLatin1String(H1), extra) +
                       Entry("a.bin", extra)));
        ASSERT_FALSE(p.error) << p.error.text.toStdString();
        ASSERT_EQ(p.entries.size(), 1u);
        EXPECT_EQ(p.entries.begin()->unpackedSize, row.expected);
        EXPECT_EQ(p.selfEntry.unpackedSize, row.expected);
        EXPECT_EQ(p.entries.begin()->size, 10);
    }
}

// Whichever spelling comes first, and wherever in the list's order the later one stands, one
// file is one entry: the first.
TEST(FileList, OneFileInAnyOrderOfSpellings) {
    struct Row {
        const char* name;
        std::vector<const char*> paths;
        QStringList kept;
    };
    // The spelling kept is the first one as written, not a tidied form: Data/a.txt keeps its
    // slash. In the third row DATA//Z.TXT arrives after a.txt and b.txt, so the duplicate must be
    // found among all the entries read so far and not just by a look at the latest.
    const std::vector<Row> rows = {
        {"slash first", {"Data/a.txt", "Data\\a.txt"}, {"Data/a.txt"}},
        {"dot segment first", {"Data\\.\\a.txt", "data\\A.txt", "Data/a.txt"}, {"Data\\.\\a.txt"}},
        {"later spelling before others in order",
         {"Data\\z.txt", "Data\\a.txt", "Data\\b.txt", "DATA//Z.TXT", "data/a.txt"},
         {"Data\\a.txt", "Data\\b.txt", "Data\\z.txt"}},
        {"key form after a doubled separator", {"x//y", "b", "X\\Y"}, {"b", "x//y"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString children;
        for (const char* path : row.paths) {
            children += Entry(QString::fromUtf8(path));
        }
        const engine::UpdateList p = Parse(List(children));
        ASSERT_FALSE(p.error) << p.error.text.toStdString();
        EXPECT_EQ(Paths(p.entries), row.kept);
    }
}

// The reader on its own shows nothing: every error comes back as a value, and the facts a
// signed list is checked by are read in the same pass.
TEST(ReadFileList, AnswersErrorsAsValuesWithoutBoxes) {
    const QString h = QLatin1String(H1);
    const struct Row {
        const char* name;
        QByteArray body;
        Kind kind;
    } rows[] = {
        {"a list", List(Entry("a") + Entry("b", QStringLiteral("timestamp=\"1f\""))), Kind::None},
        {"no XML", QByteArray("<files"), Kind::NotXml},
        {"timestamp element", List(QStringLiteral("<timestamp/>")), Kind::TimestampElement},
        {"bad digest", List(QStringLiteral("<file path=\"a\" hash=\"xyz\"/>")),
         Kind::InvalidDigest},
        {"bad stamp", List(QStringLiteral("<file path=\"a\" hash=\"%1\" timestamp=\"g\"/>").arg(h)),
         Kind::InvalidNumber},
    };
    // This test calls ReadFileList directly and not through Parse, so it sets up its own recorder,
    // which stays in place for the list with the long path as well.
    platform::DialogRecorder recorder;
    platform::ScopedDialogService scope(recorder);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const engine::UpdateList list = engine::ReadFileList(row.body);
        EXPECT_EQ(list.error.kind, row.kind) << list.error.text.toStdString();
        EXPECT_EQ(static_cast<bool>(list.error), row.kind != Kind::None);
    }
    EXPECT_TRUE(recorder.requests().empty());

    // The first path is five characters over the limit and must be listed in tooLong at its full
    // length, not cut. Its stamp is 7 and that of b is hexadecimal 1f, so the newest is 31.
    const engine::UpdateList list = engine::ReadFileList(
        List(QStringLiteral("<file path=\"%1\" hash=\"%2\" size=\"4\" timestamp=\"7\"/>")
                 .arg(QString(engine::ConversionLimit + 5, QLatin1Char('x')), h) +
             Entry("b", QStringLiteral("timestamp=\"1f\""))));
    EXPECT_EQ(list.newestStamp, 0x1f);
    ASSERT_EQ(list.tooLong.size(), 1);
    EXPECT_EQ(list.tooLong[0].size(), engine::ConversionLimit + 5);
    // Without sha256 attributes the first element is the one a signed list would be refused for.
    EXPECT_EQ(list.lackingSha256, QString(engine::ConversionLimit + 5, QLatin1Char('x')));
    EXPECT_FALSE(list.expires.has_value());
    EXPECT_TRUE(recorder.requests().empty());
}
