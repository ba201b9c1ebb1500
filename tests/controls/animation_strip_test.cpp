/*
 * Checks the coding of animation strips, where frames are stacked vertically and later bands hold
 * the XOR with the frame before. The plain coder in coded_strip.h supplies the expected strips,
 * and decoding is tested both directly and through an ImageButton.
 */
#include "controls/animation_strip.h"
#include "coded_strip.h"
#include "controls/image_button.h"
#include "platform/dialogs.h"
#include "widget_app.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int W = 24;
constexpr int H = 10;

// Grey frames: their strip is grey too, so every 8-bit and 16-bit format holds it exactly.
std::vector<QImage> GreyFrames(int count) {
    std::vector<QImage> frames;
    for (int i = 0; i < count; ++i) {
        QImage frame(W, H, QImage::Format_RGB32);
        for (int r = 0; r < H; ++r) {
            for (int c = 0; c < W; ++c) {
                // The pattern has steps of 40 from 0 to 200, and adding i makes frames differ;
                // with five frames the highest level is 204, well inside a byte.
                const int level = ((c / 4 + r / 3 + i) % 6) * 40 + i;
                frame.setPixel(c, r, qRgb(level, level, level));
            }
        }
        frames.push_back(frame);
    }
    return frames;
}

// Covers all 256 greys because the XOR of two levels can be a value that no frame contains.
QList<QRgb> GreyPalette() {
    QList<QRgb> table;
    for (int level = 0; level < 256; ++level) {
        table.push_back(qRgb(level, level, level));
    }
    return table;
}

struct FormatCase {
    const char* name;
    QImage::Format format;
};

TEST(AnimationStrip, StripsOfOtherPixelFormatsAreConvertedFirst) {
    controls_test::EnsureApplication();
    const FormatCase cases[] = {
        {"palette", QImage::Format_Indexed8},
        {"grey-scale", QImage::Format_Grayscale8},
        {"24-bit", QImage::Format_RGB888},
        {"16-bit grey", QImage::Format_Grayscale16},
        {"16-bit channels", QImage::Format_RGBA64},
        {"premultiplied", QImage::Format_ARGB32_Premultiplied},
    };
    const std::vector<QImage> frames = GreyFrames(5);
    const QImage strip = controls_test::CodeStrip(frames);
    for (const FormatCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A palette holding exactly the strip's colours, so the palette strip is exact too.
        const QImage converted = row.format == QImage::Format_Indexed8
                                     ? strip.convertToFormat(row.format, GreyPalette())
                                     : strip.convertToFormat(row.format);
        ASSERT_EQ(converted.format(), row.format);
        platform::DialogRecorder boxes;
        platform::ScopedDialogService scoped(boxes);
        controls::ImageButton button;
        button.resize(W, H);
        // Size and frame count come before the look, because the strip is checked against them as
        // soon as it is set.
        button.SetFramesCount(5);
        button.SetUpLook(converted);
        const std::vector<QImage>& decoded = button.Frames(controls::ButtonState::Up);
        ASSERT_EQ(decoded.size(), 5u);
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(decoded[i].size(), QSize(W, H));
            // QImage's == also compares the format, so the decoded frame is first brought to that
            // of the source.
            EXPECT_EQ(decoded[i].convertToFormat(QImage::Format_RGB32), frames[i]);
        }
        EXPECT_TRUE(boxes.requests().empty());
    }
}

TEST(AnimationStrip, EncoderWritesTheCodedStripAndDecodesBack) {
    std::vector<QImage> frames;
    for (int i = 0; i < 6; ++i) {
        frames.push_back(controls_test::PatternFrame(W, H, i));
    }
    const QImage encoded = controls::EncodeAnimationStrip(frames);
    EXPECT_EQ(encoded, controls_test::CodeStrip(frames));
    const std::vector<QImage> decoded = controls::DecodeAnimationStrip(encoded, W, H, 6);
    ASSERT_EQ(decoded.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        // The coding stores no alpha for later frames, so they come back with that of frame 0.
        EXPECT_EQ(decoded[i], controls_test::WithAlphaOf(frames[i], frames[0]));
    }
}

TEST(AnimationStrip, RefusesWhatDoesNotFit) {
    // The strip is 24 x 30, exactly three frames. Four would need a height of 40.
    const QImage strip(W, H * 3, QImage::Format_RGB32);
    EXPECT_TRUE(controls::DecodeAnimationStrip(strip, W, H, 4).empty());
    EXPECT_TRUE(controls::DecodeAnimationStrip(strip, W + 1, H, 3).empty());
    EXPECT_TRUE(controls::DecodeAnimationStrip(strip, W, H, 0).empty());
    // Here the sizes agree, 0 = 0 * 1, so a size check alone would accept the null image.
    EXPECT_TRUE(controls::DecodeAnimationStrip(QImage(), 0, 0, 1).empty());
    // Frames of 4 x 4 and 4 x 5 can't share one band height; the encoder answers with a null
    // image.
    EXPECT_TRUE(controls::EncodeAnimationStrip(
                    {QImage(4, 4, QImage::Format_RGB32), QImage(4, 5, QImage::Format_RGB32)})
                    .isNull());
}

}  // namespace
