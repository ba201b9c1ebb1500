#include "engine/check/check_files.h"

#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/process.h"

#include <algorithm>
#include <memory>

namespace engine {

CheckingThread::CheckingThread(bool startSuspended, bool quickCheck, std::int64_t stamp,
                               std::vector<File>* entries, int* sharedIndex,
                               std::mutex* sharedMutex, Bar* totalBar, WindowThread* windowThread,
                               RunObserver* runObserver, std::size_t entryCount)
    : quick(quickCheck),
      storedStamp(stamp),
      files(entries),
      nextIndex(sharedIndex),
      mutex(sharedMutex),
      bar(totalBar),
      window(windowThread),
      observer(runObserver),
      total(entryCount) {
    if (!startSuspended) {
        Start();
    }
}

CheckingThread::~CheckingThread() {
    WaitFor();
}

void CheckingThread::Start() {
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { Execute(); });
    }
}

void CheckingThread::WaitFor() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void CheckingThread::Execute() {
    auto showClaim = [bar = bar](std::int64_t position) {
        return [bar, position] {
            if (bar != nullptr) {
                bar->SetPosition(position);
            }
        };
    };
    for (;;) {
        File* entry = nullptr;
        {
            std::lock_guard lock(*mutex);
            claimed = *nextIndex;
            entry = &(*files)[static_cast<std::size_t>(claimed)];
            // The end marker (or an entry listed with size 0) is never claimed, so every thread
            // that reaches it stops there.
            if (entry->size != 0) {
                ++*nextIndex;
            }
            window->Queue(showClaim(claimed));
            if (observer != nullptr) {
                // Under the lock: one checking thread at a time, claims in order.
                observer->CheckingProgress(static_cast<std::size_t>(claimed), total);
            }
        }
        if (entry->size == 0) {
            return;
        }
        if (!platform::FileExists(entry->path)) {
            continue;  // to be fetched
        }
        if (entry->once) {
            entry->size = 0;  // an existing once-file is never checked or replaced
            continue;
        }
        if (entry->critical || !quick) {
            window->Synchronize(showClaim(claimed));
            Digest digest{};
            int openError = 0;
            if (HashFile(entry->path, digest, openError)) {
                if (digest == entry->hash) {
                    entry->size = 0;
                }
            } else if (observer != nullptr) {
                // From this thread, as the box always came; the observer's box is thread-safe.
                observer->BoxToShow(entry->path, QString::number(openError),
                                    platform::DialogIcon::None);
            } else {
                platform::ShowMessage(entry->path, QString::number(openError));
            }
            continue;
        }
        if (entry->timestamp <= storedStamp) {
            entry->size = 0;
        }
    }
}

void PutCriticalFirst(std::vector<File>& files) {
    MoveToFront(files, [](const File& entry) { return entry.critical; });
}

CheckResult CheckFiles(std::vector<File> files, bool quick, std::int64_t storedStamp,
                       int threadCount, Bar* totalBar, WindowThread& window,
                       RunObserver* observer) {
    const std::size_t total = files.size();
    auto mutex = std::make_unique<std::mutex>();
    int nextIndex = 0;
    files.push_back(endMarker);

    const int count = threadCount > 0 ? threadCount : platform::LogicalProcessorCount();
    std::vector<std::unique_ptr<CheckingThread>> threads;
    threads.reserve(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        threads.push_back(std::make_unique<CheckingThread>(false, quick, storedStamp, &files,
                                                           &nextIndex, mutex.get(), totalBar,
                                                           &window, observer, total));
    }
    while (!threads.empty()) {
        threads.back()->WaitFor();
        threads.pop_back();
    }

    CheckResult result;
    std::erase_if(files, [&](const File& entry) {
        result.totalBytes += entry.size;
        return entry.size == 0;
    });
    if (!files.empty()) {
        files.push_back(endMarker);
    }
    result.files = std::move(files);
    return result;
}

}  // namespace engine
