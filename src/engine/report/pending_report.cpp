/*
 * Carries progress values and texts from a worker to the window's controls. Setters mark fields as
 * pending, the two transfer methods merge one record into another, and ApplyReport hands each
 * pending field to its control and clears the flag. The formatting functions below build the label
 * texts from byte counts and speeds, and do not touch a record or a control.
 */
#include "engine/report/pending_report.h"

#include <cstdarg>
#include <cstdio>

namespace engine {

namespace {

// The texts by C's formatting rules (its rounding, "nan"), then in UTF-16.
[[gnu::format(printf, 1, 2)]] QString Format(const char* format, ...) {
    char buffer[128];
    va_list arguments;
    va_start(arguments, format);
    // Output beyond 127 characters is cut, since vsnprintf keeps the last byte for the terminator;
    // the formats here yield short numbers with a unit.
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return QString::fromLatin1(buffer);
}

constexpr std::int64_t Giga = 1000000000;

}  // namespace

PendingReport& PendingReport::SetFilePosition(std::int64_t value) {
    filePosition.Set(value);
    return *this;
}

PendingReport& PendingReport::SetFileMax(std::int64_t value) {
    fileMax.Set(value);
    return *this;
}

PendingReport& PendingReport::SetTotalPosition(std::int64_t value) {
    totalPosition.Set(value);
    return *this;
}

PendingReport& PendingReport::SetTotalMax(std::int64_t value) {
    totalMax.Set(value);
    return *this;
}

PendingReport& PendingReport::SetStatusText(const QString& text) {
    statusText.Set(text);
    return *this;
}

PendingReport& PendingReport::SetDownloadText(const QString& text) {
    downloadText.Set(text);
    return *this;
}

PendingReport& PendingReport::SetPercentText(const QString& text) {
    percentText.Set(text);
    return *this;
}

PendingReport& PendingReport::SetSpeedText(const QString& text) {
    speedText.Set(text);
    return *this;
}

namespace {

// Calls `each(fieldOfA, fieldOfB)` for every field of two records.
template <typename Each>
void PairFields(PendingReport& a, PendingReport& b, Each each) {
    // Both transfers go through this list. A field added to the record but not here would stay
    // behind in its old record when the others move.
    each(a.filePosition, b.filePosition);
    each(a.fileMax, b.fileMax);
    each(a.totalPosition, b.totalPosition);
    each(a.totalMax, b.totalMax);
    each(a.statusText, b.statusText);
    each(a.downloadText, b.downloadText);
    each(a.percentText, b.percentText);
    each(a.speedText, b.speedText);
}

// Hands a pending value to `set` with its control, then clears it; a missing control (a front
// end without one) just drops the value.
template <typename T, typename Control, typename Set>
void ApplyPending(Pending<T>& field, Control* control, Set&& set) {
    if (field.pending) {
        if (control != nullptr) {
            set(*control, field.value);
        }
        field.pending = false;
    }
}

}  // namespace

void PendingReport::MovePendingInto(PendingReport& into) {
    // The moved value wins: a status pending in both records ends up as this record's.
    PairFields(*this, into, [](auto& field, auto& target) { field.MoveInto(target); });
}

void PendingReport::TakeOlderPending(PendingReport& older) {
    // Here this record wins: with "B" pending here and "A" in the older one, "B" stays and "A" is
    // dropped.
    PairFields(*this, older, [](auto& field, auto& old) { field.TakeOlder(old); });
}

void ApplyReport(PendingReport& report, const DownloadSettings& settings, Taskbar* taskbar) {
    const auto setPosition = [](Bar& bar, std::int64_t value) { bar.SetPosition(value); };
    const auto setMax = [](Bar& bar, std::int64_t value) { bar.SetMax(value); };
    const auto setText = [](Label& label, const QString& text) { label.SetText(text); };
    ApplyPending(report.filePosition, settings.fileBar, setPosition);
    ApplyPending(report.fileMax, settings.fileBar, setMax);
    ApplyPending(report.totalPosition, settings.totalBar, [&](Bar& bar, std::int64_t value) {
        bar.SetPosition(value);
        if (taskbar != nullptr) {
            // Position and maximum are read back from the bar, so the taskbar shows what the bar
            // holds. A report with a new maximum but no new position leaves the taskbar as it was.
            taskbar->SetProgressValue(static_cast<std::uint64_t>(bar.Position()),
                                      static_cast<std::uint64_t>(bar.Max()));
        }
    });
    ApplyPending(report.totalMax, settings.totalBar, setMax);
    ApplyPending(report.statusText, settings.statusLabel, setText);
    ApplyPending(report.downloadText, settings.downloadLabel, setText);
    ApplyPending(report.percentText, settings.percentLabel, setText);
    ApplyPending(report.speedText, settings.speedLabel, setText);
}

void ApplyButtons(const DownloadSettings& settings, bool buttonsEnabled) {
    for (Button* button : {settings.startButton, settings.checkButton}) {
        if (button != nullptr) {
            button->SetEnabled(buttonsEnabled);
        }
    }
}

void SetLabelVisible(WindowThread& window, Label* label, bool visible) {
    if (label != nullptr) {
        // The captures are copies, and the call blocks until the window thread has run it, so that
        // thread must be serving calls.
        window.Synchronize([label, visible] { label->SetVisible(visible); });
    }
}

QString GetText(const TextList* texts, int n) {
    return texts != nullptr ? texts->Line(n) : QString();
}

QString ListAmountText(double received, double total) {
    // Stays in MB at any size: 1,500,000,000 bytes read "1500.0 MB".
    return Format("%.1lf MB / %.1f MB", received * 1e-6, total * 1e-6);
}

QString AmountText(std::int64_t bytes) {
    // The limit itself still counts as MB: 1,000,000,000 gives "1000 MB", 1,500,000,000 gives "1.5
    // GB". Each side of StreamAmountText picks its unit on its own.
    return bytes <= Giga ? Format("%.0lf MB", static_cast<double>(bytes) * 1e-6)
                         : Format("%.1lf GB", static_cast<double>(bytes) * 1e-9);
}

QString StreamAmountText(std::int64_t received, std::int64_t total) {
    return AmountText(received) + QStringLiteral(" / ") + AmountText(total);
}

QString PercentText(std::int64_t received, std::int64_t total) {
    // Without a declared total (0, or -1 for a launcher entry without a size) there is nothing
    // to divide by.
    if (total <= 0) {
        return QStringLiteral("0%");
    }
    // Integer division rounds down, so 1,999 of 2,000 bytes is 99 and 100 appears once everything
    // is received. There is no upper clamp: 3,000 of 2,000 gives 150. The product must fit in 64
    // bits, which holds up to about 9.2e16 bytes received.
    const std::int64_t q = (100 * received) / total;
    return Format("%u%%", static_cast<unsigned>(static_cast<std::uint32_t>(q)));
}

QString SpeedText(double bytesPerSecond) {
    if (bytesPerSecond < 1000) {
        return Format("%.0f B/s", bytesPerSecond);
    }
    // The unit is chosen before rounding, so 999,600 bytes per second shows as "1000 KB/s" and
    // 1,000,000 as "1.0 MB/s". A NaN fails both comparisons and takes the MB/s form.
    if (bytesPerSecond < 1000000) {
        return Format("%.0f KB/s", bytesPerSecond * 0.001);
    }
    return Format("%.1f MB/s", bytesPerSecond * 1e-6);
}

}  // namespace engine
