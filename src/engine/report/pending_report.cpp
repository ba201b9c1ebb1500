#include "engine/report/pending_report.h"

#include <cstdarg>
#include <cstdio>

namespace engine {

namespace {

// The C formatting rules, as the texts were always built, then UTF-16.
[[gnu::format(printf, 1, 2)]] QString Format(const char* format, ...) {
    char buffer[128];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    return QString::fromLatin1(buffer);
}

constexpr std::int64_t Giga = 1000000000;

}  // namespace

Fields& Fields::SetFilePosition(std::int64_t value) {
    filePosition = value;
    filePositionChanged = true;
    return *this;
}

Fields& Fields::SetFileMax(std::int64_t value) {
    fileMax = value;
    fileMaxChanged = true;
    return *this;
}

Fields& Fields::SetTotalPosition(std::int64_t value) {
    totalPosition = value;
    totalPositionChanged = true;
    return *this;
}

Fields& Fields::SetTotalMax(std::int64_t value) {
    totalMax = value;
    totalMaxChanged = true;
    return *this;
}

Fields& Fields::SetStatusText(const QString& text) {
    statusText = text;
    statusTextChanged = true;
    return *this;
}

Fields& Fields::SetDownloadText(const QString& text) {
    downloadText = text;
    downloadTextChanged = true;
    return *this;
}

Fields& Fields::SetPercentText(const QString& text) {
    percentText = text;
    percentTextChanged = true;
    return *this;
}

Fields& Fields::SetSpeedText(const QString& text) {
    speedText = text;
    speedTextChanged = true;
    return *this;
}

namespace {

// Calls `each(valueOfA, changedOfA, valueOfB, changedOfB)` for every field of two records.
template <typename Each>
void PairFields(Fields& a, Fields& b, Each each) {
    each(a.filePosition, a.filePositionChanged, b.filePosition, b.filePositionChanged);
    each(a.fileMax, a.fileMaxChanged, b.fileMax, b.fileMaxChanged);
    each(a.totalPosition, a.totalPositionChanged, b.totalPosition, b.totalPositionChanged);
    each(a.totalMax, a.totalMaxChanged, b.totalMax, b.totalMaxChanged);
    each(a.statusText, a.statusTextChanged, b.statusText, b.statusTextChanged);
    each(a.downloadText, a.downloadTextChanged, b.downloadText, b.downloadTextChanged);
    each(a.percentText, a.percentTextChanged, b.percentText, b.percentTextChanged);
    each(a.speedText, a.speedTextChanged, b.speedText, b.speedTextChanged);
}

}  // namespace

void Fields::MovePendingInto(Fields& into) {
    PairFields(*this, into, [](auto& value, bool& changed, auto& target, bool& targetChanged) {
        if (changed) {
            target = value;
            targetChanged = true;
            changed = false;
        }
    });
}

void Fields::TakeOlderPending(Fields& older) {
    PairFields(*this, older, [](auto& value, bool& changed, auto& old, bool& oldChanged) {
        if (oldChanged && !changed) {
            value = old;
            changed = true;
        }
        oldChanged = false;
    });
}

void ApplyReport(Fields& report, const DownloadSettings& settings, Taskbar* taskbar) {
    // A missing control (a front end without one) just drops its value.
    auto apply = [](bool& changed, auto* control, auto&& set) {
        if (changed) {
            if (control != nullptr) {
                set(*control);
            }
            changed = false;
        }
    };
    apply(report.filePositionChanged, settings.fileBar,
          [&](Bar& bar) { bar.SetPosition(report.filePosition); });
    apply(report.fileMaxChanged, settings.fileBar, [&](Bar& bar) { bar.SetMax(report.fileMax); });
    apply(report.totalPositionChanged, settings.totalBar, [&](Bar& bar) {
        bar.SetPosition(report.totalPosition);
        if (taskbar != nullptr) {
            taskbar->SetProgressValue(static_cast<std::uint64_t>(bar.Position()),
                                      static_cast<std::uint64_t>(bar.Max()));
        }
    });
    apply(report.totalMaxChanged, settings.totalBar,
          [&](Bar& bar) { bar.SetMax(report.totalMax); });
    apply(report.statusTextChanged, settings.statusLabel,
          [&](Label& label) { label.SetText(report.statusText); });
    apply(report.downloadTextChanged, settings.downloadLabel,
          [&](Label& label) { label.SetText(report.downloadText); });
    apply(report.percentTextChanged, settings.percentLabel,
          [&](Label& label) { label.SetText(report.percentText); });
    apply(report.speedTextChanged, settings.speedLabel,
          [&](Label& label) { label.SetText(report.speedText); });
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
        window.Synchronize([label, visible] { label->SetVisible(visible); });
    }
}

QString GetText(const TextList* texts, int n) {
    return texts != nullptr ? texts->Line(n) : QString();
}

QString ListAmountText(double received, double total) {
    return Format("%.1lf MB / %.1f MB", received * 1e-6, total * 1e-6);
}

QString StreamAmountText(std::int64_t received, std::int64_t total) {
    const QString first = received <= Giga
                              ? Format("%.0lf MB / ", static_cast<double>(received) * 1e-6)
                              : Format("%.1lf GB / ", static_cast<double>(received) * 1e-9);
    const QString second = total <= Giga ? Format("%.0lf MB", static_cast<double>(total) * 1e-6)
                                         : Format("%.1lf GB", static_cast<double>(total) * 1e-9);
    return first + second;
}

QString PercentText(std::int64_t received, std::int64_t total) {
    // Without a declared total (0, or -1 for a launcher entry without a size) there is nothing
    // to divide by.
    if (total <= 0) {
        return QStringLiteral("0%");
    }
    const std::int64_t q = (100 * received) / total;
    return Format("%u%%", static_cast<unsigned>(static_cast<std::uint32_t>(q)));
}

QString SpeedText(double bytesPerSecond) {
    if (bytesPerSecond < 1000) {
        return Format("%.0f B/s", bytesPerSecond);
    }
    if (bytesPerSecond < 1000000) {
        return Format("%.0f KB/s", bytesPerSecond * 0.001);
    }
    return Format("%.1f MB/s", bytesPerSecond * 1e-6);
}

}  // namespace engine
