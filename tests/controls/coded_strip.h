#pragma once
// Test frames and the strip coding written out plainly from its definition, as the oracle the
// button's decoder and the encoder are checked against.

#include <QImage>

#include <vector>

namespace controls_test {

// Frame i of a w × h animation with varied colours. Frame 0 carries a varied alpha (including
// fully transparent pixels whose colour still matters); later frames are opaque, which the
// coding ignores.
inline QImage PatternFrame(int w, int h, int i) {
    QImage frame(w, h, QImage::Format_ARGB32);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            const int alpha = i == 0 ? ((c + r) % 4 == 0 ? 0 : (c * r + 40) & 255) : 255;
            frame.setPixel(c, r,
                           qRgba((c * 3 + i * 7) & 255, (r * 5 + i * 11) & 255,
                                 (c ^ r ^ (i * 13)) & 255, alpha));
        }
    }
    return frame;
}

// Band 0 is frame 0 with its alpha; band i holds the colour bytes of frame i XOR frame i - 1.
inline QImage CodeStrip(const std::vector<QImage>& frames) {
    const int w = frames[0].width();
    const int h = frames[0].height();
    QImage strip(w, h * static_cast<int>(frames.size()), QImage::Format_ARGB32);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            strip.setPixel(c, r, frames[0].pixel(c, r));
        }
    }
    for (std::size_t i = 1; i < frames.size(); ++i) {
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                const QRgb a = frames[i - 1].pixel(c, r);
                const QRgb b = frames[i].pixel(c, r);
                strip.setPixel(
                    c, static_cast<int>(i) * h + r,
                    qRgba(qRed(a) ^ qRed(b), qGreen(a) ^ qGreen(b), qBlue(a) ^ qBlue(b), 255));
            }
        }
    }
    return strip;
}

// Frame i as the button must show it: its own colours, frame 0's alpha.
inline QImage WithAlphaOf(const QImage& frame, const QImage& first) {
    QImage out = frame.convertToFormat(QImage::Format_ARGB32);
    for (int r = 0; r < out.height(); ++r) {
        for (int c = 0; c < out.width(); ++c) {
            const QRgb p = out.pixel(c, r);
            out.setPixel(c, r, qRgba(qRed(p), qGreen(p), qBlue(p), qAlpha(first.pixel(c, r))));
        }
    }
    return out;
}

}  // namespace controls_test
