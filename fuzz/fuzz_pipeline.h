#pragma once
// A download pipeline over the client folder, with the recording window of the worker tests and
// a clock that moves 0.7 s per block, and the folder checks both pipeline harnesses make.

#include "engine/pipeline/stream_pipeline.h"
#include "engine/report/report_observer.h"
#include "engine/report/run_status.h"
#include "support/fake_window.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace fuzzing {

// The name an entry's file gets on disk, relative to the client folder.
QString DiskName(const QString& entryPath);
// Lower-case hexadecimal MD5 of `bytes`, as the list writes a digest.
std::string Md5Hex(const QByteArray& bytes);
// One bzip2 stream of `content`.
QByteArray Compress(const QByteArray& content, int blockSize100k);

class PipelineRun {
public:
    // The first entry of a fetch with this path is written beside it, with ".new".
    static inline const QString LauncherName = QStringLiteral("launcher.bin");

    PipelineRun();
    // Starts the fetch of `entries` (the endMarker is appended) at `first`.
    void Start(std::vector<engine::File> entries, std::size_t first);

    // Feeds `reply` in blocks of the given sizes (the last block takes what is left), each a copy
    // of its own so reads past its end are the sanitizer's to see. After every block the folder
    // holds only files of `targets` and at most one temporary file, no larger than
    // `bound(currentIndex)`. Answers the answers; stops after a refused block.
    std::vector<std::size_t> Feed(const QByteArray& reply, const std::vector<std::size_t>& blocks,
                                  const std::set<QString>& targets,
                                  const std::function<qsizetype(std::size_t)>& bound);

    engine::StreamPipeline& pipeline() { return pipeline_; }
    std::vector<engine::File>& entries() { return entries_; }

private:
    testing_support::FakeWindow window_;
    engine::DownloadSettings settings_ = window_.Settings(QStringLiteral("http://127.0.0.1:9/"));
    engine::PendingReport report_;
    std::chrono::steady_clock::time_point now_{};
    engine::RunExecutor executor_;
    engine::ReportObserver reportObserver_{settings_, report_, &window_.taskbar};
    engine::RunStatus status_{settings_, reportObserver_};
    engine::StreamPipeline pipeline_{settings_, executor_, status_};
    std::vector<engine::File> entries_;
};

// Checks that the folder holds exactly `expected` (relative names and contents) besides
// `temps` temporary files, and nothing outside it.
void CheckFolder(const std::map<QString, QByteArray>& expected, const char* when, int temps = 0);

// Counts the boxes with this text.
std::size_t BoxesWithText(const QString& text);

}  // namespace fuzzing
