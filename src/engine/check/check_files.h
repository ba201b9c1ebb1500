#pragma once
// The verification of local files: a pool of checking threads settles every entry that needs
// no fetch. CheckFiles runs on the worker thread; the checking threads reach the total bar only
// through the window thread.

#include "engine/list/file_entry.h"
#include "engine/report/run_observer.h"
#include "engine/report/window_ports.h"

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

// What the checking step answers: exactly the entries to fetch, critical ones first, followed
// by the end marker when any is left (empty otherwise), and their summed size.
struct CheckResult {
    std::vector<File> files;
    std::int64_t totalBytes = 0;
};

// The verification of `files` (the list's entries) on `threadCount` checking threads (0: one
// per logical processor). A quick check trusts `storedStamp` for ordinary entries; critical
// entries and a full check compare digests. The checking threads move `totalBar` through
// `window`; nothing else of the window is touched. `observer` (the caller's; may be null) hears
// each claim as CheckingProgress from the checking threads. Worker thread.
CheckResult CheckFiles(std::vector<File> files, bool quick, std::int64_t storedStamp,
                       int threadCount, Bar* totalBar, WindowThread& window,
                       RunObserver* observer = nullptr);

// One checking thread: claims entries under the shared mutex until it meets an entry of size 0
// and settles (size 0) each claimed entry that is current. Writes only the entries it claimed.
class CheckingThread {
public:
    // `files`, `nextIndex`, `mutex`, `bar`, `window` and `observer` are shared and stay the
    // caller's (`observer` may be null); the vector must not be resized while the thread runs.
    // `total` is the number of entries before the end marker.
    CheckingThread(bool startSuspended, bool quick, std::int64_t storedStamp,
                   std::vector<File>* files, int* nextIndex, std::mutex* mutex, Bar* bar,
                   WindowThread* window, RunObserver* observer = nullptr, std::size_t total = 0);
    virtual ~CheckingThread();  // waits for the end of the thread
    CheckingThread(const CheckingThread&) = delete;
    CheckingThread& operator=(const CheckingThread&) = delete;

    void Start();
    void WaitFor();

    bool quick;
    std::int64_t storedStamp;
    std::vector<File>* files;
    int* nextIndex;
    std::mutex* mutex;
    Bar* bar;
    WindowThread* window;
    RunObserver* observer;
    std::size_t total;
    std::int64_t claimed = 0;

protected:
    virtual void Execute();

private:
    std::thread thread_;
};

// Critical entries first, keeping their order; the others follow in no promised order.
void PutCriticalFirst(std::vector<File>& files);

}  // namespace engine
