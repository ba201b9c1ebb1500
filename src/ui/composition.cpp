/*
 * Turns pictures into what the windows need: converted artwork, regions and a hit mask. The three
 * region functions share one scanner, PixelRuns, and differ in the pixel test they hand it. Pixels
 * are brought to a known 32-bit format before they are read as QRgb, so the input may have any
 * format. BuildHitMask and HitMaskHit belong together, as the second reads the one-byte pixels the
 * first lays out.
 */
#include "ui/composition.h"

#include <QPainter>

namespace ui {

namespace {

// The runs of pixels in `image` for which `pick` answers true, one rectangle per run of a row.
template <class Pick>
QRegion PixelRuns(const QImage& image, QPoint offset, Pick pick) {
    // Straight alpha, so that the tests see unmultiplied colours; a null image has no rows and
    // ends as an empty region.
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    std::vector<QRect> runs;
    for (int y = 0; y < pixels.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        int x = 0;
        while (x < pixels.width()) {
            if (!pick(row[x])) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < pixels.width() && pick(row[x])) {
                ++x;
            }
            // Picked pixels 3 to 5 of row 2 with offset (10, 20) become the rectangle at (13, 22),
            // 3 wide and 1 high.
            runs.emplace_back(offset.x() + start, offset.y() + y, x - start, 1);
        }
    }
    // Rows come top to bottom and runs left to right without overlapping: the banded order
    // QRegion::setRects expects.
    QRegion region;
    region.setRects(runs.data(), static_cast<int>(runs.size()));
    return region;
}

}  // namespace

QImage PremultiplyArtwork(const QImage& artwork) {
    const QImage source = artwork.convertToFormat(QImage::Format_ARGB32);
    QImage composed(source.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < source.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        QRgb* out = reinterpret_cast<QRgb*>(composed.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            // Colour 200 at alpha 128 gives (25600 + 127) / 255 = 100; at alpha 0 every channel
            // becomes 0.
            const int a = qAlpha(in[x]);
            out[x] =
                qRgba(PremultipliedChannel(qRed(in[x]), a), PremultipliedChannel(qGreen(in[x]), a),
                      PremultipliedChannel(qBlue(in[x]), a), a);
        }
    }
    return composed;
}

QRegion ArtworkShape(const QImage& artwork) {
    return PixelRuns(artwork, QPoint(), [](QRgb pixel) { return qAlpha(pixel) >= 128; });
}

QImage OpaqueArtwork(const QImage& artwork) {
    QImage opaque = artwork.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < opaque.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(opaque.scanLine(y));
        for (int x = 0; x < opaque.width(); ++x) {
            row[x] |= 0xFF000000u;
        }
    }
    // With alpha at 255 everywhere, premultiplying changes no colour. Fully transparent pixels now
    // show their stored colour too, which is why this picture goes with the cut of ArtworkShape.
    return opaque.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QRegion ForegroundRegion(const QRect& panel, const std::vector<RegionControl>& controls) {
    QRegion region(panel);
    for (const RegionControl& control : controls) {
        region += control.bounds;
    }
    // The holes go in after every rectangle, one exclusive or per picture: a pixel that two
    // overlapping pictures leave transparent is cut twice and so stays.
    for (const RegionControl& control : controls) {
        // A picture without an alpha channel can have no holes, so its scan is skipped.
        if (!control.picture.isNull() && control.picture.hasAlphaChannel()) {
            region ^= PixelRuns(control.picture, control.bounds.topLeft(),
                                [](QRgb pixel) { return qAlpha(pixel) == 0; });
        }
    }
    return region;
}

QRegion WhitePixels(const QImage& image, QPoint offset) {
    // The comparison covers alpha as well: white at alpha 254 does not match.
    return PixelRuns(image, offset, [](QRgb pixel) { return pixel == 0xFFFFFFFFu; });
}

QImage BuildHitMask(QSize size, const std::vector<QRect>& dragAreas) {
    QImage mask(size, QImage::Format_Grayscale8);
    // A new QImage holds undefined pixels, so the black has to be laid down before the areas are
    // painted.
    mask.fill(0);
    QPainter painter(&mask);
    for (const QRect& area : dragAreas) {
        painter.fillRect(area, Qt::white);
    }
    return mask;
}

bool HitMaskHit(const QImage& mask, QPoint point) {
    // Must come before the read below, which indexes raw memory; a null mask contains no point and
    // answers false here.
    if (!mask.rect().contains(point)) {
        return false;
    }
    // x serves directly as the byte index because Format_Grayscale8 has one byte per pixel; a mask
    // of another format would be misread.
    return mask.constScanLine(point.y())[point.x()] != 0;
}

}  // namespace ui
