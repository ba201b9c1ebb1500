#pragma once
// Looks the window derives for its image buttons where the image pack has no picture of its
// own: a pressed look, so a button never shows the same picture while it is held as while it
// rests. Pure; any thread.

#include <QImage>
#include <QSize>

#include <cstdint>

namespace ui {

// `picture` (a still of the button's `size`, or an animation strip of `framesCount` frames of
// that size) with every frame darkened to 80 % of its colour, alpha kept; the strip coded again
// as the button decodes it. Any other picture is answered as it is.
QImage PressedLook(const QImage& picture, QSize size, std::uint32_t framesCount);

}  // namespace ui
