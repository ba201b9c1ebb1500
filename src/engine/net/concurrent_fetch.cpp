#include "engine/net/concurrent_fetch.h"

#include "engine/bz2/run_executor.h"
#include "engine/net/fetch_plan.h"
#include "engine/net/single_transfer.h"
#include "engine/net/transfer_failure.h"
#include "engine/net/transfer_speed.h"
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
    enum class Kind { RetryingIn, RetryWaitEnded, Box };
    Kind kind = Kind::Box;
    std::size_t slot = 0;
    std::chrono::milliseconds delay{0};
    std::size_t retry = 0;
    std::size_t retries = 0;
    QString text;
    QString caption;
    platform::DialogIcon icon = platform::DialogIcon::None;
};

}  // namespace

// Where a transfer stands, as the worker last saw it.
struct ConcurrentFetch::Seen {
    std::int64_t received = 0;
    std::int64_t streamBytes = 0;
    bool begun = false;
    bool done = false;
};

struct ConcurrentFetch::Board {
    struct Slot {
        File entry;             // set before the transfer starts, then read only
        std::size_t index = 0;  // of the entry in the fetch's entries
        std::thread thread;     // the worker's
        // Under the mutex:
        Seen seen;
        bool ended = false;  // the transfer has done all it will (its temporary file is gone)
        Outcome outcome = Outcome::Delivered;
        QString failureText;
    };

    std::mutex mutex;
    std::condition_variable wake;
    // Sized before the first transfer starts, never after (the transfers hold indexes).
    std::vector<Slot> slots;
    // Under the mutex:
    std::deque<Event> events;
    bool changed = false;                // a transfer began, was done or ended
    bool progress = false;               // bytes came since the worker last looked
    std::optional<std::size_t> claimed;  // the transfer whose failure fails the fetch
    StopSignal stop;                     // cuts every transfer off

    // Set before the first transfer starts, then read only.
    RunExecutor* executor = nullptr;  // the run's
    std::size_t piecesInFlight = 0;
    QString launcherName;  // empty: the pipeline's own default
    std::int64_t before = 0;
    std::int64_t totalBytes = 0;

