#include "terminal_window.h"

#include "engine/retry_policy.h"
#include "platform/process.h"

#include <QStringList>

#include <cstdio>

namespace update_cli {

namespace {

// At most ten redraws a second: the worker applies a report per received block.
constexpr auto DrawInterval = std::chrono::milliseconds(100);
// Plain output prints the amount at most once a second.
constexpr auto PlainInterval = std::chrono::seconds(1);

void Print(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
}

}  // namespace

void TerminalLabel::SetText(const QString& text) {
    text_ = text;
    if (this == &window_.speed && window_.TakeNotice(text)) {
        window_.Notice(text);
        return;
    }
    window_.Changed(this == &window_.status);
}

void TerminalLabel::SetVisible(bool visible) {
    visible_ = visible;
    window_.Changed(false);
}

void TerminalBar::SetMax(std::int64_t max) {
    max_ = max;
    window_.Changed(false);
}

void TerminalBar::SetPosition(std::int64_t position) {
    position_ = position;
    window_.Changed(false);
}

TerminalWindow::TerminalWindow(bool terminal) : terminal_(terminal) {}

void TerminalWindow::RetryingIn(std::chrono::milliseconds delay, std::size_t retry,
                                std::size_t retries) {
    const QString text = engine::RetryNoticeText(delay, retry, retries);
    queue.Synchronize([this, text] { pendingNotice_ = text; });
}

bool TerminalWindow::TakeNotice(const QString& text) {
    if (pendingNotice_.isEmpty() || text != pendingNotice_) {
        return false;
    }
    pendingNotice_.clear();
    return true;
}

void TerminalWindow::Changed(bool statusChanged) {
    const auto now = std::chrono::steady_clock::now();
    if (!terminal_) {
        // Plain output: every new status line, and the amounts at most once a second after it.
        if (statusChanged && !status.Text().isEmpty() && status.Text() != lastStatus_) {
            lastStatus_ = status.Text();
            lastDraw_ = now;
            Print(lastStatus_ + QLatin1Char('\n'));
        } else if (!statusChanged && download.Visible() && !download.Text().isEmpty() &&
                   now - lastDraw_ >= PlainInterval) {
            lastDraw_ = now;
            Print(QStringLiteral("  ") + Amounts() + QLatin1Char('\n'));
        }
        std::fflush(stdout);
        return;
    }
    if (statusChanged || now - lastDraw_ >= DrawInterval) {
        lastDraw_ = now;
        Draw();
    }
}

void TerminalWindow::Notice(const QString& text) {
    if (!terminal_) {
        Print(QStringLiteral("  ") + text + QLatin1Char('\n'));
        std::fflush(stdout);
        return;
    }
    lastDraw_ = std::chrono::steady_clock::now();
    Draw();
}

QString TerminalWindow::Amounts() const {
    QStringList parts;
    for (const TerminalLabel* label : {&download, &percent, &speed}) {
        if (label->Visible() && !label->Text().isEmpty()) {
            parts << label->Text();
        }
    }
    return parts.join(QStringLiteral("  "));
}

void TerminalWindow::Draw() {
    const int columns = platform::TerminalColumns();
    const int barWidth = 24;
    const std::int64_t max = totalBar.Max(), position = totalBar.Position();
    const int filled =
        max > 0 ? static_cast<int>(std::min<std::int64_t>(position, max) * barWidth / max) : 0;
    QString line = QStringLiteral("[%1%2] ").arg(QString(filled, QLatin1Char('#')),
                                                 QString(barWidth - filled, QLatin1Char('.')));
    line += status.Text();
    if (const QString amounts = Amounts(); !amounts.isEmpty()) {
        line += QStringLiteral("  ") + amounts;
    }
    if (line.size() > columns - 1) {
        line.truncate(columns - 1);
    }
    // Back to the line's start, draw, clear what an older, longer line left.
    Print(QStringLiteral("\r") + line + QStringLiteral("\x1b[K"));
    std::fflush(stdout);
    lineOpen_ = true;
}

void TerminalWindow::EndLine() {
    if (lineOpen_) {
        std::fputc('\n', stdout);
        std::fflush(stdout);
        lineOpen_ = false;
    }
}

void TerminalWindow::WMDownloadFinished() {
    if (terminal_) {
        Draw();
        EndLine();
    } else if (!status.Text().isEmpty() && status.Text() != lastStatus_) {
        Print(status.Text() + QLatin1Char('\n'));
    }
    std::fflush(stdout);
    finished_ = true;
}

}  // namespace update_cli
