/*
 * Publishes a small tree, serves the output folder with a local PHP server and posts name lists to
 * download.php over libcurl, comparing status and reply bytes with the files on disk. A raw list
 * is names joined with `*`, compressed with bzip2, percent-encoded and sent as the form field
 * `files`; BodyForNames builds it from any string, while engine::BulkRequestBody builds the body a
 * launcher would send from list entries. The fixture publishes before it starts the server, and
 * tests may add more files to the served folder afterwards. The memory test starts further servers
 * itself, because it measures whole processes.
 */
#include "support/publish_fixture.h"

#include "engine/net/fetch_plan.h"
#include "support/php_server.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <curl/curl.h>

#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

using publish_testing::Bunzip;
using publish_testing::PublishFixture;
using publish_testing::RandomBytes;
using publish_testing::ReadAll;

// `status` stays 0 when no HTTP answer arrived, so a failed transfer cannot pass for a 200 or a
// 400.
struct Reply {
    long status = 0;
    QByteArray body;
};

// libcurl hands over a reply in as many pieces as it likes, so each call appends. Returning
// anything but the number of bytes offered would make libcurl abort the transfer with a write
// error.
size_t Collect(char* data, size_t size, size_t count, void* target) {
    static_cast<QByteArray*>(target)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// One request with libcurl, as the launcher makes it: a form POST when `body` is given.
Reply Request(const QString& url, const std::string* body) {
    // A fresh handle for each request: no option or open connection carries over from one table
    // row to the next.
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                   &curl_easy_cleanup);
    Reply reply;
    const std::string address = url.toStdString();
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    // A null `body` means GET, while an empty string is still a POST with no content. The bad
    // request table has a row for each.
    if (body != nullptr) {
        curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
        // libcurl keeps this pointer instead of copying the bytes, so the string must stay alive
        // and unchanged until curl_easy_perform returns.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    const CURLcode result = curl_easy_perform(curl.get());
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in void
    // functions.
    EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

// Compressed data holds NULs and bytes such as `&`, `+` and `%` that mean something in a form, so
// all of it is percent-encoded. The length is passed along because a NUL would otherwise end the
// input; the result is plain text and can be copied as a C string.
std::string Escaped(const std::string& bytes) {
    const std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size())), &curl_free);
    return escaped.get();
}

// A form body carrying these names exactly as written (no ".bz2" appended).
std::string BodyForNames(const std::string& nameList) {
    // Compression comes first and escaping last, the reverse of what the receiver undoes: PHP
    // decodes the form field, then the script unpacks it.
    return "files=" + Escaped(engine::Bz2Compress(nameList, 9, 0, 0));
}

// SetUp runs before each test, so every test starts with a newly published folder and a server
// process of its own, and files placed by one test do not reach the next.
class DownloadScriptTest : public PublishFixture {
protected:
    void SetUp() override {
        // The tree covers a root file, a subfolder, a name with a space, a nested folder and a
        // hidden folder. These names recur in the tables below, so renaming one means changing its
        // rows too.
        Write(QStringLiteral("readme.txt"), "hello\n");
        Write(QStringLiteral("Data/a.bin"), "first file");
        Write(QStringLiteral("Data/My File.bin"), "spaced");
        // Random bytes hardly compress, so this file's .bz2 stays near 3 MB and makes the bulk
        // reply far larger than the small texts would.
        Write(QStringLiteral("Data/Maps/big.bin"), RandomBytes(3'000'000, 7));
        Write(QStringLiteral(".hidden/x.ini"), "[x]");
        Publish();
        // Things in the served folder that must never leave it through the script.
        QFile secret(elsewhere_.path() + QStringLiteral("/secret.bz2"));
        // A fatal failure in SetUp keeps the test body from running, so no test gets to use
        // `server_` while it is still null.
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write("secret");
        secret.close();
        // The link has a ".bz2" name and a readable target, so checking the name or the file's
        // existence would not be enough to refuse it. Only resolving where it leads shows that the
        // target lies outside the folder.
        ASSERT_EQ(::symlink(secret.fileName().toUtf8().constData(),
                            OutputPath(QStringLiteral("leak.bz2")).toUtf8().constData()),
                  0);
        server_ = std::make_unique<testing_support::PhpServer>(OutputPath());
    }

