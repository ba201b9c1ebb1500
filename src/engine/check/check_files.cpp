#include "engine/check/check_files.h"

#include "engine/list/entry_path.h"
#include "platform/files.h"
#include "platform/process.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace engine {

namespace {

// What the checking threads of one CheckFiles share. Claims are taken under `claimMutex`;
// reports go out under `reportMutex` only, in claim order, so a slow observer or window never
// holds up the claims.
struct CheckShared {
    std::vector<File>& files;  // ends with the end marker; never resized while threads run
    const QString& folder;     // the client folder the entries lie in
    const bool quick;
    const std::int64_t storedStamp;
    const std::size_t total;  // entries before the end marker
    Bar* const bar;
    WindowThread& window;
    RunObserver& observer;
    const StopSignal& stop;

    std::mutex claimMutex{};
    std::size_t next = 0;  // guarded by claimMutex

    std::mutex reportMutex{};
    std::size_t reported = 0;  // guarded by reportMutex: the highest claim reported
    bool anyReported = false;
};

void ShowPosition(CheckShared& shared, std::size_t claim, bool wait) {
    auto show = [bar = shared.bar, position = static_cast<std::int64_t>(claim)] {
        if (bar != nullptr) {
            bar->SetPosition(position);
        }
    };
    if (wait) {
        shared.window.Synchronize(show);
    } else {
        shared.window.Queue(show);
    }
}

// Reports `claim` unless a later claim was reported already.
void ReportClaim(CheckShared& shared, std::size_t claim) {
    std::lock_guard lock(shared.reportMutex);
    if (shared.anyReported && claim <= shared.reported) {
        return;
    }
    shared.anyReported = true;
    shared.reported = claim;
    ShowPosition(shared, claim, false);
    shared.observer.CheckingProgress(claim, shared.total);
}

// Whether the local file at `local` has the digest the list gives. A file that cannot be read
// is named in a box and answers false: it is fetched.
bool HasListedDigest(CheckShared& shared, const File& entry, const QString& local) {
    Digest digest{};
    int openError = 0;
    if (!HashFile(local, digest, openError)) {
        shared.observer.BoxToShow(entry.path, QString::number(openError),
                                  platform::DialogIcon::None);
        return false;
    }
    return digest == entry.hash;
}

// Whether the local file already has the unpacked size the list gives (false when it gives
// none). A quick check reads an entry whose stamp is above the stored one only then: a
// re-publish into a fresh folder renews every stamp, and reading a file costs far less than
// fetching it, while a file that changed has mostly changed its size too, so it is fetched
// without being read.
bool HasListedUnpackedSize(const File& entry, const QString& local) {
    return entry.unpackedSize >= 0 && platform::FileSize(local) == entry.unpackedSize;
}

// One checking thread: claims entries until the end marker or the run's stop, and settles each
// claimed entry that is current. Writes only the entries it claimed.
void CheckEntries(CheckShared& shared) {
    for (;;) {
        std::size_t claim = 0;
        File* entry = nullptr;
        {
            std::lock_guard lock(shared.claimMutex);
            claim = shared.next;
            if (claim < shared.total && !shared.stop.raised()) {
                entry = &shared.files[claim];
                ++shared.next;
            }
        }
        ReportClaim(shared, claim);
        if (entry == nullptr) {
            return;
        }
        const QString local = InFolder(shared.folder, entry->path);
        if (!platform::FileExists(local)) {
            continue;  // to be fetched
        }
        if (entry->once) {
            entry->settled = true;  // an existing once-file is never checked or replaced
            continue;
        }
        if (entry->critical || !shared.quick) {
            ShowPosition(shared, claim, true);
            entry->settled = HasListedDigest(shared, *entry, local);
            continue;
        }
        if (entry->timestamp <= shared.storedStamp) {
            entry->settled = true;
        } else if (HasListedUnpackedSize(*entry, local)) {
            ShowPosition(shared, claim, true);
            entry->settled = HasListedDigest(shared, *entry, local);
        }
    }
}

}  // namespace

void PutCriticalFirst(std::vector<File>& files) {
    MoveToFront(files, [](const File& entry) { return entry.critical; });
}

CheckResult CheckFiles(std::vector<File> files, const QString& folder, bool quick,
                       std::int64_t storedStamp, int threadCount, Bar* totalBar,
                       WindowThread& window, RunObserver& observer, const StopSignal& stop) {
    const std::size_t total = files.size();
    files.push_back(endMarker);
    CheckShared shared{files, folder, quick, storedStamp, total, totalBar, window, observer, stop};
    {
        const int count = threadCount > 0 ? threadCount : platform::LogicalProcessorCount();
        std::vector<std::jthread> threads;
        threads.reserve(static_cast<std::size_t>(count));
        for (int n = 0; n < count; ++n) {
            threads.emplace_back([&shared] { CheckEntries(shared); });
        }
    }  // every checking thread has ended here

    CheckResult result;
    files.pop_back();  // the end marker
    std::erase_if(files, [&](const File& entry) {
        if (!entry.settled) {
            result.totalBytes += entry.size;
        }
        return entry.settled;
    });
    if (!files.empty()) {
        files.push_back(endMarker);
    }
    result.files = std::move(files);
    return result;
}

}  // namespace engine
