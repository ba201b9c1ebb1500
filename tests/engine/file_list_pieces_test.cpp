// The list read in pieces gives what the whole document's parse gives, for every piece size:
// the kept fuzzing inputs, lists of the publisher's shape, and lists that break that shape or
// XML at chosen places.
#include "engine/list/file_list.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <vector>

using engine::UpdateList;

namespace {

const char* const H1 = "0123456789abcdef0123456789abcdef";
const char* const D1 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Every piece size from one child per piece to the whole list in one.
const qsizetype PieceSizes[] = {1, 2, 7, 40, 100, 1000, 1 << 20};

// Entries are shown by path alone, so two lists that differ only in an entry's size, digest or
// time stamp print alike here.
QString Describe(const UpdateList& list) {
    QStringList paths;
    for (const engine::File& entry : list.entries) {
        paths << entry.path;
    }
    // The number fills %1 first; the call after it fills %2 to %6 in a single pass, so a percent
    // sign inside a path or an error text is not taken for a place marker.
    return QStringLiteral("error %1 \"%2\"; self \"%3\"; entries [%4]; too long [%5]; lacking %6")
        .arg(static_cast<int>(list.error.kind))
        .arg(list.error.text, list.selfEntry.path, paths.join(QLatin1Char(',')),
             list.tooLong.join(QLatin1Char(',')), list.lackingSha256.value_or(QStringLiteral("-")));
}

// The whole document's parse is the reference. For each of the seven piece sizes the body is read
// twice, once while the caller still holds it and once handed over, and at the end ReadFileList
// reads it without a piece size: sixteen readings for one body.
void ExpectSameReading(const QByteArray& body) {
    const UpdateList whole = engine::ReadFileListWhole(body);
    for (const qsizetype pieceBytes : PieceSizes) {
        SCOPED_TRACE(pieceBytes);
        const UpdateList pieces = engine::ReadFileListInPieces(body, pieceBytes);
        EXPECT_TRUE(pieces == whole) << "pieces: " << Describe(pieces).toStdString()
                                     << "\nwhole:  " << Describe(whole).toStdString();
        // The caller's only copy: the pages of the pieces read go back to the system.
        QByteArray only = body;
        // A copied QByteArray shares its buffer with body until one of them changes. Detaching
        // gives this copy a buffer of its own; without it the hand-over below would only repeat
        // the shared case.
        only.detach();
        EXPECT_TRUE(engine::ReadFileListInPieces(std::move(only), pieceBytes) == whole);
    }
    EXPECT_TRUE(engine::ReadFileList(body) == whole);
}

// The root's attributes follow "<files" directly, so a caller must begin them with a space. The
// parts are joined, not filled into markers, so percent signs in the children stay as they are.
QByteArray Plain(const QString& children, const QString& rootAttributes = {}) {
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made -->\n<files") +
            rootAttributes + QStringLiteral(">\n") + children + QStringLiteral("</files>\n"))
        .toUtf8();
}

// The literal yields two backslashes, so the path has a doubled separator. For i = 3 the size is
// 31 and the time stamp 100a, since 3 * 37 = 111 leaves 10 over 101. That remainder makes the
// stamps go up and down along the list, so the newest need not be the last. Extra attributes must
// start with a space.
QString Entry(int i, const QString& extra = {}) {
    return QStringLiteral(
               "  <file path=\"Data\\\\F%1.bin\" hash=\"%2\" size=\"%3\" timestamp=\"%4\" "
               "sha256=\"%5\"%6 />\n")
        .arg(i)
        .arg(QLatin1String(H1))
        .arg(i * 10 + 1)
        .arg(0x1000 + (i * 37) % 101, 0, 16)
        .arg(QLatin1String(D1), extra);
}

// The self element leads, and a count of 0 leaves it alone in the list. Added after other
// children, the same text brings a self that is not the first child.
QString Entries(int count) {
    QString children = QStringLiteral("  <self path=\"launcher\" hash=\"%1\" size=\"9\" />\n")
                           .arg(QLatin1String(H1));
    for (int i = 0; i < count; ++i) {
        children += Entry(i);
    }
    return children;
}

TEST(FileListPieces, KeptInputsReadAlike) {
    int read = 0;
    for (const char* folder : {"corpus/file_list", "regressions/file_list"}) {
        const QDir dir(QStringLiteral(BRELMAR_SOURCE_DIR "/fuzz/") + QLatin1String(folder));
        for (const QString& name : dir.entryList(QDir::Files)) {
            SCOPED_TRACE(name.toStdString());
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            ExpectSameReading(file.readAll());
            ++read;
        }
    }
    // entryList answers an empty list for a missing folder, so without this check the test could
    // pass after comparing nothing. The count spans both folders.
    EXPECT_GT(read, 0);
}

