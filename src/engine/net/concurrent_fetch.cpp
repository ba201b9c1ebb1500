#include "engine/net/concurrent_fetch.h"

#include "engine/bz2/run_executor.h"
#include "engine/net/bulk_transfer.h"
#include "engine/net/fetch_plan.h"
#include "engine/net/single_transfer.h"
#include "engine/net/transfer_failure.h"
#include "engine/net/transfer_speed.h"
#include "engine/pipeline/kept_stream.h"
#include "engine/pipeline/stream_pipeline.h"

#include <curl/curl.h>

#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace engine {

namespace {

// What a transfer hands the worker besides its progress, in the order it happened.
struct Event {
    enum class Kind { RetryingIn, RetryWaitEnded, Box, Resumed };
    Kind kind = Kind::Box;
    std::size_t slot = 0;
    std::chrono::milliseconds delay{0};
    std::size_t retry = 0;
    std::size_t retries = 0;
    std::int64_t bytes = 0;  // kept bytes a transfer resumed after
    QString text;
    QString caption;
    platform::DialogIcon icon = platform::DialogIcon::None;
};

}  // namespace

// Where a transfer stands, as the worker last saw it.
struct ConcurrentFetch::Seen {
    std::int64_t received = 0;
    std::int64_t kept = 0;         // of `received`, read back from the disk
    std::int64_t streamBytes = 0;  // of the entry the transfer waits for
    bool begun = false;
    std::size_t done = 0;  // of the transfer's entries, in their order
};

struct ConcurrentFetch::Board {
    struct Slot {
        // Set before the first lane starts, then read only.
        std::vector<File> entries;  // the transfer's, endMarker last
        std::size_t index = 0;      // of its first entry in the fetch's entries
        std::size_t offset = 0;     // of its first entry among the fetch's entries [first, end)
        bool bulk = false;
        // Under the mutex:
        Seen seen;
        bool ended = false;  // the transfer has done all it will (its temporary files are gone)
        Outcome outcome = Outcome::Delivered;
        QString failureText;
    };

    std::mutex mutex;
    std::condition_variable wake;
    // Sized before the first lane starts, never after (the lanes hold indexes).
    std::vector<Slot> slots;
    std::vector<std::size_t> slotOf;  // of each of the fetch's entries [first, end)
    std::vector<std::thread> lanes;   // the worker's
    // Under the mutex:
    std::deque<Event> events;
    bool changed = false;                // a transfer began, was done or ended
    bool progress = false;               // bytes came since the worker last looked
    std::optional<std::size_t> claimed;  // the transfer whose failure fails the fetch
    StopSignal stop;                     // cuts every transfer off
    // The transfers of each kind not started yet, as queues of slots in list order.
    std::deque<std::size_t> singlesToStart;
    std::deque<std::size_t> bulksToStart;
    std::size_t singlesRunning = 0;
    std::size_t bulksRunning = 0;
    std::size_t lanesRunning = 0;

    // Set before the first lane starts, then read only.
    RunExecutor* executor = nullptr;  // the run's
    std::size_t piecesInFlight = 0;
    QString launcherName;  // empty: the pipeline's own default
    std::int64_t before = 0;
    std::int64_t totalBytes = 0;

    // The worker's own, for the merge of the events.
    std::size_t doneTold = 0;               // entries told done, in list order
    bool begunTold = false;                 // the fetch's first FileStarted has gone
    std::optional<std::size_t> shownEntry;  // the entry last told begun
    std::optional<std::size_t> noticeOwner;
    std::vector<Event> boxes;  // of the claiming transfer, shown once all have ended
    TransferSpeed speed;
    std::chrono::steady_clock::time_point lastReport{};
    bool unreported = false;  // progress not passed on yet

