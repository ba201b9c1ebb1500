/*
 * Tells by size alone what a picture is: one of exactly the button's size is darkened as a still,
 * one as wide as the button and framesCount frames high is decoded, darkened frame by frame and
 * encoded again.
 */
#include "ui/button_looks.h"

#include "controls/animation_strip.h"

#include <vector>

namespace ui {

namespace {

QImage Darkened(const QImage& frame) {
    // The integer division below rounds down: 255 becomes 204, and 1 becomes 0.
    QImage dark = frame.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < dark.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(dark.scanLine(y));
        for (int x = 0; x < dark.width(); ++x) {
            const QRgb p = row[x];
            // Straight alpha: the colour alone goes darker (and so never becomes the colour
            // key's pure white).
            row[x] = qRgba(qRed(p) * 4 / 5, qGreen(p) * 4 / 5, qBlue(p) * 4 / 5, qAlpha(p));
        }
    }
    return dark;
}

}  // namespace

QImage PressedLook(const QImage& picture, QSize size, std::uint32_t framesCount) {
    if (picture.isNull() || size.isEmpty()) {
        return picture;
    }
    if (picture.size() == size) {
        return Darkened(picture);
    }
    // Multiplied in 64 bits, so a huge framesCount cannot wrap round to a matching height.
    if (framesCount >= 1 && picture.width() == size.width() &&
        std::int64_t{picture.height()} == std::int64_t{framesCount} * size.height()) {
        std::vector<QImage> frames =
            controls::DecodeAnimationStrip(picture, size.width(), size.height(), framesCount);
        for (QImage& frame : frames) {
            frame = Darkened(frame);
        }
        const QImage strip = controls::EncodeAnimationStrip(frames);
        // When encoding gives no image, the button keeps its undarkened strip.
        return strip.isNull() ? picture : strip;
    }
    return picture;
}

}  // namespace ui
