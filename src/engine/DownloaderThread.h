#pragma once
// The update worker: one update run on its own thread. The window (or a front end) creates it,
// starts it and owns it; the run reaches the controls only through the report and the window
// thread of its settings. Construct, start and destroy it on the window thread; the members
// below belong to the worker thread while the run lasts.

#include "engine/download_settings.h"
#include "engine/file_list.h"
#include "engine/file_utils.h"
#include "engine/report.h"
#include "engine/run_outcome.h"
#include "engine/stream_pipeline.h"
#include "engine/texts.h"
#include "platform/files.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef void CURL;

namespace engine {

// Entries larger than this are fetched first and one by one; the others in bulk requests.
inline constexpr std::int64_t SingleFetchThreshold = 9437184;

// A monotonic counter in nanoseconds and its frequency, for transfer speeds.
inline std::int64_t PerformanceCounter() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
inline constexpr std::int64_t PerformanceFrequency = 1000000000;

class TDownloaderThread {
public:
    // Checks the base address (a missing trailing "/" shows an "Error" box and ends the process
    // with code 1) and sets up the HTTP library. `taskbar` is the address of the window's taskbar
    // pointer, which may hold null; `storedStamp` the window's stored list time stamp, read and
    // updated by the run. Both stay the caller's and must outlive the worker.
    TDownloaderThread(bool createSuspended, const DownloadSettings& settings,
                      Taskbar* const* taskbar, std::int64_t* storedStamp);
    // Asks a running worker to stop and waits for the end of its run. Call it where the window
    // thread can still serve the run's synchronised calls (a front end drains its CallQueue
    // until Finished() first), or the two wait for each other.
    virtual ~TDownloaderThread();
    TDownloaderThread(const TDownloaderThread&) = delete;
    TDownloaderThread& operator=(const TDownloaderThread&) = delete;

    void Start();      // runs Execute on a new thread; once
    void Terminate();  // asks the run to stop; CheckFiles looks at it when it starts
    bool Terminated() const { return terminated_.load(); }
    bool Finished() const { return finished_.load(); }  // Execute has returned
    // How the run ended; read it after Finished() (Failed before).
    RunOutcome Outcome() const { return outcome_.load(); }
    void WaitFor();  // joins the thread

    // --- The run's state; read and written on the worker thread only. ---
    DownloadSettings settings;
    Taskbar* const* taskbar;
    std::int64_t* storedStamp;
    std::int64_t startCounter = 0;
    std::int64_t lastCounter = 0;
    std::int64_t counterFrequency = 0;
    bool buttonsEnabled = false;
    File* current = nullptr;  // the entry being fetched, inside the run's vector; null: none
    std::string url;
    std::unique_ptr<QByteArray> received;  // the body of files.xml
    std::int64_t totalBytes = 0;           // summed size of the entries left to fetch
    Fields report;
    // The streaming pipeline every file transfer of the run writes through (the fetch step's
    // and the launcher self-update's).
    StreamPipeline& pipeline() { return pipeline_; }
    // The run's one transfer handle, from the start of Execute to its end steps; reset after each
    // transfer. Null outside a run.
    CURL* handle = nullptr;
    // The total bar's maximum as the list transfer counts against it: the announced length, or
    // the bar's maximum when the transfer began.
    std::int64_t listTotal = 0;
    // Checking threads of the verification; 0: one per logical processor.
    int checkerThreadCount = 0;
    // The exit code when the fetch step fails, after the step's box. Not 0: a caller must be
    // able to tell a folder left incomplete from one that is up to date.
    int fetchFailedExitCode = 2;

    // Applies the pending report on the window thread and waits (the "apply" of every step).
    void Apply();
    // Applies buttonsEnabled to both buttons on the window thread and waits.
    void ApplyButtonsNow();
    // Sets the status line's Tag and its text of the current language.
    void SetStatus(Text::Id text);

    // The launcher self-update. Answers 0 when the running launcher matches `selfEntry` (or,
    // with SelfUpdateMode::AsFile, once the file is brought up to date), 1 when the new launcher
    // is in place and started (the run then ends silently), -1 after its own box when the new
    // launcher could not be fetched or put in place. Defined in self_update.cpp.
    virtual int UpdateLauncher(File selfEntry);
    // Set when UpdateLauncher answered 1: the new launcher runs, and the front end ends the
    // application instead of waiting for WM_DOWNLOAD_FINISHED (MainWindow::LauncherReplaced has
    // been called). Read it after Finished().
    bool launcherReplaced = false;
    // The fetch step over `files` (entries to fetch, end marker last, or empty; large first):
    // large entries by a request each, the others in bulk requests to download.php. Answers
    // UpToDate when every entry is in place with its listed digest (status Text::UpToDate),
    // NothingToFetch when there was nothing to fetch (Text::NothingToFetch), and Failed after
    // its own box, with every target that was not completed left as it was. Defined in
    // fetch_step.cpp.
    virtual RunOutcome FetchFiles(std::vector<File>& files);
    // Creates every folder that the entries' paths name, parents first. Answers false after a
    // box (text: the folder, caption: the error number) for one that cannot be made.
    bool CreateFolders(const std::vector<File>& files);

protected:
    // One update run (runs on the worker thread).
    virtual void Execute();

private:
    RunOutcome Run();
    bool TransferList();
    // The list's warnings and the box of a list that could not be read; false after that box.
    // Throws EngineError for invalid data in the list.
    bool AdmitList(const UpdateList& list);
    std::pair<int, long> TransferListOnce();  // list_transfer.cpp: CURLcode and HTTP status
    void EndSteps();
    void SendDownloadFinished();
    bool FetchSingly(std::vector<File>& files);
    enum class SingleOutcome { Delivered, DigestMismatch, Failed };
    // Entry `index` of the pipeline by a GET of `url` on `single`: tried again after a network
    // failure, resumed with a range where its stream broke. The self-update's transfer and the
    // fetch step's large files. Defined in fetch_step.cpp.
    SingleOutcome TransferSingly(CURL* single, std::size_t index);
    bool FetchInBulk(std::vector<File>& files);
    bool FailFetch(const QString& boxText);
    bool FailOnMismatch();
    // Before another attempt of a failed transfer: shows the retry notice in the speed label and
    // waits the budget's next delay. False when the delays are used up or the run was asked to
    // stop meanwhile (Terminate cuts the wait short). Defined in fetch_step.cpp.
    bool WaitToRetry(RetryBudget& budget, bool progressed);

    StreamPipeline pipeline_{settings, report, taskbar};
    std::thread thread_;
    std::atomic<bool> terminated_{false};
    StopSignal stop_;  // raised with terminated_, wakes a retry wait
    std::atomic<bool> finished_{false};
    std::atomic<RunOutcome> outcome_{RunOutcome::Failed};
    bool started_ = false;
};

// Reorders `files` for the fetch step: entries above SingleFetchThreshold first, in the order
// they had; the end marker (size 0) stays last.
void OrderForFetch(std::vector<File>& files);
// The first entry with the greatest time stamp; 0 for an empty vector.
std::int64_t NewestStamp(const std::vector<File>& files);

}  // namespace engine
