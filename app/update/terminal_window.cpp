#include "terminal_window.h"

#include "engine/net/retry_policy.h"
#include "engine/report/pending_report.h"
#include "platform/process.h"

#include <QStringList>

#include <algorithm>
#include <cstdio>

namespace update_cli {

namespace {

// At most ten redraws a second: the worker reports every received block.
constexpr auto DrawInterval = std::chrono::milliseconds(100);
// Plain output prints the amount at most once a second.
constexpr auto PlainInterval = std::chrono::seconds(1);

void Print(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
}

}  // namespace

TerminalWindow::TerminalWindow(bool terminal) : terminal_(terminal) {}

// Each event moves the bar first and then the texts, and redraws after each, as the window's
// controls take a report; plain output thus prints the amounts that stood before the block.

void TerminalWindow::RunStarted() {
    // The amount and speed are shown for the list from the start: the line is drawn at once.
    OnMain([this] { Changed(false); });
}

void TerminalWindow::StatusChanged(std::optional<int> tag, const QString& text) {
    (void)tag;
    OnMain([this, text] {
        line_.status = text;
        Changed(true);
    });
}

void TerminalWindow::ListProgress(std::int64_t received, std::int64_t total,
                                  double bytesPerSecond) {
    OnMainMerged([this, received, total, bytesPerSecond] {
        // Without an announced length the bar keeps the maximum it had.
        if (total > 0) {
            line_.barMax = total;
        }
        line_.barPosition = received;
        Changed(false);
        line_.amount =
            engine::ListAmountText(static_cast<double>(received), static_cast<double>(total));
        line_.speed = engine::SpeedText(bytesPerSecond);
        Changed(false);
    });
}

void TerminalWindow::ListReceived(std::int64_t bytes) {
    (void)bytes;
    OnMain([this] {
        line_.amountShown = false;
        line_.speedShown = false;
        line_.speed.clear();
        Changed(false);
    });
}

void TerminalWindow::CheckingProgress(std::size_t checked, std::size_t total) {
    // From the checking threads too.
    OnMainMerged([this, checked, total] {
        line_.barMax = static_cast<std::int64_t>(total);
        line_.barPosition = static_cast<std::int64_t>(checked);
        Changed(false);
    });
}

void TerminalWindow::FetchStarted(std::int64_t totalBytes) {
    OnMain([this, totalBytes] {
        line_.barPosition = 0;
        line_.barMax = totalBytes;
        Changed(false);
    });
}

void TerminalWindow::FileStarted(const engine::File& entry, bool firstOfFetch) {
    (void)entry;
    if (!firstOfFetch) {
        return;  // the status line has the entry's name; the amounts go on
    }
    OnMain([this] {
        line_.amountShown = true;
        line_.speedShown = true;
        Changed(false);
        line_.speed.clear();
        Changed(false);
    });
}

void TerminalWindow::BytesReceived(const engine::TransferProgress& progress) {
    OnMainMerged([this, progress] {
        line_.barPosition = progress.fetchBytes;
        Changed(false);
        line_.amount = engine::StreamAmountText(progress.fetchBytes, progress.totalBytes);
        line_.percent = engine::PercentText(progress.fetchBytes, progress.totalBytes);
        if (progress.bytesPerSecond) {
            line_.speed = engine::SpeedText(*progress.bytesPerSecond);
        }
        Changed(false);
    });
}

void TerminalWindow::RetryingIn(std::chrono::milliseconds delay, std::size_t retry,
                                std::size_t retries) {
    const QString text = engine::RetryNoticeText(delay, retry, retries);
    OnMain([this, text] {
        line_.speedShown = true;
        Changed(false);
        line_.speed = text;
        Notice(text);
    });
}

void TerminalWindow::RetryWaitEnded() {
    OnMain([this] {
        line_.speed.clear();
        Changed(false);
    });
}

void TerminalWindow::ProgressCleared() {
    OnMain([this] {
        line_.amountShown = false;
        line_.speedShown = false;
        Changed(false);
        line_.barMax = 1;
        line_.barPosition = 1;
        Changed(false);
        line_.amount.clear();
        line_.speed.clear();
        Changed(false);
    });
}

void TerminalWindow::RunFinished(engine::RunOutcome outcome) {
    // A launcher that started its successor has no end of run to show.
    if (outcome != engine::RunOutcome::SelfUpdateStarted) {
        OnMain([this] { Finish(); });
    }
}

void TerminalWindow::OnMain(std::function<void()> change) {
    std::lock_guard lock(mergeMutex_);
    open_.reset();  // progress after this event goes after it
    queue.Queue(std::move(change));
}

void TerminalWindow::OnMainMerged(std::function<void()> change) {
    std::lock_guard lock(mergeMutex_);
    if (open_ != nullptr) {
        open_->change = std::move(change);
        return;
    }
    auto waiting = std::make_shared<WaitingProgress>();
    waiting->change = std::move(change);
    open_ = waiting;
    queue.Queue([this, waiting] {
        std::function<void()> latest;
        {
            std::lock_guard taken(mergeMutex_);
            latest = std::move(waiting->change);
            if (open_ == waiting) {
                open_.reset();
            }
        }
        latest();
    });
}

void TerminalWindow::WaitForOutput() {
    queue.Synchronize([] {});
}

void TerminalWindow::Changed(bool statusChanged) {
    const auto now = std::chrono::steady_clock::now();
    if (!terminal_) {
        // Plain output: every new status line, and the amounts at most once a second after it.
        if (statusChanged && !line_.status.isEmpty() && line_.status != lastStatus_) {
            lastStatus_ = line_.status;
            lastDraw_ = now;
            Print(lastStatus_ + QLatin1Char('\n'));
        } else if (!statusChanged && line_.amountShown && !line_.amount.isEmpty() &&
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
    const std::pair<const QString*, bool> shown[] = {{&line_.amount, line_.amountShown},
                                                     {&line_.percent, true},
                                                     {&line_.speed, line_.speedShown}};
    for (const auto& [text, visible] : shown) {
        if (visible && !text->isEmpty()) {
            parts << *text;
        }
    }
    return parts.join(QStringLiteral("  "));
}

void TerminalWindow::Draw() {
    const int columns = platform::TerminalColumns();
    const int barWidth = 24;
    const std::int64_t max = line_.barMax, position = line_.barPosition;
    const int filled =
        max > 0 ? static_cast<int>(std::min<std::int64_t>(position, max) * barWidth / max) : 0;
    QString text = QStringLiteral("[%1%2] ").arg(QString(filled, QLatin1Char('#')),
                                                 QString(barWidth - filled, QLatin1Char('.')));
    text += line_.status;
    if (const QString amounts = Amounts(); !amounts.isEmpty()) {
        text += QStringLiteral("  ") + amounts;
    }
    if (text.size() > columns - 1) {
        text.truncate(columns - 1);
    }
    // Back to the line's start, draw, clear what an older, longer line left.
    Print(QStringLiteral("\r") + text + QStringLiteral("\x1b[K"));
    std::fflush(stdout);
    lineOpen_ = true;
}

void TerminalWindow::Finish() {
    if (terminal_) {
        Draw();
        if (lineOpen_) {
            std::fputc('\n', stdout);
            lineOpen_ = false;
        }
    } else if (!line_.status.isEmpty() && line_.status != lastStatus_) {
        Print(line_.status + QLatin1Char('\n'));
    }
    std::fflush(stdout);
}

platform::DialogAnswer TerminalBoxes::Show(const platform::DialogRequest& request) {
    window_.WaitForOutput();
    return stderr_.Show(request);
}

}  // namespace update_cli
