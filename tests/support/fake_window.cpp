/*
 * Records what a worker does to its controls; each setter first counts a call from the wrong
 * thread, and then takes effect all the same. The settings carry pointers to this window, so it
 * must outlive the worker that uses them.
 */
#include "support/fake_window.h"

namespace testing_support {

void FakeLabel::SetText(const QString& text) {
    check_.Check();
    text_ = text;
    texts.append(text);
}

void FakeLabel::SetVisible(bool visible) {
    check_.Check();
    visible_ = visible;
}

// Not logged in `changes`, which holds maximum and position only.
void FakeBar::SetMin(std::int64_t min) {
    check_.Check();
    min_ = min;
}

void FakeBar::SetMax(std::int64_t max) {
    check_.Check();
    max_ = max;
    changes.append(QStringLiteral("max %1").arg(max));
}

void FakeBar::SetPosition(std::int64_t position) {
    check_.Check();
    position_ = position;
    changes.append(QStringLiteral("pos %1").arg(position));
}

void FakeButton::SetEnabled(bool enabled) {
    check_.Check();
    enabled_ = enabled;
}

void FakeTaskbar::SetProgressState(engine::TaskbarState state) {
    check_.Check();
    states.push_back(state);
}

void FakeTaskbar::SetProgressValue(std::uint64_t completed, std::uint64_t total) {
    check_.Check();
    values.emplace_back(completed, total);
}

FakeWindow::FakeWindow(int langId) : texts(engine::LanguageTexts(langId)) {}

void FakeWindow::RunEnded() {
    check.Check();
    // A plain int, so this has to be called on the window thread, like the setters.
    ++finishedMessages;
}

engine::DownloadSettings FakeWindow::Settings(const QString& baseAddress, bool fullCheck,
                                              const QString& gamePath) {
    engine::DownloadSettings settings;
    settings.baseAddress = baseAddress;
    settings.gamePath = gamePath;
    settings.fullCheck = fullCheck;
    engine::WireControls(settings, *this);
    settings.texts = &texts;
    settings.runEnd = this;
    // A failed transfer is tried again; the tests' servers need no seconds to recover.
    settings.retryDelays.assign(3, std::chrono::milliseconds(20));
    return settings;
}

// Call it on the thread that built the window. The queue is served after the wait, so that calls
// the worker queued up to its end have run when this returns.
void FakeWindow::RunToEnd(engine::UpdateWorker& worker) {
    worker.Start();
    worker.WaitForEnd();
    queue.RunPending();
}

}  // namespace testing_support
