#pragma once
// The worker's record of pending window updates and the calls that apply it. Setters and the
// text formats run on the worker thread and touch no control; ApplyReport and ApplyButtons run
// on the window thread (the worker reaches them through WindowThread::Synchronize and waits);
// SetLabelVisible and GetText may be called from the worker thread.

#include "engine/run/download_settings.h"

#include <QString>

#include <cstdint>

namespace engine {

// A value for the window and whether it was set since the last apply.
template <typename T>
struct Pending {
    T value{};
    bool pending = false;

    // Stores the value and marks it pending; a second call before an apply replaces it.
    void Set(const T& newValue) {
        value = newValue;
        pending = true;
    }
    // Moves a pending value into `into`; this one is then not pending.
    void MoveInto(Pending& into) {
        if (pending) {
            into.Set(value);
            pending = false;
        }
    }
    // Takes `older`'s pending value unless this one was set since; `older` is then not pending.
    void TakeOlder(Pending& older) {
        if (older.pending && !pending) {
            Set(older.value);
        }
        older.pending = false;
    }
};

// The values the worker has for the window and not yet applied.
struct PendingReport {
    Pending<std::int64_t> filePosition;
    Pending<std::int64_t> fileMax;
    Pending<std::int64_t> totalPosition;
    Pending<std::int64_t> totalMax;
    Pending<QString> statusText;
    Pending<QString> downloadText;
    Pending<QString> speedText;
    Pending<QString> percentText;

    // Each sets its value (Pending::Set) and answers this record, for a chain of calls.
    PendingReport& SetFilePosition(std::int64_t value);
    PendingReport& SetFileMax(std::int64_t value);
    PendingReport& SetTotalPosition(std::int64_t value);
    PendingReport& SetTotalMax(std::int64_t value);
    PendingReport& SetStatusText(const QString& text);
    PendingReport& SetDownloadText(const QString& text);
    PendingReport& SetPercentText(const QString& text);
    PendingReport& SetSpeedText(const QString& text);

    // Moves every pending value of this record into `into` (replacing what `into` holds for
    // it); this record is then without pending values.
    void MovePendingInto(PendingReport& into);
    // Takes the pending values of `older` that this record has not replaced since; `older` is
    // then without pending values.
    void TakeOlderPending(PendingReport& older);
};

// Window thread. Applies every pending value, in the order file position, file maximum, total
// position (then the taskbar's value, against the bar's maximum before a new one is applied),
// total maximum, status, amount, percent, speed; clears each flag it applies. `taskbar` may be
// null (no taskbar progress).
void ApplyReport(PendingReport& report, const DownloadSettings& settings, Taskbar* taskbar);
// Window thread. Enables or disables both the Start and the full-check button.
void ApplyButtons(const DownloadSettings& settings, bool buttonsEnabled);
// Worker thread. Shows or hides `label` on the window thread and waits for it.
void SetLabelVisible(WindowThread& window, Label* label, bool visible);
// Any thread. Line n of the current language's texts (empty when there is none).
QString GetText(const TextList* texts, int n);

// The texts of the amount, percent and speed labels (1 KB = 1,000 bytes, 1 MB = 10^6 bytes,
// 1 GB = 10^9 bytes).
QString ListAmountText(double received, double total);                // "0.3 MB / 1.2 MB"
QString StreamAmountText(std::int64_t received, std::int64_t total);  // "52 MB / 1.5 GB"
QString AmountText(std::int64_t bytes);  // one side of StreamAmountText: "52 MB", "1.5 GB"
QString PercentText(std::int64_t received, std::int64_t total);  // "3%"; "0%" for total <= 0
QString SpeedText(double bytesPerSecond);                        // "999 B/s", "1.0 MB/s"

}  // namespace engine
