/*
 * Routes message boxes to whichever service is installed, through one process-wide atomic pointer,
 * and falls back to a stderr printer when there is none. ShowBox looks the service up on each
 * call, so a replacement takes effect with the next box. Scoped installs put back what they found,
 * so nested ones have to end in the reverse order of their start.
 */
#include "platform/dialogs.h"

#include <atomic>
#include <cstdio>

namespace platform {

namespace {
std::atomic<DialogService*> installed{nullptr};
}

DialogAnswer StderrDialogService::Show(const DialogRequest& request) {
    const QByteArray line = (request.caption + QStringLiteral(": ") + request.text).toUtf8();
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    switch (request.buttons) {
        case DialogButtons::YesNo:
            return DialogAnswer::Yes;
        case DialogButtons::Ok:
        case DialogButtons::OkCancel:
            break;
    }
    return DialogAnswer::Ok;
}

DialogAnswer DialogRecorder::Show(const DialogRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return answer_;
}

std::vector<DialogRequest> DialogRecorder::requests() const {
    std::lock_guard lock(mutex_);
    // A copy made under the lock, so the caller can read it while other threads still record.
    return requests_;
}

void DialogRecorder::clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void SetDialogService(DialogService* service) {
    installed.store(service);
}

DialogService& CurrentDialogService() {
    // Built on the first call, even when several threads make it at once.
    static StderrDialogService fallback;
    DialogService* service = installed.load();
    return service ? *service : fallback;
}

DialogAnswer ShowBox(const QString& text, const QString& caption, DialogIcon icon,
                     DialogButtons buttons) {
    return CurrentDialogService().Show(DialogRequest{text, caption, icon, buttons});
}

ScopedDialogService::ScopedDialogService(DialogService& service) : previous_(installed.load()) {
    SetDialogService(&service);
}

ScopedDialogService::~ScopedDialogService() {
    SetDialogService(previous_);
}

}  // namespace platform
