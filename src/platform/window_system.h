#pragma once
// The window system under the launcher's two windows, for what Qt leaves to the platform: the
// ownership of one top-level window by another (the desktop's taskbar, pager and stacking see
// one application window) and whether a compositing manager draws per-pixel alpha. Answers
// sensible defaults on a platform that is not X11 (a Wayland compositor, Qt's offscreen
// platform). Window thread only (the thread of the application object); needs that object.

#include <QtGlobal>

namespace platform {

// Whether the windows are on an X server.
bool OnX11();

// Makes top-level `window` owned by `owner` (native window ids): transient for it, so the
// window manager keeps it above its owner and minimises it with it, and skipped by taskbar and
// pager. Call before every show (a window manager may drop the states of a withdrawn window);
// works on a shown window too. Nothing on other platforms; errors of the X server are not
// reported (the window then merely has its own taskbar entry).
void MakeOwnedWindow(quintptr window, quintptr owner);

// Whether a compositing manager runs for the default screen (an owner of _NET_WM_CM_Sn). True
// off X11, where the display server composes every window itself.
bool CompositorRunning();

}  // namespace platform
