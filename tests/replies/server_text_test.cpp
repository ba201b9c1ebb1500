// Whole runs of the real brelmar-update against a server whose texts are hostile: escape
// sequences that clear the screen or set the terminal's title, bells, carriage returns and
// backspaces that forge lines, C1 controls, DEL, invalid UTF-8, a right-to-left override and a
// 100 KB text, as the bulk reply's text answer, as a path in the list and as bytes behind the
// last stream. What the program writes (plain lines: its output is no terminal here) holds
// nothing a terminal acts on but line feeds, stays short, and still shows the text's printable
// part.

#include "support/fetch_fixture.h"
#include "support/qt_printers.h"
#include "support/terminal_text.h"

#include <QFile>

#include <ostream>
#include <string>

namespace reply_testing {
namespace {

using fetch_testing::FetchTest;
using fetch_testing::RunResult;
using fetch_testing::TempFilesIn;
using fetch_testing::WriteFile;
using testing_support::FaultReply;
using testing_support::FaultRequest;
using testing_support::FaultServer;

// Where the server puts its text.
enum class Place {
    BulkAnswer,  // the whole reply to the bulk request
    ListPath,    // the path of an entry of the list (the server then answers "Missing" for it)
    Trailing,    // behind the last stream of the bulk reply
};

struct Text {
    const char* name;
    QByteArray bytes;
    const char* shown;   // a printable part that must reach the output
    const char* hidden;  // inside an escape sequence: must not reach it (may be null)
};

const Text Texts[] = {
    {"CsiClearScreen", "\x1b[2J\x1b[Hforged", "forged", nullptr},
    {"OscSetTitle", "\x1b]0;pwned\x07title", "title", "pwned"},
    {"Bell",
     "ding\x07\x07"
     "dong",
     "dong", nullptr},
    {"CarriageReturn", "ok\rforged line", "forged line", nullptr},
    {"Backspace",
     "abc\b\b\b"
     "xyz",
     "xyz", nullptr},
    {"C1Controls",
     "\xc2\x9b"
     "2Jc1\xc2\x9d"
     "0;t\xc2\x9c"
     "after\xc2\x85"
     "next",
     "after", nullptr},
    {"Delete",
     "del\x7f"
     "ete",
     "ete", nullptr},
    {"InvalidUtf8",
     "bad\xff\xfe\xc0\xaf"
     "utf",
     "utf", nullptr},
    {"BidiOverride",
     "photo\xe2\x80\xae"
     "gpj.exe",
     "gpj.exe", nullptr},
    {"HundredKilobytes", "long" + QByteArray(100000, 'x'), "longxxxx", nullptr},
};

struct Row {
    Place place;
    Text text;
};

std::string RowName(const Row& row) {
    const char* place = row.place == Place::BulkAnswer ? "BulkAnswer"
                        : row.place == Place::ListPath ? "ListPath"
                                                       : "Trailing";
    return std::string(place) + "_" + row.text.name;
}

void PrintTo(const Row& row, std::ostream* out) {
    *out << RowName(row);
}

std::vector<Row> AllRows() {
    std::vector<Row> rows;
    for (const Place place : {Place::BulkAnswer, Place::ListPath, Place::Trailing}) {
        for (const Text& text : Texts) {
            rows.push_back({place, text});
        }
    }
    return rows;
}

QByteArray XmlEscaped(QByteArray bytes) {
    return bytes.replace('&', "&amp;").replace('<', "&lt;").replace('"', "&quot;");
}

class ServerTextTable : public FetchTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ServerTextTable, ReachesTheTerminalPrintableAndShort) {
    const Row& row = GetParam();
    WriteFile(source_, QStringLiteral("bin/game"), "the game");
    WriteFile(source_, QStringLiteral("Data/a.txt"), "a text");
    Publish();
    if (row.place == Place::ListPath) {
        // The entry keeps its size and digest; the server has no file of that name.
        QFile list(server_ + QStringLiteral("/files.xml"));
        ASSERT_TRUE(list.open(QIODevice::ReadOnly));
        QByteArray xml = list.readAll();
        list.close();
        const QByteArray path = "path=\"Data\\a.txt\"";
        ASSERT_TRUE(xml.contains(path));
        xml.replace(path, "path=\"Data\\" + XmlEscaped(row.text.bytes) + '"');
        ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        list.write(xml);
    }
    FaultServer server(testing_support::PublishedFolderHandler(
        server_, [&row](const FaultRequest& request, FaultReply& reply) {
            if (request.method != "POST") {
                return;
            }
            if (row.place == Place::BulkAnswer) {
                reply.body = row.text.bytes;
            } else if (row.place == Place::Trailing) {
                reply.body += row.text.bytes;
            }
        }));

    const RunResult r =
        Update(server.baseAddress(), {QStringLiteral("--retry-delays"), QStringLiteral("none")});

    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_EQ(testing_support::UnprintableIn(r.outBytes), QString());
    EXPECT_EQ(testing_support::UnprintableIn(r.errBytes), QString());
    // A few short lines, whatever the server sent.
    const QString all = r.out + r.err;
    EXPECT_LT(r.outBytes.size() + r.errBytes.size(), 16384);
    for (const QString& line : all.split(QLatin1Char('\n'))) {
        EXPECT_LE(line.size(), 500) << line.left(80).toStdString();
    }
    EXPECT_TRUE(all.contains(QString::fromUtf8(row.text.shown))) << all.toStdString();
    if (row.text.hidden != nullptr) {
        EXPECT_FALSE(all.contains(QString::fromUtf8(row.text.hidden))) << all.toStdString();
    }
    EXPECT_EQ(TempFilesIn(launcher_), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Texts, ServerTextTable, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& instance) {
                             return RowName(instance.param);
                         });

}  // namespace
}  // namespace reply_testing
