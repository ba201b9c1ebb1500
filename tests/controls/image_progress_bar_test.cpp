/*
 * Checks a progress bar drawn from pictures, mainly by its pixels: single-colour images go in
 * through the setters, grab() renders the widget, and BoundsOf turns one colour of the result into
 * a rectangle to compare with the expected Edges. The table-driven tests build a new control for
 * each row, while the other widget tests work on the fixture's bar_, which can exist only after
 * the application object does. Repainting is checked by counting paint events on a shown widget,
 * and the fill arithmetic is also checked directly through FilledLength, without a widget.
 */
#include "controls/image_progress_bar.h"
#include "widget_app.h"

#include <QEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>

using controls::ImageProgressBar;
using controls::ProgressDirection;
using controls_test::Solid;

// QRect::right() and bottom() name the last pixel inside, so adding 1 prints the same exclusive
// edges that Edges takes. It stays in the global namespace, where QRect lives, because GoogleTest
// finds it by argument-dependent lookup.
inline void PrintTo(const QRect& r, std::ostream* out) {
    *out << "(" << r.left() << ", " << r.top() << ", " << r.right() + 1 << ", " << r.bottom() + 1
         << ")";
}

namespace {

// BoundsOf looks for exact colours, so these four must differ from each other and from the black
// that shows where there is no background.
const QColor BackgroundColour(20, 30, 120);
const QColor BarColour(200, 40, 40);
const QColor PeakColour(250, 250, 60);
const QColor DecorationColour(30, 200, 90);

// The smallest rectangle around all pixels of `colour`; `filled` tells whether every pixel in
// it has that colour (the region is a plain rectangle).
QRect BoundsOf(const QImage& image, QColor colour, bool* filled = nullptr) {
    // rgb() has full alpha, so the pixel's own alpha is forced to 0xff below and only red, green
    // and blue are compared.
    const QRgb want = colour.rgb();
    QRect bounds;
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) | 0xff000000u) == want) {
                // Uniting with a null rectangle gives the other one, so the first match needs no
                // special case.
                bounds |= QRect(x, y, 1, 1);
                ++count;
            }
        }
    }
    // With no match the bounds are null, 0 by 0, and the count is 0, so `filled` becomes true.
    // Rows that expect nothing drawn can therefore still require it.
    if (filled != nullptr) {
        *filled = count == bounds.width() * bounds.height();
    }
    return bounds;
}

// Edges as the bar's rules state them: left, top, right, bottom, the last two exclusive.
QRect Edges(int left, int top, int right, int bottom) {
    // Edges(75, 0, 100, 40) becomes a rectangle 25 wide and 40 high at x = 75, whose right() is
    // 99.
    return QRect(left, top, right - left, bottom - top);
}

// Gives a control of w × h a plain background and a bar picture of its own size.
void Dress(ImageProgressBar& control, int w, int h, ProgressDirection direction) {
    // The background sets the control's size as well as its look. The bar picture has the same
    // size, so it never limits how far the bar can reach.
    control.SetBackground(Solid(w, h, BackgroundColour));
    control.SetBar(Solid(w, h, BarColour));
    control.SetDirection(direction);
}

class ProgressBarTest : public ::testing::Test {
protected:
    // Runs once before the first fixture object is made. bar_ is a widget, and Qt requires a
    // QApplication before any widget is constructed.
    static void SetUpTestSuite() { controls_test::EnsureApplication(); }

    void Build(int w, int h, ProgressDirection direction) { Dress(bar_, w, h, direction); }

    ImageProgressBar bar_;
};

TEST_F(ProgressBarTest, StartsAsTheEmptyDefaultControl) {
    EXPECT_EQ(bar_.size(), QSize(200, 20));
    EXPECT_EQ(bar_.min(), 0);
    EXPECT_EQ(bar_.max(), 100);
    EXPECT_EQ(bar_.position(), 0);
    EXPECT_EQ(bar_.direction(), controls::ProgressDirection::LeftToRight);
    // The buffer already has the control's size here, with nothing shown, grabbed or set before.
    EXPECT_EQ(bar_.buffer().size(), QSize(200, 20));
}

