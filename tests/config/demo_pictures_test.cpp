// The demo look drawn at build time: every picture the window asks for, in the sizes the
// layout gives, and start-button strips that decode into a moving animation.

#include "config/window_images.h"
#include "support/qt_printers.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

const QString Demo = QStringLiteral(DEMO_DIR);

QImage Load(const QString& relative) {
    QImage image(Demo + QLatin1Char('/') + relative);
    EXPECT_FALSE(image.isNull()) << relative.toStdString();
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool HasPureWhite(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((row[x] & 0x00FFFFFF) == 0x00FFFFFF && qAlpha(row[x]) > 0) {
                return true;
            }
        }
    }
    return false;
}

// Frame i of a strip as the button rebuilds it: XOR of the colour bytes, alpha of frame 0.
std::vector<QImage> Frames(const QImage& strip, int height) {
    std::vector<QImage> frames{strip.copy(0, 0, strip.width(), height)};
    for (int i = 1; i * height < strip.height(); ++i) {
        QImage frame = frames.back();
        for (int y = 0; y < height; ++y) {
            auto* out = reinterpret_cast<QRgb*>(frame.scanLine(y));
            const auto* band = reinterpret_cast<const QRgb*>(strip.constScanLine(i * height + y));
            for (int x = 0; x < frame.width(); ++x) {
                out[x] ^= band[x] & 0x00FFFFFF;
            }
        }
        frames.push_back(frame);
    }
    return frames;
}

TEST(DemoPictures, PackFolderHoldsEveryWindowImageInItsSize) {
    for (const std::int32_t id : config::WindowImageIds) {
        SCOPED_TRACE(id);
        const QImage image = Load(QStringLiteral("pack/%1.png").arg(id));
        EXPECT_FALSE(HasPureWhite(image));  // white is the controls window's colour key
        const int base = id % 100;
        if (id == config::ArtworkImageId) {
            EXPECT_EQ(image.size(), QSize(1064, 726));
        } else if (base == 52 || base == 53 || base == 54) {
            EXPECT_EQ(image.size(), QSize(46, 46));
        } else if (base == 59) {
            EXPECT_EQ(image.size(), QSize(194, 46));
        } else if (base == 60 || base == 61) {
            EXPECT_EQ(image.size(), QSize(194, 46 * 48));
        } else {
            EXPECT_EQ(image.size(), QSize(100, 40));
        }
    }
}

TEST(DemoPictures, ArtworkHasPerPixelAlpha) {
    const QImage art = Load(QStringLiteral("pack/-1.png"));
    ASSERT_TRUE(art.hasAlphaChannel());
    EXPECT_EQ(qAlpha(art.pixel(0, 0)), 0);        // outside the rounded corner
    EXPECT_EQ(qAlpha(art.pixel(532, 400)), 255);  // inside the panel
    const int shadow = qAlpha(art.pixel(532, art.height() - 2));
    EXPECT_GT(shadow, 0);  // the soft shadow under it
    EXPECT_LT(shadow, 255);
}

TEST(DemoPictures, StartStripsDecodeIntoAMovingShine) {
    for (const char* file : {"pack/60.png", "pack/61.png", "pack/160.png", "pack/261.png"}) {
        SCOPED_TRACE(file);
        const QImage strip = Load(QString::fromLatin1(file));
        const std::vector<QImage> frames = Frames(strip, 46);
        ASSERT_EQ(frames.size(), 48u);
        EXPECT_NE(frames[0], frames[12]);   // the shine moves
        EXPECT_EQ(frames[30], frames[47]);  // then rests
        // Every frame is an ordinary picture: corners clear, no colour key in it.
        for (const QImage& frame : frames) {
            EXPECT_EQ(qAlpha(frame.pixel(0, 0)), 0);
            EXPECT_FALSE(HasPureWhite(frame));
        }
    }
}

TEST(DemoPictures, LayoutPicturesExistInTheirSizes) {
    const struct {
        const char* name;
        QSize size;
    } rows[] = {
        {"file_progress_background", {661, 18}},
        {"file_progress_bar", {661, 18}},
        {"total_progress_background", {497, 4}},
        {"total_progress_bar", {497, 4}},
        {"CloseBtn_up", {40, 40}},
        {"CloseBtn_over", {40, 40}},
        {"CloseBtn_down", {40, 40}},
        {"MinBtn_up", {40, 40}},
        {"FbBtn_up", {32, 32}},
        {"YouTubeBtn_over", {32, 32}},
        {"DiscordBtn_down", {32, 32}},
        {"WebsiteBtn_up", {170, 51}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QImage image = Load(QStringLiteral("layout/%1.png").arg(QLatin1String(row.name)));
        EXPECT_EQ(image.size(), row.size);
        EXPECT_FALSE(HasPureWhite(image));
    }
    EXPECT_FALSE(Load(QStringLiteral("layout/file_progress_peak.png")).isNull());
    EXPECT_FALSE(Load(QStringLiteral("layout/total_progress_peak.png")).isNull());
}

}  // namespace
