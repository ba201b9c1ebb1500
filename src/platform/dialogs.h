#pragma once
// Message boxes without an owner window. The engine asks; whoever runs it answers: the window
// shows a modal box (the asking thread waits), the command-line front end prints a line on
// stderr, tests record what was asked.
//
// ShowBox may be called from any thread. Installing a service is done once by the program
// entry (or a test) before any thread asks.

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace platform {

enum class DialogIcon { None, Information, Warning, Error, Question };
enum class DialogButtons { Ok, OkCancel, YesNo };
enum class DialogAnswer { Ok, Cancel, Yes, No };

struct DialogRequest {
    QString text;
    QString caption;
    DialogIcon icon = DialogIcon::None;
    DialogButtons buttons = DialogButtons::Ok;
};

class DialogService {
public:
    virtual ~DialogService() = default;
    // Shows the box and answers the button chosen. Called from any thread.
    virtual DialogAnswer Show(const DialogRequest& request) = 0;
};

// Prints "caption: text" on stderr and answers the first button; never waits.
class StderrDialogService : public DialogService {
public:
    DialogAnswer Show(const DialogRequest& request) override;
};

// Records every request and answers `answer` (Ok by default). Thread-safe.
class DialogRecorder : public DialogService {
public:
    explicit DialogRecorder(DialogAnswer answer = DialogAnswer::Ok) : answer_(answer) {}
    DialogAnswer Show(const DialogRequest& request) override;
    std::vector<DialogRequest> requests() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<DialogRequest> requests_;
    DialogAnswer answer_;
};

// The process-wide service. Not owned; the caller keeps it alive while it is installed.
// Without one installed, StderrDialogService answers.
void SetDialogService(DialogService* service);
DialogService& CurrentDialogService();

// Shorthand for CurrentDialogService().Show(...).
DialogAnswer ShowBox(const QString& text, const QString& caption,
                     DialogIcon icon = DialogIcon::None, DialogButtons buttons = DialogButtons::Ok);

// Installs a service for the life of this object, then puts the previous one back.
class ScopedDialogService {
public:
    explicit ScopedDialogService(DialogService& service);
    ~ScopedDialogService();
    ScopedDialogService(const ScopedDialogService&) = delete;
    ScopedDialogService& operator=(const ScopedDialogService&) = delete;

private:
    DialogService* previous_;
};

}  // namespace platform
