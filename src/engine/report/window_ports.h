#pragma once
// The narrow door from the engine to the window. Label, bar, button, taskbar and main window are
// touched only on the window thread (the engine gets there through WindowThread); a label's Tag
// alone may be written and read from any thread. The window, the command-line front end and the
// tests implement these.

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

namespace engine {

// A text label: the status line, the amount, percent and speed labels.
class Label {
public:
    virtual ~Label() = default;
    virtual void SetText(const QString& text) = 0;  // window thread
    virtual QString Text() const = 0;               // window thread
    virtual void SetVisible(bool visible) = 0;      // window thread
    virtual bool Visible() const = 0;               // window thread

    // Which text the status line shows: n for text n, -n for text n followed by a file name,
    // 0 for a line nobody manages. The worker stores it directly; the window reads it on a
    // language switch. Any thread.
    int Tag() const { return tag_.load(std::memory_order_relaxed); }
    void SetTag(int tag) { tag_.store(tag, std::memory_order_relaxed); }

private:
    std::atomic<int> tag_{0};
};

// A progress bar with 64-bit limits. Window thread only.
class Bar {
public:
    virtual ~Bar() = default;
    virtual void SetMin(std::int64_t min) = 0;
    virtual void SetMax(std::int64_t max) = 0;
    virtual void SetPosition(std::int64_t position) = 0;
    virtual std::int64_t Min() const = 0;
    virtual std::int64_t Max() const = 0;
    virtual std::int64_t Position() const = 0;
};

// The Start and full-check buttons. Window thread only.
class Button {
public:
    virtual ~Button() = default;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool Enabled() const = 0;
};

// The taskbar button's progress (the launcher entry's progress on this desktop). Window thread
// only; the worker reaches it through WindowThread.
enum class TaskbarState { NoProgress, Indeterminate, Normal, Error, Paused };
class Taskbar {
public:
    virtual ~Taskbar() = default;
    virtual void SetProgressState(TaskbarState state) = 0;
    virtual void SetProgressValue(std::uint64_t completed, std::uint64_t total) = 0;
};

// Who hears that a run has ended: the launcher's window. Window thread only: the worker calls it
// through WindowThread::Synchronize, so the worker waits until the window has handled the end.
class RunEndListener {
public:
    virtual ~RunEndListener() = default;
    virtual void RunEnded() = 0;
    // The launcher has replaced itself and started its successor: the application ends now,
    // without the end-of-run handling (no RunEnded follows).
    virtual void LauncherReplaced() {}
};

// The thread that owns the controls. Both calls may be made from any thread.
class WindowThread {
public:
    virtual ~WindowThread() = default;
    // Runs `call` on the window thread and returns after it has run; on the window thread itself
    // it runs at once. The window thread must keep serving calls while another thread waits in
    // here (it must not block waiting for that thread), or both stop.
    virtual void Synchronize(const std::function<void()>& call) = 0;
    // Hands `call` to the window thread and returns at once. Calls run in the order given, and
    // may run after the caller has gone: capture values, not the caller's locals.
    virtual void Queue(std::function<void()> call) = 0;
    // True on the window thread itself.
    virtual bool OnWindowThread() const = 0;
    // Serves calls on the window thread until `done()` answers true; window thread only. Whoever
    // makes it true hands in a call afterwards (an empty Queue will do), which wakes the wait.
    virtual void ServeUntil(const std::function<bool()>& done) = 0;
};

}  // namespace engine