    // The worker's own, for the merge of the events.
    std::size_t doneTold = 0;              // slots told done, in list order
    bool begunTold = false;                // the fetch's first FileStarted has gone
    std::optional<std::size_t> shownSlot;  // the slot last told begun
    std::optional<std::size_t> noticeOwner;
    std::vector<Event> boxes;  // of the claiming transfer, shown once all have ended
    TransferSpeed speed;
    std::chrono::steady_clock::time_point lastReport{};
    bool unreported = false;  // progress not passed on yet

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
            seen.begun = seen.done = true;
            seen.streamBytes = entry.size;
            board_.changed = true;
        }
        board_.wake.notify_one();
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
    for (Board::Slot& slot : board_->slots) {
        if (slot.thread.joinable()) {
            slot.thread.join();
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

void ConcurrentFetch::RunTransfer(std::size_t slot, std::int64_t totalBytes) {
    Board& board = *board_;
    const File& entry = board.slots[slot].entry;
    TransferObserver observer(board, slot);
    StreamPipeline pipeline(settings_, *board.executor, observer);
    if (!board.launcherName.isEmpty()) {
        pipeline.SetLauncherFileName(board.launcherName);
    }
    if (board.slots[slot].index != 0) {
        pipeline.SetNotFirstOfFetch();
    }
    pipeline.LimitPiecesInFlight(board.piecesInFlight);
    std::vector<File> entries{entry, endMarker};
    pipeline.Start(entries, 0, totalBytes);

    Outcome outcome = Outcome::Failed;
    QString failureText = entry.path;  // a handle that could not be made has no reason to give
    {
        const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                         &curl_easy_cleanup);
        if (handle != nullptr) {
            SingleFileTransfer transfer(handle.get(), pipeline, settings_,
                                        [this, slot](RetryBudget& budget, bool progressed) {
                                            return WaitToRetry(slot, budget, progressed);
                                        });
            transfer.CancelWhen([&board] { return board.stop.raised(); });
            QStringList tooLong;
            const std::string address =
                SingleFetchAddress(settings_.baseAddress, entry.path, tooLong);
            WarnTooLong(observer_, tooLong);
            switch (transfer.Run(0, address)) {
                case SingleFileTransfer::Outcome::Delivered:
                    outcome = Outcome::Delivered;
                    break;
                case SingleFileTransfer::Outcome::DigestMismatch:
                    outcome = Outcome::DigestMismatch;
                    break;
                case SingleFileTransfer::Outcome::Failed:
                    failureText = transfer.FailureText(entry.path);
                    break;
            }
        }
    }
    const bool delivered = pipeline.Delivered(0);
    // Whatever was not completed goes before the worker hears that this transfer has ended.
    pipeline.Abandon();
    {
        std::lock_guard lock(board.mutex);
        Board::Slot& mine = board.slots[slot];
        const bool holdsClaim = board.claimed == slot;
        // A transfer cut off after its stream ended has its file in place all the same.
        if (outcome != Outcome::Delivered && !(delivered && !holdsClaim) && board.Claim(slot)) {
            mine.outcome = outcome;
            mine.failureText = failureText;
        }
        mine.ended = true;
        board.changed = true;
    }
    board.wake.notify_one();
}

ConcurrentFetch::Result ConcurrentFetch::Run(const std::vector<File>& entries, std::size_t first,
                                             std::size_t end, std::int64_t before,
                                             std::int64_t totalBytes) {
    Board& board = *board_;
    const std::size_t count = end > first ? end - first : 0;
    board.slots.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        board.slots[i].entry = entries[first + i];
        board.slots[i].index = first + i;
    }
    const std::size_t width =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::max(settings_.connections, 1)), 1,
                                std::max<std::size_t>(count, 1));
    // The transfers in flight share the decoding pool's threads and the bound of waiting pieces
    // that one stream alone has (threads + 1), so their memory together stays that of one.
    board.piecesInFlight = (board.executor->decodingThreads() + 1 + width - 1) / width;
    if (!settings_.launcherPath.isEmpty()) {
        board.launcherName = QFileInfo(settings_.launcherPath).fileName();
    }
    board.before = before;
    board.totalBytes = totalBytes;
    board.speed.Start(std::chrono::steady_clock::now());

    std::size_t next = 0;  // the next slot to start
    std::vector<Seen> seen(count);
    for (;;) {
        std::deque<Event> events;
        std::vector<std::size_t> ended;
        bool stopped = false;
        bool changed = false;
        std::size_t running = 0;
        {
            std::unique_lock lock(board.mutex);
            if (runStop_.raised()) {
                board.stop.Raise();
            }
            for (std::size_t i = 0; i < next; ++i) {
                running += board.slots[i].ended ? 0 : 1;
            }
            while (running < width && next < count && !board.stop.raised()) {
                const std::size_t slot = next++;
                board.slots[slot].thread =
                    std::thread([this, slot, totalBytes] { RunTransfer(slot, totalBytes); });
                ++running;
            }
            if (running > 0) {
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
            running = 0;
            for (std::size_t i = 0; i < next; ++i) {
                seen[i] = board.slots[i].seen;
                if (board.slots[i].ended) {
                    if (board.slots[i].thread.joinable()) {
                        ended.push_back(i);
                    }
                } else {
                    ++running;
                }
            }
        }
        for (const std::size_t i : ended) {
            board.slots[i].thread.join();
        }
        const bool finished = running == 0 && (next == count || stopped);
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
            }
        }
        if (finished) {
            break;
        }
    }

    if (board.noticeOwner) {
        board.noticeOwner.reset();
        observer_.RetryWaitEnded();
    }
    // Entries put in place behind the one that failed are in place all the same.
    for (std::size_t i = board.doneTold; i < count; ++i) {
        if (seen[i].done) {
            observer_.FileDone(board.slots[i].entry);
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
        result.failureText = failed.failureText.isEmpty() ? failed.entry.path : failed.failureText;
    } else if (board.doneTold < count) {
        result.outcome = Outcome::Failed;  // the run was asked to stop
    }
    return result;
}

void ConcurrentFetch::Merge(const std::vector<Seen>& seen, bool stopped, bool force) {
    Board& board = *board_;
    const std::size_t count = seen.size();
    const auto now = std::chrono::steady_clock::now();
    bool told = false;  // an entry was begun or done since the latest progress
    // The amounts over every transfer; the file bar that of the entry shown. A front end shows
    // the status line of an entry with the progress after it (report_observer.h).
    const auto progressNow = [&] {
        TransferProgress progress;
        std::int64_t received = 0;
        for (const Seen& transfer : seen) {
            received += transfer.received;
        }
        progress.fetchBytes = board.before + received;
        if (board.shownSlot) {
            progress.fileBytes = seen[*board.shownSlot].streamBytes;
        }
        progress.totalBytes = board.totalBytes;
        progress.bytesPerSecond = board.speed.Interval(received, now);
        board.lastReport = now;
        board.unreported = false;
        told = false;
        observer_.BytesReceived(progress);
    };
    // A retry notice gives way to the entry now shown, whose status line it would otherwise
    // bring back when its wait ends.
    const auto show = [&](std::size_t slot, bool first) {
        if (board.noticeOwner) {
            board.noticeOwner.reset();
            observer_.RetryWaitEnded();
        }
        board.shownSlot = slot;
        observer_.FileStarted(board.slots[slot].entry, first);
        told = true;
    };
    if (!board.begunTold && std::any_of(seen.begin(), seen.end(),
                                        [](const Seen& transfer) { return transfer.begun; })) {
        board.begunTold = true;
        show(board.doneTold, true);
    }
    // Done in list order; the oldest entry not done is the one shown as begun.
    while (board.begunTold && board.doneTold < count && seen[board.doneTold].done) {
        const std::size_t slot = board.doneTold++;
        if (board.shownSlot != slot) {
            show(slot, false);
        }
        if (told) {
            progressNow();
        }
        observer_.FileDone(board.slots[slot].entry);
        board.shownSlot.reset();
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
