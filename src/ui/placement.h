#pragma once
// Where the launcher window opens. Pure; any thread.

#include <QPoint>
#include <QRect>
#include <QSize>

namespace ui {

// The top-left corner for a window of `size` on a screen whose free area (without panels and
// docks) is `available`: centred on it; moved inside it along each axis where the window fits.
// Along an axis where it does not fit, the window stays centred but is moved so that
// `dragAreas` (window coordinates, the union of the drag areas) lies inside the free area as
// far as it can, so the user can always drag the window into view.
QPoint WindowPlacement(const QRect& available, QSize size, const QRect& dragAreas);

}  // namespace ui