TEST(FileListPieces, ListsOfThePublishersShapeReadAlike) {
    struct Case {
        const char* what;
        QByteArray body;
    };
    QString duplicates = Entries(5);
    duplicates += QStringLiteral("<file path=\"data/f1.bin\" hash=\"%1\" />\n").arg(H1);
    duplicates +=
        QStringLiteral("<critical path=\"Data\\\\.\\\\F2.bin\" hash=\"%1\" once=\"1\" />").arg(H1);
    // Six hundred entries of some 170 bytes make about 100 KB: many memory pages, yet less than
    // the largest piece size of 1 << 20, which still takes that list in one piece.
    const std::vector<Case> cases = {
        {"entries", Plain(Entries(30))},
        {"pages of entries", Plain(Entries(600))},
        {"expiry on the root",
         Plain(Entries(8), QStringLiteral(" expires=\"2030-01-01T00:00:00Z\""))},
        {"no children", Plain(QString())},
        {"only the launcher", Plain(Entries(0))},
        {"duplicates in other forms", Plain(duplicates)},
        {"no spaces between children", QByteArray("<files><file path=\"a\" hash=\"") + H1 +
                                           "\"/><file path='b' hash='" + H1 +
                                           "'/><self path=\"late\" hash=\"" + H1 + "\"/></files>"},
        {"escapes and odd spaces", QByteArray("<files a = 'x'>\r\n<file\tpath = \"a&amp;b&#x41;\" "
                                              "hash=\"") +
                                       H1 + "\"\n/>\n</files  >"},
        {"unsorted", Plain(Entry(9) + Entry(3) + Entry(5) + Entry(3))},
        {"a path the reader cuts",
         Plain(Entry(1) + QStringLiteral("<file path=\"%1\" hash=\"%2\"/>\n")
                              .arg(QString(300, QLatin1Char('x')), QLatin1String(H1)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectSameReading(c.body);
    }
}

TEST(FileListPieces, BrokenListsAreRefusedAlike) {
    const QString good = Entries(12);
    struct Case {
        const char* what;
        QByteArray body;
    };
    // Many rows hold the fault behind the twelve good entries, so small pieces have already been
    // taken in when it is met. Rows with two faults check that both readings settle on the same
    // one.
    const std::vector<Case> cases = {
        {"bad hash late", Plain(good + Entry(13).replace(QLatin1String(H1), "zz"))},
        {"bad stamp, then a timestamp element",
         Plain(good + Entry(13, QStringLiteral(" timestamp=\"0xg\"")) + Entries(20) +
               QStringLiteral("<timestamp />"))},
        {"bad stamp, then broken XML", Plain(Entry(1, QStringLiteral(" timestamp=\"q\"")) + good +
                                             QStringLiteral("<file a=\"1\" a=\"2\" / >"))},
        {"timestamp element at the end", Plain(good + QStringLiteral("<timestamp/>"))},
        {"timestamp element after the root", Plain(good) + "<timestamp/>"},
        {"timestamp root", QByteArray("<timestamp>") + Entries(3).toUtf8() + "</timestamp>"},
        {"wrong end tag", QByteArray("<files>") + good.toUtf8() + "</filez>"},
        {"no end tag", QByteArray("<files>") + good.toUtf8()},
        {"a bad child before a wrong end tag",
         QByteArray("<files>") + good.toUtf8() + "<fi#le a=\"1\"/>" + good.toUtf8() + "</filez>"},
        {"text after the root", Plain(good) + "text <a"},
        {"second root", Plain(good) + "<files><file path='x' hash='" + H1 + "'/></files>"},
        {"unclosed attribute", Plain(good + QStringLiteral("<file path=\"x />\n"))},
        {"attribute without value", Plain(good + QStringLiteral("<file path />") + good)},
        {"bad name char", Plain(good + QStringLiteral("<fi#le path=\"x\" />") + good)},
        {"missing space between attributes",
         Plain(good + QStringLiteral("<file path=\"x\"hash=\"y\" />") + good)},
        {"stray less-than in a value",
         Plain(good + QStringLiteral("<file path=\"a<b\" hash=\"%1\"/>").arg(H1))},
        {"nested child",
         Plain(good + QStringLiteral("<file path=\"n\" hash=\"%1\"><timestamp/></file>").arg(H1))},
        {"comment between children", Plain(good + QStringLiteral("<!-- x -->") + good)},
        {"bad prolog", QByteArray("<?9?>") + Plain(good)},
        {"unclosed comment in the prolog", QByteArray("<!-- ") + Plain(good)},
        {"stray less-than at the end", Plain(good) + "<"},
        {"doctype", QByteArray("<!DOCTYPE files>") + Plain(good)},
        {"digest missing late",
         Plain(good + QStringLiteral("<file path=\"n\" hash=\"%1\"/>").arg(H1) + good)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectSameReading(c.body);
    }
}

// Every prefix of a list cuts it inside some piece of markup: the pieces must fail (or pass)
// as the whole does.
TEST(FileListPieces, EveryPrefixReadsAlike) {
    const QByteArray body = Plain(Entries(4), QStringLiteral(" expires=\"2030-01-01T00:00:00Z\""));
    // Lengths 0 and body.size() are both included: nothing at all, and the complete list. The work
    // grows with the square of the body's length, so a longer list here slows the test quickly.
    for (qsizetype length = 0; length <= body.size(); ++length) {
        SCOPED_TRACE(length);
        ExpectSameReading(body.left(length));
    }
}

}  // namespace
