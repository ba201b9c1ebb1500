// The pixel work of the two windows: premultiplied artwork, the foreground region with its
// holes, the colour key and the hit mask.

#include "ui/composition.h"
#include "controls/animation_strip.h"
#include "ui/button_looks.h"

#include <gtest/gtest.h>

namespace {

// A picture of one colour with straight, not premultiplied, alpha; tests then change single
// pixels.
QImage Picture(int width, int height, QRgb fill) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(fill);
    return image;
}

// Each colour becomes colour * alpha / 255, rounded to nearest. At alpha 170, 255 gives 170, 3
// gives 2, and 1 gives 0.67, which must become 1; cutting off the fraction would give 0.
TEST(PremultiplyArtwork, RoundsEachColourByItsAlpha) {
    struct Row {
        const char* name;
        QRgb in;
        QRgb out;
    } const rows[] = {
        {"half alpha", qRgba(200, 100, 50, 128), qRgba(100, 50, 25, 128)},
        {"transparent", qRgba(200, 100, 50, 0), qRgba(0, 0, 0, 0)},
        {"opaque", qRgba(200, 100, 50, 255), qRgba(200, 100, 50, 255)},
        {"rounds up", qRgba(255, 3, 1, 170), qRgba(170, 2, 1, 170)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QImage out = ui::PremultiplyArtwork(Picture(2, 1, row.in));
        EXPECT_EQ(out.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(out.size(), QSize(2, 1));
        // Read from the raw line because QImage::pixel() would undo the premultiplying. Index 1 is
        // the second pixel, so a conversion that stops after the first one fails.
        const QRgb pixel = reinterpret_cast<const QRgb*>(out.constScanLine(0))[1];
        EXPECT_EQ(pixel, row.out) << std::hex << pixel;
    }
}

// The button sits at (20, 20), so its picture's corner (0, 0) is window pixel (20, 20) and (9, 9)
// is (29, 29). Only alpha 0 cuts; alpha 1 is enough to keep a pixel.
TEST(ForegroundRegion, CutsTransparentButtonPixels) {
    const QRect panel(0, 100, 50, 50);
    QImage round = Picture(10, 10, qRgba(10, 20, 30, 255));
    round.setPixel(0, 0, qRgba(0, 0, 0, 0));  // a transparent corner
    round.setPixel(9, 9, qRgba(0, 0, 0, 1));  // nearly transparent: stays
    const QRegion region = ui::ForegroundRegion(panel, {{QRect(20, 20, 10, 10), round}});
    EXPECT_FALSE(region.contains(QPoint(20, 20)));
    EXPECT_TRUE(region.contains(QPoint(21, 20)));
    EXPECT_TRUE(region.contains(QPoint(29, 29)));
    EXPECT_TRUE(region.contains(QPoint(10, 120)));  // the news panel
    EXPECT_FALSE(region.contains(QPoint(60, 60)));  // outside every control
}

TEST(ForegroundRegion, PicturesWithoutAlphaOrControlsWithoutPictureCutNothing) {
    // The pixels are left unset on purpose of the check: a format without alpha must give the full
    // rectangle whatever they hold.
    const QImage opaque = QImage(8, 8, QImage::Format_RGB32);
    const QRegion region =
        ui::ForegroundRegion(QRect(), {{QRect(0, 0, 8, 8), opaque}, {QRect(20, 0, 8, 8), {}}});
    EXPECT_EQ(region, QRegion(QRect(0, 0, 8, 8)) + QRect(20, 0, 8, 8));
}

// The right picture starts at x = 5, so its pixel 3 and the left one's pixel 8 share screen x = 8.
// Transparent in both, that pixel stays; transparent in the left only, x = 7 is cut although the
// right picture is opaque there. Joining the opaque parts of both would give the opposite at each
// point.
TEST(ForegroundRegion, OverlappingButtonsBothTransparentKeepThePixel) {
    QImage left = Picture(10, 10, qRgba(1, 1, 1, 255));
    QImage right = Picture(10, 10, qRgba(1, 1, 1, 255));
    left.setPixel(8, 5, qRgba(0, 0, 0, 0));  // screen (8, 5): transparent in both
    right.setPixel(3, 5, qRgba(0, 0, 0, 0));
    left.setPixel(7, 5, qRgba(0, 0, 0, 0));  // screen (7, 5): transparent in the left only
    const QRegion region =
        ui::ForegroundRegion(QRect(), {{QRect(0, 0, 10, 10), left}, {QRect(5, 0, 10, 10), right}});
    EXPECT_TRUE(region.contains(QPoint(8, 5)));
    EXPECT_FALSE(region.contains(QPoint(7, 5)));
}

TEST(ForegroundRegion, ControlsOutsideTheWindowAddTheirRectangle) {
    // x = 1211 lies beyond the 1064 wide window, yet the region is not clipped to it: the
    // rectangle is added whole and has nothing in common with the window's area.
    const QRegion region = ui::ForegroundRegion(QRect(), {{QRect(1211, 8, 661, 18), {}}});
    EXPECT_TRUE(region.contains(QPoint(1300, 10)));
    EXPECT_TRUE((region & QRect(0, 0, 1064, 726)).isEmpty());
}

TEST(WhitePixels, OnlyOpaquePureWhite) {
    QImage image = Picture(4, 1, qRgba(255, 255, 255, 255));
    image.setPixel(1, 0, qRgba(254, 255, 255, 255));
    image.setPixel(2, 0, qRgba(255, 255, 255, 128));
    const QRegion white = ui::WhitePixels(image, QPoint(10, 20));
    // Pixels 0 and 3 move by the offset to x = 10 and x = 13. Pixel 1 misses by one step of red,
    // and pixel 2 is white but only half opaque.
    EXPECT_EQ(white, QRegion(QRect(10, 20, 1, 1)) + QRect(13, 20, 1, 1));
}

TEST(HitMask, WhiteOverDragAreasOnly) {
    // The area covers x 10 to 29 and y 10 to 14, so (29, 14) is its last pixel and (30, 14) the
    // first one past it.
    const QImage mask = ui::BuildHitMask(QSize(100, 50), {QRect(10, 10, 20, 5)});
    EXPECT_EQ(mask.format(), QImage::Format_Grayscale8);
    EXPECT_EQ(mask.size(), QSize(100, 50));
    EXPECT_TRUE(ui::HitMaskHit(mask, QPoint(10, 10)));
    EXPECT_TRUE(ui::HitMaskHit(mask, QPoint(29, 14)));
    EXPECT_FALSE(ui::HitMaskHit(mask, QPoint(30, 14)));
    EXPECT_FALSE(ui::HitMaskHit(mask, QPoint(9, 10)));
    // This point and the next lie outside the 100 by 50 mask and must count as a miss.
    EXPECT_FALSE(ui::HitMaskHit(mask, QPoint(-1, 12)));
    EXPECT_FALSE(ui::HitMaskHit(mask, QPoint(20, 50)));
}

}  // namespace

TEST(PressedLook, DarkensStillsAndEveryFrameOfAStrip) {
    QImage still(4, 2, QImage::Format_ARGB32);
    still.fill(qRgba(200, 100, 50, 128));
    const QImage pressed = ui::PressedLook(still, QSize(4, 2), 1);
    // Each colour drops to four fifths, 200 to 160, 100 to 80 and 50 to 40, while alpha stays at
    // 128.
    EXPECT_EQ(pressed.pixel(1, 1), qRgba(160, 80, 40, 128));

    std::vector<QImage> frames;
    for (int i = 0; i < 3; ++i) {
        QImage frame(4, 2, QImage::Format_ARGB32);
        // A different red in each frame, 50, 100 and 150, shows after decoding that all three were
        // darkened, to 40, 80 and 120, and kept their order.
        frame.fill(qRgba(50 * (i + 1), 250, 10, 255));
        frames.push_back(frame);
    }
    const QImage strip = controls::EncodeAnimationStrip(frames);
    const std::vector<QImage> decoded =
        controls::DecodeAnimationStrip(ui::PressedLook(strip, QSize(4, 2), 3), 4, 2, 3);
    // ASSERT, because the loop below indexes three frames.
    ASSERT_EQ(decoded.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(decoded[i].pixel(2, 1), qRgba(40 * (i + 1), 200, 8, 255));
    }
    // A picture of another size is not the button's: it stays as it is.
    EXPECT_EQ(ui::PressedLook(still, QSize(8, 8), 1), still);
}
