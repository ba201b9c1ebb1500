#pragma once
// The picture of the launcher for the taskbar thumbnail and the live preview: the controls
// window painted with all its controls, its alpha taken from the artwork, so the picture has
// the artwork's shape. Window thread only (it paints widgets).

#include <QImage>
#include <QSize>
#include <QString>

#include <chrono>
#include <functional>

class QWidget;

namespace ui {

// The live preview of a window of `size`: `foreground` painted at (0, 0) into an opaque picture
// of that size, then each pixel's alpha set to the artwork's alpha there; the colours stay as
// painted (ARGB32, not premultiplied). Where the picture reaches past the artwork it is
// transparent.
QImage BuildPreview(QWidget& foreground, const QImage& artwork, QSize size);

// The thumbnail's size for a preview of `size` under the largest allowed `limit`: unchanged
// when it fits, else shrunk keeping its proportions with truncating integer arithmetic
// (1064 x 726 under 200 x 200 gives 200 x 136).
QSize ThumbnailSize(QSize size, QSize limit);

// The preview of `size` shrunk to ThumbnailSize(size, limit).
QImage BuildThumbnail(QWidget& foreground, const QImage& artwork, QSize size, QSize limit);

// Writes the live preview of the controls window (its own size) as a PNG to `path`. False
// when the file cannot be written.
bool WriteLivePreview(QWidget& foreground, const QImage& artwork, const QString& path);

// Serves the event loop until `ready` answers true or `timeout` has passed; answers whether it
// became ready. For the screenshot option, which waits for the news page.
bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

}  // namespace ui