    // Under the mutex. The transfer a lane takes next, or none when the fetch is stopped or
    // nothing is left that the lane may take: a bulk request while fewer than BulkInFlight run
    // and, as long as large files wait, no more bulk requests than large files run; else the
    // next large file.
    std::optional<std::size_t> TakeNext() {
        if (stop.raised()) {
            return std::nullopt;
        }
        const bool bulkRoom = !bulksToStart.empty() && bulksRunning < BulkInFlight;
        std::deque<std::size_t>* queue = nullptr;
        if (bulkRoom && (singlesToStart.empty() || bulksRunning <= singlesRunning)) {
            queue = &bulksToStart;
            ++bulksRunning;
        } else if (!singlesToStart.empty()) {
            queue = &singlesToStart;
            ++singlesRunning;
        } else {
            return std::nullopt;
        }
        const std::size_t slot = queue->front();
        queue->pop_front();
        return slot;
    }

    // Under the mutex. The failure of `slot` fails the fetch unless another transfer's did
    // first, or the fetch was stopped; the others are cut off. Answers whether `slot` holds
    // the claim.
    bool Claim(std::size_t slot) {
        if (!claimed) {
            if (stop.raised()) {
                return false;
            }
            claimed = slot;
            stop.Raise();
        }
        return *claimed == slot;
    }

    void Post(Event event) {
        {
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
        wake.notify_one();
    }
};

// The observer of one transfer's pipeline, on the transfer's thread: it keeps the latest
// progress for the worker and hands on the boxes of a transfer that claims the fetch.
class ConcurrentFetch::TransferObserver : public RunObserver {
public:
    TransferObserver(Board& board, std::size_t slot) : board_(board), slot_(slot) {}

    void BytesReceived(const TransferProgress& progress) override {
        bool begun = false;
        {
            std::lock_guard lock(board_.mutex);
            Seen& seen = board_.slots[slot_].seen;
            seen.received = progress.fetchBytes;
            seen.kept = progress.keptBytes;
            seen.streamBytes = progress.fileBytes;
            begun = !seen.begun;
            seen.begun = true;
            board_.progress = true;
            board_.changed = board_.changed || begun;
        }
        // Progress alone waits for the worker's next look: no wake-up per block.
        if (begun) {
            board_.wake.notify_one();
        }
    }

    void FileDone(const File& entry) override {
        {
            std::lock_guard lock(board_.mutex);
            Seen& seen = board_.slots[slot_].seen;
            seen.begun = true;
            ++seen.done;
            seen.streamBytes = entry.size;
            board_.changed = true;
        }
        board_.wake.notify_one();
    }

    void FileResumed(const File& entry, std::int64_t bytes) override {
        (void)entry;  // the transfer's one entry
        Event event;
        event.kind = Event::Kind::Resumed;
        event.slot = slot_;
        event.bytes = bytes;
        board_.Post(std::move(event));
    }

    void BoxToShow(const QString& text, const QString& caption,
                   platform::DialogIcon icon) override {
        {
            std::lock_guard lock(board_.mutex);
            if (!board_.Claim(slot_)) {
                return;  // another transfer failed the fetch first: this one only stops
            }
            Event event;
            event.kind = Event::Kind::Box;
            event.slot = slot_;
            event.text = text;
            event.caption = caption;
            event.icon = icon;
            board_.events.push_back(std::move(event));
        }
        board_.wake.notify_one();
    }

private:
    Board& board_;
    const std::size_t slot_;
};

ConcurrentFetch::ConcurrentFetch(const DownloadSettings& settings, RunObserver& observer,
                                 const StopSignal& runStop, RunExecutor& executor)
    : settings_(settings),
      observer_(observer),
      runStop_(runStop),
      board_(std::make_unique<Board>()) {
    board_->executor = &executor;
}

ConcurrentFetch::~ConcurrentFetch() {
    board_->stop.Raise();
    for (std::thread& lane : board_->lanes) {
        if (lane.joinable()) {
            lane.join();
        }
    }
}

bool ConcurrentFetch::WaitToRetry(std::size_t slot, RetryBudget& budget, bool progressed) {
    Board& board = *board_;
    const auto delay = budget.NextDelay(progressed);
    if (!delay || board.stop.raised() || runStop_.raised()) {
        return false;
    }
    Event notice;
    notice.kind = Event::Kind::RetryingIn;
    notice.slot = slot;
    notice.delay = *delay;
    notice.retry = budget.retry();
    notice.retries = budget.retries();
    board.Post(std::move(notice));
    const bool waited = board.stop.Sleep(*delay);
    Event ended;
    ended.kind = Event::Kind::RetryWaitEnded;
    ended.slot = slot;
    board.Post(std::move(ended));
    return waited;
}

void ConcurrentFetch::RunLane() {
    Board& board = *board_;
    // The lane's one handle keeps its connection from one request to the next.
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                     &curl_easy_cleanup);
    for (;;) {
        std::optional<std::size_t> slot;
        {
            std::lock_guard lock(board.mutex);
            slot = board.TakeNext();
            if (!slot) {
                --board.lanesRunning;
                board.changed = true;
            }
        }
        if (!slot) {
            board.wake.notify_one();
            return;
        }
        RunTransfer(*slot, handle.get());
    }
}

