#pragma once
// A download pipeline over a temporary client folder, with the recording window of the worker
// tests and a clock the test moves by hand.

#include "engine/pipeline/stream_pipeline.h"
#include "engine/report/report_observer.h"
#include "engine/report/run_status.h"
#include "platform/dialogs.h"
#include "support/bytes.h"
#include "support/fake_window.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace pipeline_testing {

// One compressed file of a reply: its content and its bzip2 stream.
struct Payload {
    QString path;
    QByteArray content;
    QByteArray stream;
};
Payload MakePayload(const QString& path, const QByteArray& content, int blockSize100k = 9);
// Content that compresses badly (many output buffers per input block).
using testing_support::RandomBytes;

// An entry for `payload` with its right digest; `size` is its stream's length, as the list
// declares it.
engine::File EntryFor(const Payload& payload);
// The entries of `payloads` (EntryFor each), in their order.
std::vector<engine::File> EntriesFor(const std::vector<Payload>& payloads);
// The reply that carries `payloads`: their streams back to back.
QByteArray ReplyOf(const std::vector<Payload>& payloads);

class PipelineTest : public testing::Test {
protected:
    PipelineTest();
    ~PipelineTest() override;

    // Makes the pipeline (again) and starts a fetch of `entries` from index `first`, with the
    // endMarker appended.
    void StartFetch(std::vector<engine::File> entries, std::size_t first = 0,
                    std::int64_t totalBytes = -2);
    // Feeds `reply` in blocks that end at each of `splits` (ascending offsets) and at its end.
    // Answers the answer of each block; stops after a block that was refused.
    std::vector<std::size_t> Feed(const QByteArray& reply, const std::vector<qsizetype>& splits);
    std::size_t FeedAll(const QByteArray& reply) { return Feed(reply, {}).back(); }

    QByteArray Read(const QString& path) const;
    void Put(const QString& path, const QByteArray& content) const;
    // Names of leftover temporary files anywhere in the folder.
    QStringList TempFiles() const;
    std::vector<platform::DialogRequest> Boxes() const { return dialogs_.requests(); }

    QTemporaryDir dir_;
    QString previousFolder_;
    platform::DialogRecorder dialogs_;
    platform::ScopedDialogService scopedDialogs_{dialogs_};
    testing_support::FakeWindow window_;
    engine::DownloadSettings settings_ = window_.Settings(QStringLiteral("http://127.0.0.1:9/"));
    engine::PendingReport report_;
    std::chrono::steady_clock::time_point now_{};
    std::vector<engine::File> entries_;
    engine::RunExecutor executor_;  // the pools of the pipelines the test makes
    // The observers a run puts before its pipeline: the window's adapter over report_, then the
    // status line's; made anew with each pipeline.
    std::unique_ptr<engine::ReportObserver> reportObserver_;
    std::unique_ptr<engine::RunStatus> status_;
    std::unique_ptr<engine::StreamPipeline> pipeline_;
};

}  // namespace pipeline_testing
