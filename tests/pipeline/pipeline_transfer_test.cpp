// The pipeline behind real libcurl transfers from a server on loopback: a reply cut by the
// network, a reply that stops inside a stream without an error, and a bulk body as the server
// receives it.
#include "pipeline_fixture.h"

#include "engine/net/fetch_plan.h"
#include "support/fault_server.h"
#include "support/folder_snapshot.h"
#include "support/qt_printers.h"

#include <QDir>

#include <curl/curl.h>

namespace pipeline_testing {
namespace {

using testing_support::FaultReply;
using testing_support::FaultRequest;
using testing_support::FaultServer;

// Lets curl and a loopback server decide how a reply is cut into blocks, then checks what the
// pipeline made of it. The constructor prepares two payloads and the reply that joins their
// streams. A test gives the server a handler that answers with that reply or a part of it, calls
// StartFetch, then runs Transfer, which blocks until curl is done. StartFetch must come first,
// because Transfer hands curl the raw pointer of the current pipeline. Afterwards the test asks
// the pipeline for its state and reads the folder.
class PipelineTransferTest : public PipelineTest {
protected:
    PipelineTransferTest() {
        // The pipeline does not make missing folders: an entry whose folder is absent fails with a
        // box. The path is relative to the folder that is current once the base constructor has
        // run.
        QDir().mkpath(QStringLiteral("Data"));
        payloads_ = {MakePayload(QStringLiteral("Data\\a.bin"), RandomBytes(300000, 7)),
                     MakePayload(QStringLiteral("Data\\b.bin"), QByteArray(700000, 'b'))};
        entries_in_ = EntriesFor(payloads_);
        reply_ = ReplyOf(payloads_);
    }

    CURLcode Transfer(const QString& address, const std::string* body = nullptr) {
        CURL* handle = curl_easy_init();
        const QByteArray url = address.toUtf8();
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, pipeline_.get());
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, engine::StreamWriteCallback);
        curl_easy_setopt(handle, CURLOPT_URL, url.constData());
        if (body != nullptr) {
            // curl keeps this pointer instead of copying the text and, with no size set, measures
            // it with strlen. The body must therefore outlive curl_easy_perform and hold no zero
            // byte.
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->c_str());
        }
        const CURLcode code = curl_easy_perform(handle);
        curl_easy_cleanup(handle);
        return code;
    }

    std::vector<Payload> payloads_;
    std::vector<engine::File> entries_in_;
    QByteArray reply_;
};

TEST_F(PipelineTransferTest, CutRepliesLeaveTheFolderAsItWas) {
    Put(QStringLiteral("Data/a.bin"), "old a");
    Put(QStringLiteral("Data/b.bin"), "old b");
    const testing_support::FolderSnapshot before = testing_support::Snapshot(dir_.path());
    struct Row {
        const char* name;
        FaultReply::Cut cut;
        qint64 declaredLength;
        bool transferOk;
    };
    const Row rows[] = {
        {"connection closed before the announced end", FaultReply::Cut::Close, -1, false},
        {"connection reset", FaultReply::Cut::Reset, -1, false},
        {"short reply announced as short", FaultReply::Cut::None, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Half of the first stream, so no entry is complete at the cut and the folder must stay
        // exactly as the snapshot has it.
        const qint64 cutAt = payloads_[0].stream.size() / 2;
        FaultServer server([&](const FaultRequest&) {
            FaultReply reply;
            // With Cut::None the body itself is shortened, so curl sees a complete reply and
            // reports success. The other rows pass the whole body and leave the break at cutAt to
            // the server, which curl reports as an error.
            reply.body = row.cut == FaultReply::Cut::None ? reply_.left(cutAt) : reply_;
            reply.cut = row.cut;
            reply.cutAt = cutAt;
            reply.chunk = 4096;
            return reply;
        });
        StartFetch(entries_in_);
        const CURLcode code = Transfer(server.baseAddress() + QStringLiteral("download.php"));
        EXPECT_EQ(code == CURLE_OK, row.transferOk) << curl_easy_strerror(code);
        // Without an error the reply still stopped inside a stream: the fetch step can tell.
        EXPECT_TRUE(pipeline_->insideStream());
        EXPECT_FALSE(pipeline_->Delivered(0));
        pipeline_->Abandon();
        EXPECT_EQ(testing_support::Describe(before, testing_support::Snapshot(dir_.path())),
                  QString());
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PipelineTransferTest, ABulkRequestDeliversItsBatchAndTheServerReadsItsNames) {
    FaultServer server([&](const FaultRequest&) {
        FaultReply reply;
        reply.body = reply_;
        reply.chunk = 1000;
        return reply;
    });
    StartFetch(entries_in_);
    // The end of a batch is exclusive: {0, 2} covers entries 0 and 1, so the last one to ask about
    // below is batch.end - 1. The endMarker after them is not part of it.
    const engine::Batch batch = engine::NextBatch(entries_, 0);
    ASSERT_EQ(batch, (engine::Batch{0, 2}));
    QStringList tooLong;
    const std::string body = engine::BulkRequestBody(entries_, batch, tooLong);
    ASSERT_EQ(Transfer(server.baseAddress() + QStringLiteral("download.php"), &body), CURLE_OK);
    EXPECT_TRUE(pipeline_->Delivered(batch.end - 1));
    EXPECT_TRUE(pipeline_->atEnd());
    for (const Payload& p : payloads_) {
        EXPECT_EQ(Read(QString(p.path).replace('\\', '/')), p.content);
    }
    const std::vector<FaultRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const QByteArray compressed = requests[0].FormField("files");
    QByteArray names(4096, '\0');
    // In and out: the buffer's capacity before the call, the number of bytes written after it,
    // which is why names is cut to it below.
    unsigned length = static_cast<unsigned>(names.size());
    ASSERT_EQ(
        BZ2_bzBuffToBuffDecompress(names.data(), &length, const_cast<char*>(compressed.constData()),
                                   static_cast<unsigned>(compressed.size()), 0, 0),
        BZ_OK);
    names.truncate(length);
    EXPECT_EQ(names, "Data\\a.bin.bz2*Data\\b.bin.bz2");
}

}  // namespace
}  // namespace pipeline_testing