struct RangeCase {
    const char* name;
    int w, h;
    ProgressDirection direction;
    std::int64_t min, max, position;
    QRect expected;  // null: no bar at all
};

// The length is the axis size times (position - Min) / (Max - Min), cut down to whole pixels: 661
// * 50 / 100 = 330.5 gives 330, and 100 * 9 / 1000 = 0.9 gives nothing. From -300 to 100, position
// -100 is 200 of 400 steps, so half. Right to left and bottom to top measure from the far edge: a
// quarter of height 40 is 10, hence top 30. An empty or reversed range gives no bar even when the
// position lies above Max, so that rule wins over "full beyond Max".
TEST_F(ProgressBarTest, BarRectangleFollowsDirectionAndRange) {
    // From lowest to highest the span is 2^64 - 1, which does not fit a signed 64-bit difference.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    const RangeCase cases[] = {
        {"left to right, a quarter", 100, 40, controls::ProgressDirection::LeftToRight, 0, 100, 25,
         Edges(0, 0, 25, 40)},
        {"right to left, a quarter", 100, 40, controls::ProgressDirection::RightToLeft, 0, 100, 25,
         Edges(75, 0, 100, 40)},
        {"bottom to top, a quarter", 100, 40, controls::ProgressDirection::BottomToTop, 0, 100, 25,
         Edges(0, 30, 100, 40)},
        {"top to bottom, a quarter", 100, 40, controls::ProgressDirection::TopToBottom, 0, 100, 25,
         Edges(0, 0, 100, 10)},
        {"half of 661 truncates to 330", 661, 18, controls::ProgressDirection::LeftToRight, 0, 100,
         50, Edges(0, 0, 330, 18)},
        {"one third of 10 is 3, never rounded up", 10, 5, controls::ProgressDirection::LeftToRight,
         0, 3, 1, Edges(0, 0, 3, 5)},
        {"two thirds of 10 is 6", 10, 5, controls::ProgressDirection::LeftToRight, 0, 3, 2,
         Edges(0, 0, 6, 5)},
        {"4,000,000,000 as Max: no 32-bit overflow", 200, 20,
         controls::ProgressDirection::LeftToRight, 0, 4'000'000'000, 2'000'000'000,
         Edges(0, 0, 100, 20)},
        {"negative minimum", 100, 10, controls::ProgressDirection::LeftToRight, -300, 100, -100,
         Edges(0, 0, 50, 10)},
        {"the whole 64-bit range", 100, 10, controls::ProgressDirection::LeftToRight, lowest,
         highest, 0, Edges(0, 0, 50, 10)},
        {"the whole 64-bit range, full", 100, 10, controls::ProgressDirection::BottomToTop, lowest,
         highest, highest, Edges(0, 0, 100, 10)},
        {"at Max the bar is full", 100, 40, controls::ProgressDirection::RightToLeft, 0, 100, 100,
         Edges(0, 0, 100, 40)},
        {"beyond Max the bar stays full", 100, 40, controls::ProgressDirection::TopToBottom, 0, 100,
         1000, Edges(0, 0, 100, 40)},
        {"at Min no bar", 100, 40, controls::ProgressDirection::LeftToRight, 10, 100, 10, QRect()},
        {"below Min no bar", 100, 40, controls::ProgressDirection::BottomToTop, 10, 100, -5,
         QRect()},
        {"Max equal to Min: no bar", 100, 40, controls::ProgressDirection::LeftToRight, 50, 50, 80,
         QRect()},
        {"Max below Min: no bar", 100, 40, controls::ProgressDirection::RightToLeft, 50, 10, 80,
         QRect()},
        {"a fill of less than one pixel draws nothing", 100, 40,
         controls::ProgressDirection::LeftToRight, 0, 1000, 9, QRect()},
    };
    for (const RangeCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A new control for each row keeps range, position and pictures of one row from affecting
        // the next.
        ImageProgressBar control;
        Dress(control, row.w, row.h, row.direction);
        control.SetMin(row.min);
        control.SetMax(row.max);
        control.SetPosition(row.position);
        // grab() renders the widget without showing it, so no window is needed.
        const QImage shown = control.grab().toImage();
        // The expected edges are in image pixels, so a grab of another size makes them
        // meaningless. ASSERT leaves the whole test, not just this row.
        ASSERT_EQ(shown.size(), QSize(row.w, row.h));
        bool filled = false;
        EXPECT_EQ(BoundsOf(shown, BarColour, &filled), row.expected);
        EXPECT_TRUE(filled);
        // Whatever the bar leaves free shows the background.
        EXPECT_EQ(BoundsOf(shown, BackgroundColour).isNull(),
                  row.expected.size() == QSize(row.w, row.h));
    }
}

