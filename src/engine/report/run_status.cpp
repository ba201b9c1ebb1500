/*
 * Remembers the current status text and sends a StatusChanged ahead of the events that alter the
 * line. RetryingIn saves the line it replaces and RetryWaitEnded puts it back. Boxes take a
 * separate path with its own mutex, since they may come from several threads, and gather in held_
 * while holding_ is set.
 */
#include "engine/report/run_status.h"

#include "engine/net/retry_policy.h"
#include "engine/report/pending_report.h"

namespace engine {

RunStatus::RunStatus(const DownloadSettings& settings, RunObserver& next)
    : settings_(settings), next_(next) {}

void RunStatus::StatusChanged(std::optional<int> tag, const QString& text) {
    text_ = text;
    next_.StatusChanged(tag, text);
}

void RunStatus::FileStarted(const File& entry, bool firstOfFetch) {
    StatusChanged(DownloadingTag, GetText(settings_.texts, Text::Downloading) + entry.path);
    next_.FileStarted(entry, firstOfFetch);
}

void RunStatus::FileResumed(const File& entry, std::int64_t bytes) {
    StatusChanged(0, ResumeNoticeText(settings_.texts, entry.path, bytes));
    next_.FileResumed(entry, bytes);
}

void RunStatus::RetryingIn(std::chrono::milliseconds delay, std::size_t retry,
                           std::size_t retries) {
    const QString format = GetText(settings_.texts, RetryNoticeLine);
    // Reset even when there is no notice text, so RetryWaitEnded cannot bring back a line from an
    // earlier wait.
    statusBeforeRetry_.reset();
    if (!format.isEmpty()) {
        // Saved before the notice overwrites both: a label at tag -4 reading "Downloading a.txt"
        // goes to tag 0, then gets -4 and that text back.
        statusBeforeRetry_ =
            StatusLine{settings_.statusLabel != nullptr ? settings_.statusLabel->Tag() : 0, text_};
        StatusChanged(0, RetryNoticeText(delay, retry, retries, format));
    }
    next_.RetryingIn(delay, retry, retries);
}

void RunStatus::RetryWaitEnded() {
    if (statusBeforeRetry_) {
        const StatusLine before = *statusBeforeRetry_;
        statusBeforeRetry_.reset();
        StatusChanged(before.tag, before.text);
    }
    next_.RetryWaitEnded();
}

void RunStatus::BoxToShow(const QString& text, const QString& caption, platform::DialogIcon icon) {
    {
        std::lock_guard lock(heldMutex_);
        if (holding_) {
            held_.push_back({text, caption, icon});
            return;
        }
    }
    // Called outside the lock, since a box can block until the user answers.
    next_.BoxToShow(text, caption, icon);
}

void RunStatus::HoldBoxes() {
    std::lock_guard lock(heldMutex_);
    holding_ = true;
}

void RunStatus::ShowHeldBoxes() {
    std::vector<HeldBox> boxes;
    {
        std::lock_guard lock(heldMutex_);
        holding_ = false;
        boxes.swap(held_);
    }
    // A box arriving during this loop is passed straight on and may overtake those still waiting
    // here.
    for (const HeldBox& box : boxes) {
        next_.BoxToShow(box.text, box.caption, box.icon);
    }
}

void RunStatus::DropHeldBoxes() {
    std::lock_guard lock(heldMutex_);
    holding_ = false;
    held_.clear();
}

}  // namespace engine