void ConcurrentFetch::RunTransfer(std::size_t slot, CURL* handle) {
    Board& board = *board_;
    const Board::Slot& transfer = board.slots[slot];
    const std::vector<File>& entries = transfer.entries;
    TransferObserver observer(board, slot);
    StreamPipeline pipeline(settings_, *board.executor, observer);
    if (!board.launcherName.isEmpty()) {
        pipeline.SetLauncherFileName(board.launcherName);
    }
    if (transfer.index != 0) {
        pipeline.SetNotFirstOfFetch();
    }
    pipeline.LimitPiecesInFlight(board.piecesInFlight);
    std::vector<File> mine = entries;
    pipeline.Start(mine, 0, board.totalBytes);

    Outcome outcome = Outcome::Failed;
    // A handle that could not be made has no reason to give.
    QString failureText = entries.front().path;
    if (handle != nullptr) {
        curl_easy_reset(handle);
        const auto waitToRetry = [this, slot](RetryBudget& budget, bool progressed) {
            return WaitToRetry(slot, budget, progressed);
        };
        const auto cancelled = [&board] { return board.stop.raised(); };
        SingleFileTransfer::Outcome ended = SingleFileTransfer::Outcome::Failed;
        if (transfer.bulk) {
            BulkTransfer bulk(handle, pipeline, settings_, observer_, waitToRetry);
            bulk.CancelWhen(cancelled);
            ended = bulk.Run(mine);
            failureText = bulk.FailureText();
        } else {
            SingleFileTransfer single(handle, pipeline, settings_, waitToRetry);
            single.CancelWhen(cancelled);
            KeptStream kept(settings_.folder, entries.front());
            single.KeepStreamIn(&kept);
            QStringList tooLong;
            const std::string address =
                SingleFetchAddress(settings_.baseAddress, entries.front().path, tooLong);
            WarnTooLong(observer_, tooLong);
            ended = single.Run(0, address);
            failureText = single.FailureText(entries.front().path);
        }
        switch (ended) {
            case SingleFileTransfer::Outcome::Delivered:
                outcome = Outcome::Delivered;
                break;
            case SingleFileTransfer::Outcome::DigestMismatch:
                outcome = Outcome::DigestMismatch;
                break;
            case SingleFileTransfer::Outcome::Failed:
                break;
        }
    }
    const bool delivered = pipeline.atEnd();
    // Whatever was not completed goes before the worker hears that this transfer has ended.
    pipeline.Abandon();
    {
        std::lock_guard lock(board.mutex);
        Board::Slot& ending = board.slots[slot];
        const bool holdsClaim = board.claimed == slot;
        // A transfer cut off after its streams ended has its files in place all the same.
        if (outcome != Outcome::Delivered && !(delivered && !holdsClaim) && board.Claim(slot)) {
            ending.outcome = outcome;
            ending.failureText = failureText;
        }
        ending.ended = true;
        --(ending.bulk ? board.bulksRunning : board.singlesRunning);
        board.changed = true;
    }
    board.wake.notify_one();
}

