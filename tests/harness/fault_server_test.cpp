// The fault-injecting server does what the transfer tests rely on.
#include "support/fault_server.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <bzlib.h>
#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

using testing_support::FaultReply;
using testing_support::FaultRequest;
using testing_support::FaultServer;

// The outcome of one transfer. The body keeps whatever arrived even when the code is an error, and
// the status stays 0 if no response came.
struct Fetched {
    CURLcode code;
    long status;
    QByteArray body;
};

// Appends each block to the QByteArray behind the user pointer. Returning any count other than the
// one handed over would make libcurl end the transfer with a write error.
size_t Collect(char* data, size_t size, size_t count, void* user) {
    static_cast<QByteArray*>(user)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// Sends a GET, or a POST when fields are given. libcurl does not copy those fields, so they must
// outlive the call.
Fetched Fetch(const QString& url, const QByteArray* postFields = nullptr) {
    Fetched result{};
    CURL* handle = curl_easy_init();
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(handle, CURLOPT_URL, address.constData());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &result.body);
    // Under 1 byte a second for 2 seconds ends the transfer as timed out. The stalled row depends
    // on this, as it would otherwise wait on.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 2L);
    if (postFields) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // Without a stated size libcurl measures the fields up to the first NUL, so they must be
        // text, such as an escaped form.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, postFields->constData());
    }
    result.code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_cleanup(handle);
    return result;
}

QByteArray Compress(const QByteArray& text) {
    QByteArray out(text.size() * 2 + 600, '\0');
    // Goes in as the room available and comes back as the bytes used: 43 bytes of names get a
    // buffer of 686, then cut to fit.
    unsigned length = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(text.constData()),
                             static_cast<unsigned>(text.size()), 9, 0, 0);
    out.truncate(length);
    return out;
}

TEST(FaultServer, CutsStallsAndFullReplies) {
    const QByteArray body(100000, 'z');
    struct Row {
        const char* name;
        FaultReply::Cut cut;
        CURLcode expected;
        qsizetype received;
    };
    const Row rows[] = {
        {"whole", FaultReply::Cut::None, CURLE_OK, body.size()},
        {"closed early", FaultReply::Cut::Close, CURLE_PARTIAL_FILE, 5000},
        {"reset", FaultReply::Cut::Reset, CURLE_RECV_ERROR, 5000},
        {"stalled", FaultReply::Cut::Stall, CURLE_OPERATION_TIMEDOUT, 5000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FaultServer server([&](const FaultRequest&) {
            FaultReply reply;
            reply.body = body;
            reply.cut = row.cut;
            // Set for the whole reply too, where it must have no effect: all 100000 bytes are
            // expected there, 5000 in the other rows.
            reply.cutAt = 5000;
            return reply;
        });
        const Fetched got = Fetch(server.baseAddress() + "x");
        EXPECT_EQ(got.code, row.expected) << curl_easy_strerror(got.code);
        EXPECT_EQ(got.body.size(), row.received);
    }
}

TEST(FaultServer, ServesAPublishedFolderLikeTheBulkScript) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("Data");
    for (const char* name : {"Data/a.bin.bz2", "b.bin.bz2"}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(name) + "-content");
    }
    FaultServer server(testing_support::PublishedFolderHandler(dir.path()));

    Fetched got = Fetch(server.baseAddress() + "b.bin.bz2");
    EXPECT_EQ(got.body, "b.bin.bz2-content");
    got = Fetch(server.baseAddress() + "nothere.bz2");
    EXPECT_EQ(got.status, 404);

    // Four names joined by '*'. The missing third is answered with text after two files' contents,
    // and the repeated name behind it adds nothing.
    const QByteArray names = Compress("Data\\a.bin.bz2*b.bin.bz2*gone.bz2*b.bin.bz2");
    // The length is passed because compressed bytes may hold a NUL.
    char* escaped = curl_escape(names.constData(), static_cast<int>(names.size()));
    const QByteArray form = QByteArray("files=") + escaped;
    curl_free(escaped);
    got = Fetch(server.baseAddress() + "download.php", &form);
    EXPECT_EQ(got.body, "Data/a.bin.bz2-contentb.bin.bz2-contentMissing gone.bz2");
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.requests().back().method, "POST");
}

}  // namespace
