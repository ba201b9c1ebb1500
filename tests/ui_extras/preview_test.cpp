// The preview picture: the window painted with its controls, its alpha from the artwork, and
// the thumbnail's proportional shrinking with truncating integer arithmetic.

#include "ui/preview.h"
#include "extras_app.h"
#include "support/qt_printers.h"

#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

// ThumbnailSize is checked as plain arithmetic without a window. The fixture's tests paint a real
// window over a known artwork and read single pixels back from BuildPreview, BuildThumbnail and
// WriteLivePreview, expecting the colour of the controls with the alpha of the artwork at the same
// point. PrintTo makes googletest show a QSize as width x height in a failure; it stands outside
// the unnamed namespace so that it is found by lookup through QSize.
inline void PrintTo(const QSize& size, std::ostream* out) {
    *out << size.width() << "x" << size.height();
}

namespace {

TEST(ThumbnailSize, ShrinksKeepingProportions) {
    struct Row {
        const char* name;
        QSize size;
        QSize limit;
        QSize expected;
    };
    // The tighter side decides and the other is cut, not rounded: 1064x726 into 200x200 gives 726
    // * 200 / 1064 = 136.4, so 136. A roomier limit never enlarges. In the row on large products,
    // 60000 * 50000 is 3,000,000,000, too much for a signed 32-bit integer. The empty window must
    // not lead to a division by zero.
    static const Row rows[] = {
        {"launcher window", {1064, 726}, {200, 200}, {200, 136}},
        {"limit equals the window", {1064, 726}, {1064, 726}, {1064, 726}},
        {"limit above the window", {1064, 726}, {4000, 3000}, {1064, 726}},
        {"only too high", {1064, 726}, {2000, 363}, {532, 363}},
        {"only too wide", {1064, 726}, {532, 2000}, {532, 363}},
        {"truncated", {1000, 700}, {333, 2000}, {333, 233}},
        {"tall window", {726, 1064}, {200, 200}, {136, 200}},
        {"square into a strip", {500, 500}, {300, 100}, {100, 100}},
        {"products past 32 bits", {60000, 40000}, {50000, 50000}, {50000, 33333}},
        {"empty window", {0, 0}, {200, 200}, {0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ui::ThumbnailSize(row.size, row.limit), row.expected);
    }
}

// A controls window of the launcher's size: white, with one red control, over an artwork
// that is transparent on its left half, half transparent in one spot and opaque elsewhere.
class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A QApplication must exist before the first QWidget is made.
        extras_test::EnsureApplication();
        window_ = std::make_unique<QWidget>();
        window_->resize(1064, 726);
        window_->setAutoFillBackground(true);
        QPalette palette = window_->palette();
        palette.setColor(QPalette::Window, Qt::white);
        window_->setPalette(palette);
        auto* control = new QLabel(window_.get());
        // The control spans x 400 to 699 and so crosses the artwork's edge at x = 532: the same
        // red is tested over transparent and opaque artwork.
        control->setGeometry(400, 300, 300, 100);
        control->setAutoFillBackground(true);
        palette.setColor(QPalette::Window, QColor(200, 0, 0));
        control->setPalette(palette);

        artwork_ = QImage(1064, 726, QImage::Format_ARGB32);
        // The artwork's own colours differ from the window's white and the control's red, so a
        // pixel that took its colour from the artwork would be noticed.
        artwork_.fill(qRgba(1, 2, 3, 255));
        for (int y = 0; y < 726; ++y) {
            for (int x = 0; x < 532; ++x) {
                artwork_.setPixel(x, y, qRgba(9, 9, 9, 0));
            }
        }
        // This point lies on the control, in the opaque half.
        artwork_.setPixel(650, 350, qRgba(9, 9, 9, 128));
    }

    std::unique_ptr<QWidget> window_;
    QImage artwork_;
};

TEST_F(PreviewTest, ControlsPaintedAlphaFromTheArtwork) {
    const QImage preview = ui::BuildPreview(*window_, artwork_, window_->size());
    ASSERT_EQ(preview.size(), QSize(1064, 726));
    EXPECT_EQ(preview.format(), QImage::Format_ARGB32);
    EXPECT_EQ(preview.pixel(600, 320), qRgba(200, 0, 0, 255)) << "the control, opaque";
    EXPECT_EQ(preview.pixel(450, 320), qRgba(200, 0, 0, 0)) << "the control, see-through";
    // Premultiplied, the red would read about 200 * 128 / 255 = 100 instead of 200.
    EXPECT_EQ(preview.pixel(650, 350), qRgba(200, 0, 0, 128)) << "colours not premultiplied";
    EXPECT_EQ(preview.pixel(900, 600), qRgba(255, 255, 255, 255)) << "the window itself";
    EXPECT_EQ(qAlpha(preview.pixel(10, 10)), 0);
}

TEST_F(PreviewTest, TransparentWherePastTheArtwork) {
    // The window is now larger than the 1064x726 artwork. Of the points below, (1100, 100) is past
    // its right edge and (900, 750) below its bottom, while (900, 700) is still inside its opaque
    // half.
    window_->resize(1200, 800);
    const QImage preview = ui::BuildPreview(*window_, artwork_, window_->size());
    ASSERT_EQ(preview.size(), QSize(1200, 800));
    EXPECT_EQ(qAlpha(preview.pixel(1100, 100)), 0);
    EXPECT_EQ(qAlpha(preview.pixel(900, 750)), 0);
    EXPECT_EQ(qAlpha(preview.pixel(900, 700)), 255);
}

TEST_F(PreviewTest, ThumbnailOfTheLauncherWindow) {
    struct Row {
        const char* name;
        QSize limit;
        QSize expected;
    };
    static const Row rows[] = {
        {"taskbar", {200, 200}, {200, 136}},
        {"large limit", {2000, 2000}, {1064, 726}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QImage thumbnail = ui::BuildThumbnail(*window_, artwork_, window_->size(), row.limit);
        EXPECT_EQ(thumbnail.size(), row.expected);
        EXPECT_EQ(qAlpha(thumbnail.pixel(2, 2)), 0) << "the shape survives the scaling";
        // Scaling may blend neighbouring pixels, so nearly opaque is enough.
        EXPECT_GT(qAlpha(thumbnail.pixel(thumbnail.width() - 3, 2)), 250);
    }
}

TEST_F(PreviewTest, LivePreviewWrittenAsPng) {
    QTemporaryDir folder;
    const QString path = folder.filePath("preview.png");
    ASSERT_TRUE(ui::WriteLivePreview(*window_, artwork_, path));
    const QImage written(path, "PNG");
    ASSERT_EQ(written.size(), QSize(1064, 726));
    // The loaded image may have another pixel format, so it is converted before the comparison.
    // The half-transparent pixel shows that alpha and unmultiplied colour both survive the file.
    EXPECT_EQ(written.convertToFormat(QImage::Format_ARGB32).pixel(650, 350),
              qRgba(200, 0, 0, 128));
    // The folder no/such doesn't exist, so the file can't be written and the result has to be
    // false.
    EXPECT_FALSE(ui::WriteLivePreview(*window_, artwork_, folder.filePath("no/such/preview.png")));
}

}  // namespace