ConcurrentFetch::Result ConcurrentFetch::Run(const std::vector<File>& entries,
                                             const std::vector<PlannedTransfer>& plan,
                                             std::int64_t before, std::int64_t totalBytes) {
    Board& board = *board_;
    const std::size_t count = plan.size();
    board.slots.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        Board::Slot& slot = board.slots[i];
        const Batch& range = plan[i].entries;
        slot.entries.assign(entries.begin() + static_cast<std::ptrdiff_t>(range.first),
                            entries.begin() + static_cast<std::ptrdiff_t>(range.end));
        slot.entries.push_back(endMarker);
        slot.index = range.first;
        slot.offset = board.slotOf.size();
        slot.bulk = plan[i].bulk;
        board.slotOf.insert(board.slotOf.end(), range.end - range.first, i);
        (slot.bulk ? board.bulksToStart : board.singlesToStart).push_back(i);
    }
    const std::size_t width =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::max(settings_.connections, 1)), 1,
                                std::max<std::size_t>(count, 1));
    // The large files in flight share the decoding pool's threads and the bound of waiting
    // pieces that one stream alone has (threads + 1), so their memory together stays that of
    // one; a bulk request's pipeline decodes within the same share.
    const std::size_t largeAtOnce = std::clamp<std::size_t>(board.singlesToStart.size(), 1, width);
    board.piecesInFlight = (board.executor->decodingThreads() + 1 + largeAtOnce - 1) / largeAtOnce;
    if (!settings_.launcherPath.isEmpty()) {
        board.launcherName = QFileInfo(settings_.launcherPath).fileName();
    }
    board.before = before;
    board.totalBytes = totalBytes;
    board.speed.Start(std::chrono::steady_clock::now());
    if (runStop_.raised()) {
        board.stop.Raise();
    }
    if (count > 0) {
        std::lock_guard lock(board.mutex);
        board.lanesRunning = width;
        for (std::size_t i = 0; i < width; ++i) {
            board.lanes.emplace_back([this] { RunLane(); });
        }
    }

    std::vector<Seen> seen(count);
    for (;;) {
        std::deque<Event> events;
        bool stopped = false;
        bool changed = false;
        bool finished = false;
        {
            std::unique_lock lock(board.mutex);
            if (board.lanesRunning > 0) {
                board.wake.wait_for(lock, ReportInterval,
                                    [&board] { return !board.events.empty() || board.changed; });
            }
            if (runStop_.raised()) {
                board.stop.Raise();
            }
            events.swap(board.events);
            changed = std::exchange(board.changed, false);
            board.unreported = board.unreported || std::exchange(board.progress, false);
            stopped = board.stop.raised();
            for (std::size_t i = 0; i < count; ++i) {
                seen[i] = board.slots[i].seen;
            }
            finished = board.lanesRunning == 0;
        }
        // The entries first: a notice that came with them then stands over the entry shown.
        Merge(seen, stopped, changed || finished);
        for (Event& event : events) {
            switch (event.kind) {
                case Event::Kind::RetryingIn:
                    // One notice stands at a time: the newest one.
                    if (stopped) {
                        break;
                    }
                    if (board.noticeOwner) {
                        observer_.RetryWaitEnded();
                    }
                    observer_.RetryingIn(event.delay, event.retry, event.retries);
                    board.noticeOwner = event.slot;
                    break;
                case Event::Kind::RetryWaitEnded:
                    if (board.noticeOwner == event.slot) {
                        board.noticeOwner.reset();
                        observer_.RetryWaitEnded();
                    }
                    break;
                case Event::Kind::Box:
                    board.boxes.push_back(std::move(event));
                    break;
                case Event::Kind::Resumed:
                    if (!stopped) {
                        observer_.FileResumed(board.slots[event.slot].entries.front(), event.bytes);
                    }
                    break;
            }
        }
        if (finished) {
            break;
        }
    }
    for (std::thread& lane : board.lanes) {
        lane.join();
    }
    board.lanes.clear();

    if (board.noticeOwner) {
        board.noticeOwner.reset();
        observer_.RetryWaitEnded();
    }
    // Entries put in place behind the one that failed are in place all the same.
    for (std::size_t i = board.doneTold; i < board.slotOf.size(); ++i) {
        if (EntryDone(seen, i)) {
            const Board::Slot& slot = board.slots[board.slotOf[i]];
            observer_.FileDone(slot.entries[i - slot.offset]);
        }
    }
    for (const Event& box : board.boxes) {
        observer_.BoxToShow(box.text, box.caption, box.icon);
    }

    Result result;
    for (const Seen& transfer : seen) {
        result.bytes += transfer.received;
    }
    std::lock_guard lock(board.mutex);
    if (board.claimed) {
        const Board::Slot& failed = board.slots[*board.claimed];
        result.outcome = failed.outcome == Outcome::Delivered ? Outcome::Failed : failed.outcome;
        result.failureText =
            failed.failureText.isEmpty() ? failed.entries.front().path : failed.failureText;
    } else if (board.doneTold < board.slotOf.size()) {
        result.outcome = Outcome::Failed;  // the run was asked to stop
    }
    return result;
}