    QString ScriptAddress() const {
        // The base address has to end in a slash, since the script's name is appended directly.
        return server_->baseAddress() + QStringLiteral("download.php");
    }
    // A file of `bytes` zero bytes at `relative` (with `/`) in the served folder, holding no
    // disk blocks: the script sends any ".bz2" file as it is, whatever its content.
    void PlaceSparse(const QString& relative, qint64 bytes) const {
        const QString path = OutputPath(relative);
        // An ASSERT in a helper leaves only the helper. The calling test continues with the
        // failure recorded, and its later size checks then fail as well.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_TRUE(file.resize(bytes));
    }
    // Takes a path with either separator, as the list writes it with `\` and the disk needs `/`:
    // `Data\a.bin` reads Data/a.bin.bz2 from the output folder.
    QByteArray Compressed(const QString& path) const {
        QString slashed = path;
        slashed.replace('\\', '/');
        return ReadAll(OutputPath(slashed + QStringLiteral(".bz2")));
    }

    // As a member of the derived class it is destroyed before the base fixture's members, so the
    // server stops before they go.
    std::unique_ptr<testing_support::PhpServer> server_;
};

TEST_F(DownloadScriptTest, ALaunchersBulkRequestGetsTheFilesBackToBack) {
    // The entries in the order the fetch step holds them, closed by the end marker.
    const List list = ReadList();
    std::vector<engine::File> entries(list.entries.begin(), list.entries.end());
    entries.push_back(engine::endMarker);
    // `end` is exclusive, so the batch covers every file and stops before the end marker: with
    // five files the vector has six entries and the batch runs from 0 to 5.
    const engine::Batch batch{0, entries.size() - 1};
    QStringList tooLong;
    const std::string body = engine::BulkRequestBody(entries, batch, tooLong);

    const Reply reply = Request(ScriptAddress(), &body);
    EXPECT_EQ(reply.status, 200);
    QByteArray expected;
    QByteArray content;
    for (std::size_t i = batch.first; i < batch.end; ++i) {
        expected += Compressed(entries[i].path);
        QString slashed = entries[i].path;
        slashed.replace('\\', '/');
        content += ReadAll(SourcePath(slashed));
    }
    // The sizes are compared first because they print as two short numbers. The contents go
    // through EXPECT_TRUE, which keeps megabytes of binary data out of a failure message.
    EXPECT_EQ(reply.body.size(), expected.size());
    EXPECT_TRUE(reply.body == expected);
    int streams = 0;
    // bzip2 streams laid end to end still unpack as one, so the whole reply must yield the sources
    // in list order, with one stream counted for each file.
    EXPECT_TRUE(Bunzip(reply.body, &streams) == content);
    EXPECT_EQ(streams, static_cast<int>(batch.end - batch.first));
}

