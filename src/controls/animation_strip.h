#pragma once
// The XOR-coded animation strip of an image button. A strip is W pixels wide and N × H high:
// rows 0 to H - 1 hold frame 0 as shown; band i (rows i × H to i × H + H - 1) holds, per pixel,
// the three colour bytes of frame i XORed with those of frame i - 1. Only colour is coded: every
// frame carries the alpha of frame 0.
//
// Pure functions on images; any thread.

#include <QImage>

#include <cstdint>
#include <vector>

namespace controls {

// Splits `strip` into `count` frames of `width` × `height`. The caller has checked that the strip
// is exactly width × (count × height) and count ≥ 1; otherwise the answer is empty. Strips of
// any pixel format are first converted to 8-bit non-premultiplied ARGB (palette, grey-scale and
// 16-bit strips too), so the XOR step only ever touches rows of the frame size.
std::vector<QImage> DecodeAnimationStrip(const QImage& strip, int width, int height,
                                         std::uint32_t count);

// The inverse, for tools and tests: frames of one size (at least one) become a strip; frames of
// mixed sizes give a null image. The strip
// has an alpha channel when frame 0 has one; the bands after the first are opaque so that image
// viewers show them.
QImage EncodeAnimationStrip(const std::vector<QImage>& frames);

}  // namespace controls