struct PeakCase {
    const char* name;
    ProgressDirection direction;
    int w, h;
    // Size of the peak picture as given, before it is squeezed along the direction of movement.
    QSize peak;
    int offsetX, offsetY;
    std::int64_t position;  // of 0 to 100
    QRect expected;         // null: no peak drawn
};

// The peak is centred on the bar's moving edge with half its size, cut down, on either side, and
// centred across the other axis; then the offsets are added. Only the axis of movement is
// squeezed. For the 9 by 5 peak moving down at 30: the half is 2, so y runs from 28 to 32, while x
// starts at (20 - 9) / 2 = 5 plus offset 1 and keeps all 9 pixels, 6 to 15. Min and Max stay at
// their defaults, 0 and 100.
TEST_F(ProgressBarTest, PeakRidesOnTheEdgeSqueezedToAnEvenSize) {
    const PeakCase cases[] = {
        // m = 100 of 200; a 7-pixel peak becomes 6 wide: 100 - 3 - 1 to 100 + 3 - 1.
        {"odd width, left to right", controls::ProgressDirection::LeftToRight, 200, 20,
         QSize(7, 10), -1, 0, 50, Edges(96, 5, 102, 15)},
        {"even width, right to left", controls::ProgressDirection::RightToLeft, 200, 20,
         QSize(8, 10), 2, 1, 25, Edges(200 - 50 - 4 + 2, 6, 200 - 50 + 4 + 2, 16)},
        {"odd height, bottom to top", controls::ProgressDirection::BottomToTop, 20, 100,
         QSize(10, 7), 0, 2, 50, Edges(5, 49, 15, 55)},
        {"odd height, top to bottom", controls::ProgressDirection::TopToBottom, 20, 100,
         QSize(9, 5), 1, 0, 30, Edges(6, 28, 15, 32)},
        {"no peak at Max", controls::ProgressDirection::LeftToRight, 200, 20, QSize(7, 10), 0, 0,
         100, QRect()},
        {"no peak beyond Max", controls::ProgressDirection::LeftToRight, 200, 20, QSize(7, 10), 0,
         0, 150, QRect()},
        {"no peak at Min", controls::ProgressDirection::LeftToRight, 200, 20, QSize(7, 10), 0, 0, 0,
         QRect()},
        {"a 1-pixel peak squeezes to nothing", controls::ProgressDirection::LeftToRight, 200, 20,
         QSize(1, 10), 0, 0, 50, QRect()},
    };
    for (const PeakCase& row : cases) {
        SCOPED_TRACE(row.name);
        ImageProgressBar control;
        Dress(control, row.w, row.h, row.direction);
        control.SetPeak(Solid(row.peak.width(), row.peak.height(), PeakColour));
        control.SetPeakOffsetX(row.offsetX);
        control.SetPeakOffsetY(row.offsetY);
        control.SetPosition(row.position);
        bool filled = false;
        EXPECT_EQ(BoundsOf(control.grab().toImage(), PeakColour, &filled), row.expected);
        EXPECT_TRUE(filled);
    }
}

