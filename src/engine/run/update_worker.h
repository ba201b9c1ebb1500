#pragma once
// The update worker: one update run on its own thread. The window (or a front end) creates it,
// starts it and owns it; the run reaches the controls only through the report and the window
// thread of its settings. Construct, start and destroy it on the window thread; the members
// below belong to the worker thread while the run lasts.

#include "engine/run/download_settings.h"
#include "engine/net/fetch_plan.h"
#include "engine/list/file_list.h"
#include "engine/list/file_entry.h"
#include "engine/report/pending_report.h"
#include "engine/report/report_observer.h"
#include "engine/run/run_outcome.h"
#include "engine/report/run_status.h"
#include "engine/net/single_transfer.h"
#include "engine/pipeline/stream_pipeline.h"
#include "engine/report/texts.h"
#include "platform/dialogs.h"
#include "platform/files.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef void CURL;

namespace engine {

class UpdateWorker {
public:
    // Checks the base address (a missing trailing "/" shows an "Error" box and ends the process
    // with code 1) and sets up the HTTP library. `taskbar` is the address of the window's taskbar
    // pointer, which may hold null; `storedStamp` the window's stored list time stamp, read and
    // updated by the run. Both stay the caller's and must outlive the worker.
    UpdateWorker(bool startSuspended, const DownloadSettings& settings,
                      Taskbar* const* taskbar, std::int64_t* storedStamp);
    // Asks a running worker to stop and waits for the end of its run. Call it where the window
    // thread can still serve the run's synchronised calls (a front end drains its CallQueue
    // until Finished() first), or the two wait for each other.
    virtual ~UpdateWorker();
    UpdateWorker(const UpdateWorker&) = delete;
    UpdateWorker& operator=(const UpdateWorker&) = delete;

    void Start();      // runs Execute on a new thread; once
    void Terminate();  // asks the run to stop; CheckFiles looks at it when it starts
    bool Terminated() const { return terminated_.load(); }
    bool Finished() const { return finished_.load(); }  // Execute has returned
    // How the run ended; read it after Finished() (Failed before).
    RunOutcome Outcome() const { return outcome_.load(); }
    void WaitFor();  // joins the thread

    // The settings the run was made with. Any thread.
    const DownloadSettings& Settings() const { return settings; }
    // Checking threads of the verification; 0 (the default): one per logical processor. Set it
    // before Start.
    void SetCheckerThreadCount(int count) { checkerThreadCount = count; }
    // The exit code when the fetch step fails, after the step's box (default 2). Not 0: a caller
    // must be able to tell a folder left incomplete from one that is up to date. Before Start.
    void SetFetchFailedExitCode(int code) { fetchFailedExitCode = code; }
    // The summed size of the entries the checking step left to fetch. Read it after the step.
    std::int64_t TotalBytes() const { return totalBytes; }
    // Set when UpdateLauncher answered 1: the new launcher runs, and the front end ends the
    // application instead of waiting for RunEnded (RunEndListener::LauncherReplaced has
    // been called). Read it after Finished().
    bool LauncherReplaced() const { return launcherReplaced; }
    // The run's transfer handle (null once released). Worker thread, or after Finished().
    CURL* TransferHandle() const { return handle; }

    // The steps of a run, which the tests also call on their own on a thread that is not the
    // window's (the window thread serving calls meanwhile).
    //
    // The launcher self-update. Answers 0 when the running launcher matches `selfEntry` (or,
    // with SelfUpdateMode::AsFile, once the file is brought up to date), 1 when the new launcher
    // is in place and started (the run then ends silently), -1 after its own box when the new
    // launcher could not be fetched or put in place. Defined in self_update.cpp.
    virtual int UpdateLauncher(const File& selfEntry);
    // The checking step: the status and total bar while the local files are checked (CheckFiles)
    // on the checking threads; answers the entries to fetch, and TotalBytes() their summed size.
    std::vector<File> CheckLocalFiles(std::vector<File> files, bool quick, std::int64_t stamp);

protected:
    // One update run (runs on the worker thread).
    virtual void Execute();
    // The fetch step over `files` (entries to fetch, end marker last, or empty; large first):
    // large entries by a request each, the others in bulk requests to download.php. Answers
    // UpToDate when every entry is in place with its listed digest (status Text::UpToDate),
    // NothingToFetch when there was nothing to fetch (Text::NothingToFetch), and Failed after
    // its own box, with every target that was not completed left as it was. Defined in
    // fetch_step.cpp.
    virtual RunOutcome FetchFiles(std::vector<File>& files);
    // Applies the pending report on the window thread and waits (the "apply" of every step).
    void Apply();
    // Sets the status line's Tag and its text of the current language; the worker is the only
    // one that sets the status line.
    void SetStatus(Text::Id text);
    // Sets the status line to `text`; `tag` as RunObserver::StatusChanged (none: it stays),
    // shown by the next Apply.
    void SetStatus(std::optional<int> tag, const QString& text);

private:
    RunOutcome Run();
    // The list transfer, retried as a network failure asks; the body, or nothing after the box.
    std::optional<QByteArray> TransferList();
    // The list's warnings and the box of a list that could not be read; false after that box.
    // Throws EngineError for invalid data in the list.
    bool AdmitList(const UpdateList& list);
    // Creates every folder that the entries' paths name, parents first. Answers false after a
    // box (text: the folder, caption: the error number) for one that cannot be made.
    bool CreateFolders(const std::vector<File>& files);
    void EndSteps();
    void SendDownloadFinished();
    bool FetchSingly(std::vector<File>& files);
    // FetchSingly over several connections at once (ConcurrentFetch); the fetch goes on in
    // `pipeline_` after them. Defined in concurrent_fetch_step.cpp.
    bool FetchAtOnce(std::vector<File>& files);
    bool FetchInBulk(std::vector<File>& files);
    bool FailFetch(const QString& boxText);
    // Fails the run around the fetch step (a running game, data.dat not written): the status
    // of a failed run and the box (caption "Error"); the caller ends the process.
    void FailRun(const QString& boxText);
    bool FailOnMismatch();
    // Before another attempt of a failed transfer: shows the retry notice in the speed label and
    // waits the budget's next delay. False when the delays are used up or the run was asked to
    // stop meanwhile (Terminate cuts the wait short). Defined in fetch_step.cpp.
    bool WaitToRetry(RetryBudget& budget, bool progressed);
    // WaitToRetry for a single-file transfer.
    SingleFileTransfer::RetryWait RetryWaiter();
    // Applies buttonsEnabled to both buttons on the window thread and waits.
    void ApplyButtonsNow();
    // A box of the run: through the observer, which shows it and waits for the answer.
    void ShowBox(const QString& text, const QString& caption,
                 platform::DialogIcon icon = platform::DialogIcon::None);

    // --- The run's state; read and written on the worker thread only. ---
    DownloadSettings settings;
    Taskbar* const* taskbar;
    std::int64_t* storedStamp;
    bool buttonsEnabled = false;
    std::int64_t totalBytes = 0;  // summed size of the entries left to fetch
    PendingReport report;
    // The run's one transfer handle, from the start of Execute to its end steps; reset after each
    // transfer. Null outside a run.
    CURL* handle = nullptr;
    int checkerThreadCount = 0;
    int fetchFailedExitCode = 2;
    bool launcherReplaced = false;

    // The report adapter feeds the controls, then hands each event on to settings.observer.
    ReportObserver adapter_{settings, report, taskbar, settings.observer};
    // Every event of the run goes here: the status line's texts are decided on the way.
    RunStatus observer_{settings, adapter_};
    StreamPipeline pipeline_{settings, observer_};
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
