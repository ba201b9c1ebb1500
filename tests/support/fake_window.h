#pragma once
// A window for tests: controls that record what was done to them and check that it happened
// on the window thread, served by a CallQueue on the test's own thread. Build the worker's
// settings with Settings(), start the run with RunToEnd().

#include "engine/report/call_queue.h"
#include "engine/run/update_worker.h"

#include <QStringList>

#include <atomic>
#include <thread>
#include <vector>

namespace testing_support {

// Counts control changes made off the window thread (each one is a fault).
class WindowThreadCheck {
public:
    WindowThreadCheck() : owner_(std::this_thread::get_id()) {}
    void Check() const {
        if (std::this_thread::get_id() != owner_) {
            ++offThread;
        }
    }
    mutable std::atomic<int> offThread{0};

private:
    std::thread::id owner_;
};

class FakeLabel : public engine::Label {
public:
    explicit FakeLabel(const WindowThreadCheck& check) : check_(check) {}
    void SetText(const QString& text) override;
    QString Text() const override { return text_; }
    void SetVisible(bool visible) override;
    bool Visible() const override { return visible_; }
    QStringList texts;  // every text set, in order

private:
    const WindowThreadCheck& check_;
    QString text_;
    bool visible_ = false;
};

class FakeBar : public engine::Bar {
public:
    explicit FakeBar(const WindowThreadCheck& check) : check_(check) {}
    void SetMin(std::int64_t min) override;
    void SetMax(std::int64_t max) override;
    void SetPosition(std::int64_t position) override;
    std::int64_t Min() const override { return min_; }
    std::int64_t Max() const override { return max_; }
    std::int64_t Position() const override { return position_; }
    // Every change as "max N" or "pos N", in order.
    QStringList changes;

private:
    const WindowThreadCheck& check_;
    std::int64_t min_ = 0, max_ = 100, position_ = 0;
};

class FakeButton : public engine::Button {
public:
    explicit FakeButton(const WindowThreadCheck& check) : check_(check) {}
    void SetEnabled(bool enabled) override;
    bool Enabled() const override { return enabled_; }

private:
    const WindowThreadCheck& check_;
    bool enabled_ = true;
};

class FakeTaskbar : public engine::Taskbar {
public:
    explicit FakeTaskbar(const WindowThreadCheck& check) : check_(check) {}
    void SetProgressState(engine::TaskbarState state) override;
    void SetProgressValue(std::uint64_t completed, std::uint64_t total) override;
    std::vector<engine::TaskbarState> states;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> values;

private:
    const WindowThreadCheck& check_;
};

class FakeWindow : public engine::RunEndListener {
public:
    explicit FakeWindow(int langId = engine::LanguageEnglish);
    void RunEnded() override;

    // Settings for a run against `baseAddress`, with every control of this window.
    engine::DownloadSettings Settings(const QString& baseAddress, bool fullCheck = false,
                                      const QString& gamePath = QStringLiteral("game.exe"));
    // Starts the worker and serves the window thread until its run has ended.
    void RunToEnd(engine::UpdateWorker& worker);

    WindowThreadCheck check;
    engine::CallQueue queue;
    engine::TextList texts;
    FakeLabel status{check}, percent{check}, download{check}, speed{check};
    FakeBar fileBar{check}, totalBar{check};
    FakeButton startButton{check}, checkButton{check};
    FakeTaskbar taskbarObject{check};
    engine::Taskbar* taskbar = &taskbarObject;
    std::int64_t storedStamp = 0;
    int finishedMessages = 0;
};

}  // namespace testing_support