bool ConcurrentFetch::EntryDone(const std::vector<Seen>& seen, std::size_t entry) const {
    const std::size_t slot = board_->slotOf[entry];
    return seen[slot].done > entry - board_->slots[slot].offset;
}

void ConcurrentFetch::Merge(const std::vector<Seen>& seen, bool stopped, bool force) {
    Board& board = *board_;
    const std::size_t count = board.slotOf.size();
    const auto now = std::chrono::steady_clock::now();
    bool told = false;  // an entry was begun or done since the latest progress
    // The amounts over every transfer; the file bar that of the entry shown, which is the one
    // its transfer waits for (a transfer's entries are done in their order). A front end shows
    // the status line of an entry with the progress after it (report_observer.h).
    const auto progressNow = [&] {
        TransferProgress progress;
        std::int64_t received = 0;
        std::int64_t kept = 0;
        for (const Seen& transfer : seen) {
            received += transfer.received;
            kept += transfer.kept;
        }
        progress.fetchBytes = board.before + received;
        progress.keptBytes = kept;
        if (board.shownEntry) {
            progress.fileBytes = seen[board.slotOf[*board.shownEntry]].streamBytes;
        }
        progress.totalBytes = board.totalBytes;
        progress.bytesPerSecond = board.speed.Interval(received - kept, now);
        board.lastReport = now;
        board.unreported = false;
        told = false;
        observer_.BytesReceived(progress);
    };
    const auto entryAt = [&](std::size_t entry) -> const File& {
        const Board::Slot& slot = board.slots[board.slotOf[entry]];
        return slot.entries[entry - slot.offset];
    };
    // A retry notice gives way to the entry now shown, whose status line it would otherwise
    // bring back when its wait ends.
    const auto show = [&](std::size_t entry, bool first) {
        if (board.noticeOwner) {
            board.noticeOwner.reset();
            observer_.RetryWaitEnded();
        }
        board.shownEntry = entry;
        observer_.FileStarted(entryAt(entry), first);
        told = true;
    };
    if (!board.begunTold && std::any_of(seen.begin(), seen.end(),
                                        [](const Seen& transfer) { return transfer.begun; })) {
        board.begunTold = true;
        show(board.doneTold, true);
    }
    // Done in list order; the oldest entry not done is the one shown as begun.
    while (board.begunTold && board.doneTold < count && EntryDone(seen, board.doneTold)) {
        const std::size_t entry = board.doneTold++;
        if (board.shownEntry != entry) {
            show(entry, false);
        }
        if (told) {
            progressNow();
        }
        observer_.FileDone(entryAt(entry));
        board.shownEntry.reset();
        told = true;
        if (board.doneTold < count && !stopped) {
            show(board.doneTold, false);
        }
    }
    const bool due = board.unreported && now - board.lastReport >= ReportInterval;
    if (board.begunTold && (told || due || (force && board.unreported))) {
        progressNow();
    }
}

}  // namespace engine
