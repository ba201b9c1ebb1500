#pragma once
// The taskbar button's progress on this desktop: the launcher-entry signal
// (com.canonical.Unity.LauncherEntry "Update") that docks and task managers read, carrying
// "progress" (0 to 1) and "progress-visible" for the application's desktop id. Window thread
// only, like every engine::Taskbar.

#include "engine/report/window_ports.h"

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <optional>

namespace ui {

// The desktop id the launcher's windows announce (QGuiApplication::desktopFileName plus
// ".desktop") and the launcher entry names.
inline constexpr char LauncherDesktopId[] = "brelmar-launcher.desktop";

class TaskbarDbus : public engine::Taskbar {
public:
    // Signals on `bus` for `desktopId` (e.g. LauncherDesktopId). A bus that is not connected
    // (no session bus) makes every call do nothing, without an error.
    explicit TaskbarDbus(const QString& desktopId,
                         const QDBusConnection& bus = QDBusConnection::sessionBus());

    // NoProgress hides the progress; the other states show it. Error also asks for attention
    // ("urgent"), which the other states take back. Indeterminate shows the latest value, as
    // the entry knows no moving bar.
    void SetProgressState(engine::TaskbarState state) override;
    // `completed` of `total` (clamped to 0..1; 0 when total is 0). As on the taskbar it stands
    // for, a value shows the progress when no state asked for it yet (NoProgress becomes
    // Normal).
    void SetProgressValue(std::uint64_t completed, std::uint64_t total) override;

    static QString ObjectPath() { return QStringLiteral("/com/brelmar/launcher/LauncherEntry"); }

private:
    // Sends what changed since the last signal; the bar moves in many small steps, so values
    // that round to the same thousandth send nothing.
    void Publish();

    QDBusConnection bus_;
    QString appUri_;
    engine::TaskbarState state_ = engine::TaskbarState::NoProgress;
    int permille_ = 0;

    struct Sent {
        bool visible;
        bool urgent;
        int permille;
        bool operator==(const Sent&) const = default;
    };
    std::optional<Sent> sent_;
};

}  // namespace ui