// The bar ends at x = 50, so the peak's half-transparent columns 47 to 49 lie over the bar and its
// transparent columns 50 to 52 over the background.
TEST_F(ProgressBarTest, PeakAndDecorationBlendByAlphaAndDecorationLiesOnTop) {
    Build(100, 20, controls::ProgressDirection::LeftToRight);
    // Peak: left half half-transparent white, right half fully transparent.
    QImage peak = Solid(6, 20, QColor(255, 255, 255, 128));
    for (int y = 0; y < 20; ++y) {
        for (int x = 3; x < 6; ++x) {
            peak.setPixelColor(x, y, QColor(0, 0, 0, 0));
        }
    }
    bar_.SetPeak(peak);
    bar_.SetPosition(50);  // peak from x = 47 to 53
    QImage shown = bar_.grab().toImage();
    const QColor blended = shown.pixelColor(48, 10);
    // Alpha 128 of 255 is just over one half: red is 200 + 55 * 128 / 255, about 227.6. The
    // tolerance of 2 allows for rounding in the blending.
    EXPECT_NEAR(blended.red(), (200 + 255) / 2, 2);
    EXPECT_NEAR(blended.blue(), (40 + 255) / 2, 2);
    EXPECT_EQ(shown.pixelColor(51, 10), BackgroundColour);  // the transparent half

    // Decoration: opaque left half, transparent right half, over bar and peak.
    QImage decoration = Solid(10, 4, DecorationColour);
    for (int y = 0; y < 4; ++y) {
        for (int x = 5; x < 10; ++x) {
            decoration.setPixelColor(x, y, QColor(0, 0, 0, 0));
        }
    }
    bar_.SetDecoration(decoration);
    // Decoration offsets count from the control's top left corner, with no centring: the opaque
    // half covers x 44 to 48 and y 8 to 11.
    bar_.SetDecorationOffsetX(44);
    bar_.SetDecorationOffsetY(8);
    shown = bar_.grab().toImage();
    bool filled = false;
    EXPECT_EQ(BoundsOf(shown, DecorationColour, &filled), Edges(44, 8, 49, 12));
    EXPECT_TRUE(filled);
    EXPECT_EQ(shown.pixelColor(45, 0), BarColour);
    // Here the transparent halves of both peak and decoration lie over each other, and the
    // background must still come through unchanged.
    EXPECT_EQ(shown.pixelColor(51, 9), BackgroundColour);

    // Also drawn when no bar is.
    bar_.SetPosition(0);
    EXPECT_EQ(BoundsOf(bar_.grab().toImage(), DecorationColour), Edges(44, 8, 49, 12));
}

TEST_F(ProgressBarTest, BackgroundAndBarLoseTheirTransparency) {
    // Format_ARGB32 stores colour apart from alpha, so 10, 20, 30 survives at alpha 0. Going
    // through a premultiplied format would turn it black.
    QImage background = Solid(30, 6, QColor(10, 20, 30, 0));  // invisible, yet its colour shows
    QImage barPicture = Solid(30, 6, QColor(90, 80, 70, 60));
    bar_.SetBackground(background);
    EXPECT_EQ(bar_.size(), QSize(30, 6));  // at once, before any paint
    EXPECT_FALSE(bar_.background().hasAlphaChannel());
    bar_.SetBar(barPicture);
    EXPECT_FALSE(bar_.bar().hasAlphaChannel());
    // Half of 30 is 15, so x = 5 below samples the bar and x = 20 the background.
    bar_.SetPosition(50);
    const QImage shown = bar_.grab().toImage();
    EXPECT_EQ(shown.pixelColor(20, 3), QColor(10, 20, 30));
    EXPECT_EQ(shown.pixelColor(5, 3), QColor(90, 80, 70));
}