TEST_F(DownloadScriptTest, AnswersMissingForWhatItMustNotOrCannotServe) {
    struct Row {
        const char* name;
        std::string names;                   // the name list as posted
        QByteArray served;                   // the files expected before the answer
        std::optional<std::string> missing;  // the name in the "Missing" answer
    };
    const QByteArray a = Compressed(QStringLiteral("Data\\a.bin"));
    const QByteArray readme = Compressed(QStringLiteral("readme.txt"));
    // The NUL row passes its length because a C string would end at the NUL: 14 characters of
    // readme.txt.bz2, the NUL and 4 of .bz2 make 19.
    const std::vector<Row> rows = {
        {"forward slashes", "Data/a.bin.bz2*readme.txt.bz2", a + readme, std::nullopt},
        {"a name with a space", "Data\\My File.bin.bz2", Compressed("Data\\My File.bin"),
         std::nullopt},
        {"missing after a file", "Data\\a.bin.bz2*Data\\nope.bin.bz2*readme.txt.bz2", a,
         "Data\\nope.bin.bz2"},
        {"wrong letter case", "data\\A.bin.bz2", {}, "data\\A.bin.bz2"},
        {"traversal", "..\\..\\etc\\passwd", {}, "..\\..\\etc\\passwd"},
        {"traversal as the launcher asks", "readme.txt.bz2*..\\..\\etc\\passwd.bz2", readme,
         "..\\..\\etc\\passwd.bz2"},
        {"traversal that comes back", "Data\\..\\readme.txt.bz2", {}, "Data\\..\\readme.txt.bz2"},
        {"absolute", "/etc/passwd", {}, "/etc/passwd"},
        {"absolute published file",
         (OutputPath() + "/readme.txt.bz2").toStdString(),
         {},
         (OutputPath() + "/readme.txt.bz2").toStdString()},
        {"drive", "C:\\Windows\\win.ini.bz2", {}, "C:\\Windows\\win.ini.bz2"},
        {"the list", "files.xml", {}, "files.xml"},
        {"the script", "download.php", {}, "download.php"},
        {"the publisher's cache", ".brelmar-publish-cache", {}, ".brelmar-publish-cache"},
        {"a folder", "Data.bz2", {}, "Data.bz2"},
        {"a link out of the folder", "leak.bz2", {}, "leak.bz2"},
        {"a hidden published file", ".hidden\\x.ini.bz2", Compressed(".hidden\\x.ini"),
         std::nullopt},
        {"a name of one dot", ".\\readme.txt.bz2", {}, ".\\readme.txt.bz2"},
        {"an empty name", "readme.txt.bz2**readme.txt.bz2", readme, ""},
        {"a NUL byte",
         std::string("readme.txt.bz2\0.bz2", 19),
         {},
         std::string("readme.txt.bz2\0.bz2", 19)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string body = BodyForNames(row.names);
        const Reply reply = Request(ScriptAddress(), &body);
        EXPECT_EQ(reply.status, 200);
        QByteArray expected = row.served;
        // An optional holding "" still counts as set. The row with an empty name therefore expects
        // readme.txt's stream and then "Missing " with its trailing space, while nullopt expects
        // no such text at all.
        if (row.missing) {
            expected += "Missing ";
            expected += QByteArray::fromStdString(*row.missing);
        }
        EXPECT_EQ(reply.body, expected);
    }
}

TEST_F(DownloadScriptTest, BadRequestsGetA400WithAShortText) {
    struct Row {
        const char* name;
        std::optional<std::string> body;  // nothing: a GET
    };
    // The rows fail at successive stages: wrong method, no field, no bzip2 data, broken data
    // behind a valid start, and good data holding no name. PHP parses `files[]` into an array, so
    // the last row delivers a value of the wrong type.
    const std::vector<Row> rows = {
        {"a GET", std::nullopt},
        {"no field", std::string("other=1")},
        {"an empty body", std::string()},
        {"not bzip2", std::string("files=") + Escaped("Data\\a.bin.bz2")},
        {"bzip2 magic, then garbage", std::string("files=") + Escaped("BZh91AY&SYgarbage")},
        {"an empty list", BodyForNames("")},
        {"the field as an array",
         std::string("files[]=") + Escaped(engine::Bz2Compress("readme.txt.bz2", 9, 0, 0))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Reply reply = Request(ScriptAddress(), row.body ? &*row.body : nullptr);
        EXPECT_EQ(reply.status, 400);
        EXPECT_TRUE(reply.body.startsWith("Bad request")) << reply.body.toStdString();
        EXPECT_LT(reply.body.size(), 200);
        // These are marks of PHP's own diagnostics, which would reveal paths and script internals
        // to the client. The comparison is case-sensitive.
        for (const char* leak : {"Warning", "Notice", "Fatal", "Deprecated", "<b>", ".php"}) {
            EXPECT_FALSE(reply.body.contains(leak)) << leak << ": " << reply.body.toStdString();
        }
    }
}

// "prefix0*prefix1*...": `count` distinct names.
std::string NumberedNames(const std::string& prefix, int first, int count) {
    std::string names;
    // Separators go between names only, because one at either end would add an empty name. With
    // prefix `Large\`, first 0 and count 3 the numbers are 0, 1 and 2, matching the files the test
    // below places.
    for (int i = first; i < first + count; ++i) {
        if (i != first) {
            names += '*';
        }
        names += prefix + std::to_string(i) + ".bin.bz2";
    }
    return names;
}

// Two times gives `name*name`, and zero gives an empty list.
std::string Repeated(const std::string& name, int times) {
    std::string names;
    for (int i = 0; i < times; ++i) {
        names += (i == 0 ? "" : "*") + name;
    }
    return names;
}

// A launcher never asks for a name twice, for a file it fetches by itself, or for more than
// its largest batch (BulkBatchLimit and then one file of up to SingleFetchThreshold); a request
// that does is refused whole before a file byte is sent, however short it is.
TEST_F(DownloadScriptTest, RequestsBeyondALaunchersBatchAreRefusedBeforeAnyFileByte) {
    constexpr qint64 Threshold = engine::SingleFetchThreshold;
    constexpr qint64 LargestBatch = engine::BulkBatchLimit + Threshold;
    // The rows below fill the largest batch with exactly three files at the threshold. If the
    // engine's constants change their ratio, this stops the build instead of letting those rows
    // test some other size.
    static_assert(LargestBatch == 3 * Threshold);
    for (int i = 0; i < 200; ++i) {
        PlaceSparse(QStringLiteral("Large/%1.bin.bz2").arg(i), Threshold);
    }
    PlaceSparse(QStringLiteral("Large/over.bin.bz2"), Threshold + 1);
    // Added to three files at the threshold, this single byte brings the total to LargestBatch +
    // 1, the smallest sum that must be refused.
    PlaceSparse(QStringLiteral("Large/one.bin.bz2"), 1);
    struct Row {
        const char* name;
        std::string names;
        qint64 served;  // < 0: refused with a 400
    };
    const std::string large = "Large\\0.bin.bz2";
    // In the last row the second a.bin lies behind the missing name, so it does not count as a
    // repeat. Its 16 extra bytes are "Missing " (8) and "nope.bz2" (8).
    const std::vector<Row> rows = {
        {"a large name 800,000 times", Repeated(large, 800'000), -1},
        {"a large name twice", Repeated(large, 2), -1},
        {"a small name 1,000 times", Repeated("Data\\a.bin.bz2", 1000), -1},
        {"a name again with the other separator", "Data\\a.bin.bz2*Data/a.bin.bz2", -1},
        {"a name again, not next to itself", "Data\\a.bin.bz2*readme.txt.bz2*Data\\a.bin.bz2", -1},
        {"200 distinct large files", NumberedNames("Large\\", 0, 200), -1},
        {"a file above the single-fetch threshold", "Large\\over.bin.bz2", -1},
        {"the largest batch and one byte more",
         NumberedNames("Large\\", 0, 3) + "*Large\\one.bin.bz2", -1},
        {"a million distinct names", NumberedNames("Gone\\", 0, 1'000'000), -1},
        {"the largest batch", NumberedNames("Large\\", 0, 3), LargestBatch},
        {"a file at the threshold", large, Threshold},
        // The reply ends at a name it cannot serve, so what follows is never served.
        {"a name again after a missing one", "Data\\a.bin.bz2*nope.bz2*Data\\a.bin.bz2",
         Compressed(QStringLiteral("Data\\a.bin")).size() + 16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string body = BodyForNames(row.names);
        QElapsedTimer timer;
        // Started after the body is built, so compressing the long lists is not part of the
        // printed time. The time is for information and decides nothing.
        timer.start();
        const Reply reply = Request(ScriptAddress(), &body);
        std::printf("%s: %zu-byte request, HTTP %ld, %lld-byte reply in %lld ms\n", row.name,
                    body.size(), reply.status, static_cast<long long>(reply.body.size()),
                    static_cast<long long>(timer.elapsed()));
        if (row.served < 0) {
            EXPECT_EQ(reply.status, 400);
            // The message is cut to 200 bytes because a request wrongly served could return many
            // megabytes.
            EXPECT_TRUE(reply.body.startsWith("Bad request")) << reply.body.left(200).toStdString();
            EXPECT_LT(reply.body.size(), 200);
        } else {
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body.size(), row.served);
        }
    }
    // The flood of a large name fits in a request of about 2 KB.
    EXPECT_LT(BodyForNames(rows[0].names).size(), 4000u);
}

// The bounds leave every batch a launcher makes whole, its largest included: the batches of
// PlanTransfers over a list of files at and around the thresholds, each posted as the launcher
// posts it.
TEST_F(DownloadScriptTest, EveryBatchOfTheLaunchersPlanIsServedWhole) {
    constexpr qint64 Threshold = engine::SingleFetchThreshold;
    // With T for Threshold, the first three make 3T. The next run reaches T-1 + T-1 + 2 = 2T,
    // exactly BulkBatchLimit, and still takes one more T, for 3T again. The file of T+1 ends that
    // run, and the small files form the third batch.
    std::vector<qint64> sizes = {Threshold,
                                 Threshold,
                                 Threshold,  // the largest batch
                                 Threshold - 1,
                                 Threshold - 1,
                                 2,
                                 Threshold,
                                 Threshold + 1,  // fetched by itself, between two batches
                                 14};
    for (int i = 0; i < 3000; ++i) {
        sizes.push_back(37);  // the smallest compressed file of one byte
    }
    std::vector<engine::File> entries;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        engine::File entry;
        entry.path = QStringLiteral("Plan\\%1.bin").arg(i);
        // `size` is the size of the compressed file on disk, so the sizes of a batch add up to the
        // length of its reply.
        entry.size = sizes[i];
        entries.push_back(entry);
        PlaceSparse(QStringLiteral("Plan/%1.bin.bz2").arg(i), sizes[i]);
    }
    entries.push_back(engine::endMarker);

    int bulk = 0;
    qint64 largest = 0;
    for (const engine::PlannedTransfer& transfer : engine::PlanTransfers(entries, 0)) {
        // A file fetched by itself does not go through the script, so there is nothing to post for
        // it.
        if (!transfer.bulk) {
            continue;
        }
        ++bulk;
        qint64 expected = 0;
        for (std::size_t i = transfer.entries.first; i < transfer.entries.end; ++i) {
            expected += entries[i].size;
        }
        largest = std::max(largest, expected);
        SCOPED_TRACE(testing::Message()
                     << "entries " << transfer.entries.first << " to " << transfer.entries.end);
        QStringList tooLong;
        const std::string body = engine::BulkRequestBody(entries, transfer.entries, tooLong);
        const Reply reply = Request(ScriptAddress(), &body);
        EXPECT_EQ(reply.status, 200) << reply.body.left(200).toStdString();
        EXPECT_EQ(reply.body.size(), expected);
    }
    EXPECT_EQ(bulk, 3);
    // Shows that the plan really reached the upper bound; with smaller batches the loop would pass
    // without testing it.
    EXPECT_EQ(largest, engine::BulkBatchLimit + Threshold);
}

// libcurl calls this once for each header line, without a closing NUL. Header names ignore case,
// hence the lowered copy for the comparison. If the header does not come, the target keeps its
// starting value.
size_t CollectHeader(char* data, size_t size, size_t count, void* target) {
    const QByteArray line(data, static_cast<qsizetype>(size * count));
    if (line.toLower().startsWith("x-peak-memory:")) {
        *static_cast<qint64*>(target) = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return size * count;
}

// The peak resident size of a process so far (VmHWM), in bytes; 0 when it cannot be read.
qint64 PeakResidentBytes(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            // Skips the 6 characters of "VmHWM:" and takes the number before the unit, which the
            // kernel gives in kB: "20480 kB" becomes 20,971,520 bytes.
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return 0;
}

// A name list of a few hundred bytes that unpacks to far more than the script's 16 MiB limit
// must be refused while the script holds little: it reads the list in bounded pieces. Each
// row gets a server of its own, so that the process's peak is that of its one request.
TEST_F(DownloadScriptTest, NameListBombsAreAnsweredWithinBoundedMemory) {
    // 64 MiB is a quarter of the first list unpacked. The second list has 16,777,216 empty names,
    // which leaves 4 bytes for each, too few to split them into an array.
    constexpr qint64 MemoryBound = 64 << 20;
    struct Row {
        const char* name;
        std::string names;
        long status;
    };
    const Row rows[] = {
        {"one name of 256 MiB", std::string(256u << 20, 'a'), 400},
        // Within the size limit, but millions of empty names: more than a request may name.
        {"16 MiB of separators", std::string((16u << 20) - 1, '*'), 400},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string body = BodyForNames(row.names);
        ASSERT_LT(body.size(), 100000u);
        // The server process takes its environment when it starts, so the variable has to be set
        // before the constructor and can be removed right after, leaving other servers unaffected.
        qputenv("BRELMAR_REPORT_PEAK_MEMORY", "1");
        testing_support::PhpServer server(OutputPath());
        qunsetenv("BRELMAR_REPORT_PEAK_MEMORY");

        const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                       &curl_easy_cleanup);
        QByteArray answer;
        // Stays -1 when the reply carries no memory header, which the check for a value above 0
        // then catches.
        qint64 scriptPeak = -1;
        const std::string address = (server.baseAddress() + "download.php").toStdString();
        curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &CollectHeader);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &scriptPeak);
        curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
        // No size is given, so libcurl measures the string itself. That works because the
        // percent-encoded body holds no NUL.
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
        ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);

        EXPECT_EQ(status, row.status) << answer.left(200).toStdString();
        EXPECT_GT(scriptPeak, 0);
        EXPECT_LT(scriptPeak, MemoryBound);
        // The header gives the script's own figure, while this one covers the whole process,
        // including memory PHP does not count. It must be read while `server` is alive, as the
        // /proc entry disappears with the process.
        const qint64 resident = PeakResidentBytes(server.processId());
        EXPECT_GT(resident, 0);
        EXPECT_LT(resident, MemoryBound);
        std::printf("%s: script peak %lld bytes, process peak resident %lld bytes\n", row.name,
                    static_cast<long long>(scriptPeak), static_cast<long long>(resident));
    }
}

}  // namespace
