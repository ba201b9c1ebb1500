/*
 * Turns progress calls into launcher-entry signals on the bus: both setters only update the
 * remembered state and thousandths, then Publish compares that picture with the last one sent and
 * emits a signal if it differs.
 */
#include "ui/taskbar_dbus.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

namespace ui {

TaskbarDbus::TaskbarDbus(const QString& desktopId, const QDBusConnection& bus)
    : bus_(bus), appUri_(QStringLiteral("application://") + desktopId) {}

void TaskbarDbus::SetProgressState(engine::TaskbarState state) {
    state_ = state;
    Publish();
}

void TaskbarDbus::SetProgressValue(std::uint64_t completed, std::uint64_t total) {
    // Multiplying as a double keeps huge byte counts from overflowing, and the cast drops the
    // fraction: 2 of 3 gives 666, 5 of 3 is clamped first and gives 1000.
    permille_ = total == 0 ? 0
                           : static_cast<int>(std::min<std::uint64_t>(completed, total) * 1000.0 /
                                              static_cast<double>(total));
    if (state_ == engine::TaskbarState::NoProgress ||
        state_ == engine::TaskbarState::Indeterminate) {
        state_ = engine::TaskbarState::Normal;
    }
    Publish();
}

void TaskbarDbus::Publish() {
    if (!bus_.isConnected()) {
        return;
    }
    const Sent now{state_ != engine::TaskbarState::NoProgress,
                   state_ == engine::TaskbarState::Error, permille_};
    if (sent_ == now) {
        return;
    }
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), now.permille / 1000.0);
    properties.insert(QStringLiteral("progress-visible"), now.visible);
    properties.insert(QStringLiteral("urgent"), now.urgent);
    QDBusMessage signal = QDBusMessage::createSignal(
        ObjectPath(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
        QStringLiteral("Update"));
    signal << appUri_ << properties;
    // Remembered only once the send succeeds, so after a failure the next call tries again even
    // with unchanged values.
    if (bus_.send(signal)) {
        sent_ = now;
    }
}

}  // namespace ui