TEST_F(ProgressBarTest, SmallOrMissingPicturesLeaveTheRestDefined) {
    // A bar picture narrower than the bar: beyond it the background stays.
    bar_.SetBackground(Solid(100, 10, BackgroundColour));
    bar_.SetBar(Solid(40, 10, BarColour));
    bar_.SetPosition(100);
    QImage shown = bar_.grab().toImage();
    EXPECT_EQ(BoundsOf(shown, BarColour), Edges(0, 0, 40, 10));
    EXPECT_EQ(BoundsOf(shown, BackgroundColour), Edges(40, 0, 100, 10));

    // Without a background, a shrinking bar leaves no trail of its old pixels.
    ImageProgressBar bare;
    bare.resize(100, 10);
    bare.SetBar(Solid(100, 10, BarColour));
    // Filling to 80 first puts bar pixels at 20 to 79, which the step back to 20 must clear to
    // black.
    bare.SetPosition(80);
    bare.SetPosition(20);
    shown = bare.grab().toImage();
    EXPECT_EQ(BoundsOf(shown, BarColour), Edges(0, 0, 20, 10));
    EXPECT_EQ(BoundsOf(shown, Qt::black), Edges(20, 0, 100, 10));

    // An empty background keeps the size.
    bare.SetBackground(QImage());
    EXPECT_EQ(bare.size(), QSize(100, 10));
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    // Returning false lets the event go on to the widget; true would swallow the paint that is
    // being counted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

TEST_F(ProgressBarTest, EverySetterRepaintsAtOnce) {
    Build(100, 20, controls::ProgressDirection::LeftToRight);
    bar_.show();
    // Hidden widgets get no paint events, so the window must be exposed before counting starts.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar_));
    PaintCounter counter;
    bar_.installEventFilter(&counter);
    const QImage picture = Solid(8, 8, PeakColour);
    // The order matters, because each call must visibly change what the earlier ones left. The
    // offsets need their picture set first, and position 60 stays inside the range so that the
    // peak is drawn. Max 120 shortens the bar from 60 to 50 pixels, and Min 10 then to 45. The
    // last two pictures keep the size 100 by 20, so no resize adds a paint.
    const std::pair<const char*, std::function<void()>> setters[] = {
        {"Position", [&] { bar_.SetPosition(60); }},
        {"Max", [&] { bar_.SetMax(120); }},
        {"Min", [&] { bar_.SetMin(10); }},
        {"Direction", [&] { bar_.SetDirection(controls::ProgressDirection::RightToLeft); }},
        {"Peak", [&] { bar_.SetPeak(picture); }},
        {"PeakOffsetX", [&] { bar_.SetPeakOffsetX(3); }},
        {"PeakOffsetY", [&] { bar_.SetPeakOffsetY(-2); }},
        {"Decoration", [&] { bar_.SetDecoration(picture); }},
        {"DecorationOffsetX", [&] { bar_.SetDecorationOffsetX(5); }},
        {"DecorationOffsetY", [&] { bar_.SetDecorationOffsetY(6); }},
        {"Bar", [&] { bar_.SetBar(Solid(100, 20, PeakColour)); }},
        {"Background", [&] { bar_.SetBackground(Solid(100, 20, DecorationColour)); }},
    };
    for (const auto& [name, set] : setters) {
        SCOPED_TRACE(name);
        const int before = counter.paints;
        // A QImage copy shares its pixels only until one side is written, so this keeps the old
        // picture for the comparison.
        const QImage previous = bar_.buffer();
        set();
        // A setter that only queued its repaint would leave the count unchanged here, and one that
        // painted twice would also fail.
        EXPECT_EQ(counter.paints, before + 1);  // no event loop ran in between
        EXPECT_NE(bar_.buffer(), previous);
    }
    // The screen gets exactly the composed buffer.
    EXPECT_EQ(bar_.grab().toImage().convertToFormat(QImage::Format_RGB32), bar_.buffer());
}

// One step below the top of the range is 1,000,000 minus a tiny fraction, which must be cut to
// 999,999; floating point would round it to 1,000,000. The product of distance and length also
// goes beyond 64 bits. One step above the bottom gives 0, and so does a length of 0.
TEST(FilledLength, ExactOverTheWhole64BitRange) {
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(ImageProgressBar::FilledLength(highest - 1, lowest, highest, 1'000'000), 999'999);
    EXPECT_EQ(ImageProgressBar::FilledLength(highest, lowest, highest, 1'000'000), 1'000'000);
    EXPECT_EQ(ImageProgressBar::FilledLength(lowest + 1, lowest, highest, 1'000'000), 0);
    EXPECT_EQ(ImageProgressBar::FilledLength(5, 0, 10, 0), 0);
}

}  // namespace
