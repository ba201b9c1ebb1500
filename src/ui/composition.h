#pragma once
// The pixel work of the two-window look: the artwork window's premultiplied artwork, the
// controls window's region and colour key, and the drag areas' hit mask. Pure functions of
// images and rectangles; any thread.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <vector>

namespace ui {

// a × c / 255 rounded to the nearest integer, for 0 <= a, c <= 255 (what the artwork window's
// premultiplied colours are made with).
constexpr int PremultipliedChannel(int value, int alpha) {
    return (value * alpha + 127) / 255;
}

// The artwork with every colour premultiplied by its alpha (rounded), alpha kept, as
// Format_ARGB32_Premultiplied: what the artwork window paints.
QImage PremultiplyArtwork(const QImage& artwork);

// Without a compositing manager the X server draws no alpha: the artwork window is cut to
// the artwork's pixels that are at least half opaque (its shape), and shows them opaque in
// their own colours, so no edge turns dark. Alpha 128 and above is inside.
QRegion ArtworkShape(const QImage& artwork);
QImage OpaqueArtwork(const QImage& artwork);

// One control of the controls window as its region sees it: its bounds, and for an image
// button the picture it shows (a null image otherwise).
struct RegionControl {
    QRect bounds;
    QImage picture;
};

// The controls window's region: `panel` (the news area), then every control's bounds; each
// fully transparent pixel of a picture with an alpha channel is combined by exclusive or, so a
// pixel that two overlapping buttons both leave transparent stays in the region. The holes are
// cut after all rectangles are in, so a later control never fills an earlier button's hole.
QRegion ForegroundRegion(const QRect& panel, const std::vector<RegionControl>& controls);

// The pixels of `image` that are pure opaque white (the colour key), moved by `offset`.
QRegion WhitePixels(const QImage& image, QPoint offset = QPoint());

// The hit mask: 8 bits per pixel, `size`, black, with every area filled white.
QImage BuildHitMask(QSize size, const std::vector<QRect>& dragAreas);
// Whether the mask's pixel at `point` is not black; false outside the mask.
bool HitMaskHit(const QImage& mask, QPoint point);

}  // namespace ui
