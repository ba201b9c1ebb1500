/*
 * Converts between a list of equal-sized frames and one tall strip in which each band after the
 * first holds the colour difference from the frame before. Decoding rebuilds each frame from its
 * predecessor, so bands must be taken in order. Both directions work on 32-bit pixels and leave
 * alpha out of the XOR.
 */
#include "controls/animation_strip.h"

#include <algorithm>

namespace controls {

namespace {

// Selects the three colour bytes of a QRgb; the top byte, alpha, is masked out.
constexpr QRgb ColourBits = 0x00ffffffu;

// XOR works on colour bytes as stored, so the pixels must be 8-bit and not premultiplied.
QImage AsPlainArgb(const QImage& image) {
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                         : QImage::Format_RGB32);
}

}  // namespace

std::vector<QImage> DecodeAnimationStrip(const QImage& strip, int width, int height,
                                         std::uint32_t count) {
    std::vector<QImage> frames;
    // The product is taken in 64 bits so that it cannot wrap. Once it equals strip.height(), every
    // band offset below fits an int.
    if (count == 0 || width <= 0 || height <= 0 || strip.width() != width ||
        static_cast<std::int64_t>(strip.height()) != std::int64_t{height} * count) {
        return frames;
    }
    const QImage source = AsPlainArgb(strip);
    frames.reserve(count);
    frames.push_back(source.copy(0, 0, width, height));
    for (std::uint32_t i = 1; i < count; ++i) {
        // Starts from a deep copy of the previous frame, so the XOR leaves that frame intact and
        // alpha carries over from frame 0.
        QImage frame = frames.back().copy();
        // With height 20, band 3 covers rows 60 to 79.
        const int bandTop = static_cast<int>(i) * height;
        for (int r = 0; r < height; ++r) {
            auto* out = reinterpret_cast<QRgb*>(frame.scanLine(r));
            const auto* band = reinterpret_cast<const QRgb*>(source.constScanLine(bandTop + r));
            for (int c = 0; c < width; ++c) {
                // A pixel 0xff102030 with band value 0xff010203 becomes 0xff112233; a band colour
                // of zero leaves the pixel unchanged.
                out[c] ^= band[c] & ColourBits;
            }
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

QImage EncodeAnimationStrip(const std::vector<QImage>& frames) {
    if (frames.empty()) {
        return {};
    }
    const int width = frames.front().width();
    const int height = frames.front().height();
    for (const QImage& frame : frames) {
        if (frame.size() != frames.front().size()) {
            return {};
        }
    }
    // Frame 0 decides the format for the whole strip, and the other frames are converted to it so
    // that their rows can be read as QRgb too.
    const QImage::Format format =
        frames.front().hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    QImage strip(width, height * static_cast<int>(frames.size()), format);
    QImage previous = frames.front().convertToFormat(format);
    for (int r = 0; r < height; ++r) {
        std::copy_n(reinterpret_cast<const QRgb*>(previous.constScanLine(r)), width,
                    reinterpret_cast<QRgb*>(strip.scanLine(r)));
    }
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const QImage current = frames[i].convertToFormat(format);
        for (int r = 0; r < height; ++r) {
            const auto* a = reinterpret_cast<const QRgb*>(previous.constScanLine(r));
            const auto* b = reinterpret_cast<const QRgb*>(current.constScanLine(r));
            auto* out = reinterpret_cast<QRgb*>(strip.scanLine(static_cast<int>(i) * height + r));
            for (int c = 0; c < width; ++c) {
                // Going from 0xff102030 to 0xff112233 stores 0xff010203, and an unchanged pixel
                // stores 0xff000000. The alpha of later frames is not kept.
                out[c] = ((a[c] ^ b[c]) & ColourBits) | ~ColourBits;
            }
        }
        // The next band is a difference from this frame itself, not from the band just written.
        previous = current;
    }
    return strip;
}

}  // namespace controls
