#include "support/publish_fixture.h"

#include "engine/net/fetch_plan.h"
#include "support/php_server.h"
#include "support/qt_printers.h"

#include <QFile>

#include <curl/curl.h>

#include <unistd.h>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

using publish_testing::Bunzip;
using publish_testing::PublishFixture;
using publish_testing::RandomBytes;
using publish_testing::ReadAll;

struct Reply {
    long status = 0;
    QByteArray body;
};

size_t Collect(char* data, size_t size, size_t count, void* target) {
    static_cast<QByteArray*>(target)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// One request with libcurl, as the launcher makes it: a form POST when `body` is given.
Reply Request(const QString& url, const std::string* body) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                   &curl_easy_cleanup);
    Reply reply;
    const std::string address = url.toStdString();
    curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    if (body != nullptr) {
        curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    const CURLcode result = curl_easy_perform(curl.get());
    EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

std::string Escaped(const std::string& bytes) {
    const std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size())), &curl_free);
    return escaped.get();
}

// A form body carrying these names exactly as written (no ".bz2" appended).
std::string BodyForNames(const std::string& nameList) {
    return "files=" + Escaped(engine::Bz2Compress(nameList, 9, 0, 0));
}

class DownloadScriptTest : public PublishFixture {
protected:
    void SetUp() override {
        Write(QStringLiteral("readme.txt"), "hello\n");
        Write(QStringLiteral("Data/a.bin"), "first file");
        Write(QStringLiteral("Data/My File.bin"), "spaced");
        Write(QStringLiteral("Data/Maps/big.bin"), RandomBytes(3'000'000, 7));
        Write(QStringLiteral(".hidden/x.ini"), "[x]");
        Publish();
        // Things in the served folder that must never leave it through the script.
        QFile secret(elsewhere_.path() + QStringLiteral("/secret.bz2"));
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write("secret");
        secret.close();
        ASSERT_EQ(::symlink(secret.fileName().toUtf8().constData(),
                            OutputPath(QStringLiteral("leak.bz2")).toUtf8().constData()),
                  0);
        server_ = std::make_unique<testing_support::PhpServer>(OutputPath());
    }

    QString ScriptAddress() const {
        return server_->baseAddress() + QStringLiteral("download.php");
    }
    QByteArray Compressed(const QString& path) const {
        QString slashed = path;
        slashed.replace('\\', '/');
        return ReadAll(OutputPath(slashed + QStringLiteral(".bz2")));
    }

    std::unique_ptr<testing_support::PhpServer> server_;
};

TEST_F(DownloadScriptTest, ALaunchersBulkRequestGetsTheFilesBackToBack) {
    // The entries in the order the fetch step holds them, closed by the end marker.
    const List list = ReadList();
    std::vector<engine::File> entries(list.entries.begin(), list.entries.end());
    entries.push_back(engine::endMarker);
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
    EXPECT_EQ(reply.body.size(), expected.size());
    EXPECT_TRUE(reply.body == expected);
    int streams = 0;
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
        for (const char* leak : {"Warning", "Notice", "Fatal", "Deprecated", "<b>", ".php"}) {
            EXPECT_FALSE(reply.body.contains(leak)) << leak << ": " << reply.body.toStdString();
        }
    }
}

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
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return 0;
}

// A name list of a few hundred bytes that unpacks to far more than the script's 16 MiB limit
// must be refused while the script holds little: it reads the list in bounded pieces. Each
// row gets a server of its own, so that the process's peak is that of its one request.
TEST_F(DownloadScriptTest, NameListBombsAreAnsweredWithinBoundedMemory) {
    constexpr qint64 MemoryBound = 64 << 20;
    struct Row {
        const char* name;
        std::string names;
        long status;
    };
    const Row rows[] = {
        {"one name of 256 MiB", std::string(256u << 20, 'a'), 400},
        // Within the limit, but millions of empty names: answered at the first one.
        {"16 MiB of separators", std::string((16u << 20) - 1, '*'), 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string body = BodyForNames(row.names);
        ASSERT_LT(body.size(), 100000u);
        qputenv("BRELMAR_REPORT_PEAK_MEMORY", "1");
        testing_support::PhpServer server(OutputPath());
        qunsetenv("BRELMAR_REPORT_PEAK_MEMORY");

        const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                       &curl_easy_cleanup);
        QByteArray answer;
        qint64 scriptPeak = -1;
        const std::string address = (server.baseAddress() + "download.php").toStdString();
        curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &CollectHeader);
        curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &scriptPeak);
        curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
        ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);

        EXPECT_EQ(status, row.status) << answer.left(200).toStdString();
        EXPECT_GT(scriptPeak, 0);
        EXPECT_LT(scriptPeak, MemoryBound);
        const qint64 resident = PeakResidentBytes(server.processId());
        EXPECT_GT(resident, 0);
        EXPECT_LT(resident, MemoryBound);
        std::printf("%s: script peak %lld bytes, process peak resident %lld bytes\n", row.name,
                    static_cast<long long>(scriptPeak), static_cast<long long>(resident));
    }
}

}  // namespace
