/*
 * Checks an animated button: how its looks are split into frames, how ticks step through them, and
 * how mouse and enable events choose the look shown. Setting a look or changing its image builds
 * the frame list at once, while a changed frame count takes effect at the next tick. The tests
 * call Tick() themselves instead of waiting for the timer. Dialogs go to a recorder, since a strip
 * of the wrong size raises a box.
 */
#include "controls/image_button.h"
#include "coded_strip.h"
#include "controls/errors.h"
#include "platform/dialogs.h"
#include "support/qt_printers.h"
#include "widget_app.h"

#include <QBuffer>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

using controls::ButtonState;
using controls::ImageButton;
using controls_test::CodeStrip;
using controls_test::PatternFrame;
using controls_test::Solid;
using controls_test::WithAlphaOf;

namespace {

// With 48 frames a strip is 48 * 46 = 2208 pixels high, the figure used in the tests below.
constexpr int W = 194;
constexpr int H = 46;

const QColor UpColour(200, 30, 30);
const QColor OverColour(30, 200, 30);
const QColor DownColour(30, 30, 200);
const QColor DisColour(120, 120, 120);

// Through the PNG codec and back, as pictures reach the button from a layout or image pack.
QImage ThroughPng(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QImage::fromData(bytes, "PNG");
}

std::vector<QImage> PatternFrames(int count) {
    std::vector<QImage> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back(PatternFrame(W, H, i));
    }
    return frames;
}

class ImageButtonTest : public ::testing::Test {
protected:
    // Widgets need an application object, and this runs before the first fixture, with its button,
    // is constructed.
    static void SetUpTestSuite() { controls_test::EnsureApplication(); }

    ImageButtonTest() {
        button_.setObjectName(QStringLiteral("StartBtn"));
        button_.resize(W, H);
    }

    // These looks have exactly the button's size, so with the default count of one frame they are
    // shown whole and raise no box.
    void GiveStillLooks() {
        button_.SetUpLook(Solid(W, H, UpColour));
        button_.SetOverLook(Solid(W, H, OverColour));
        button_.SetDownLook(Solid(W, H, DownColour));
        button_.SetDisabledLook(Solid(W, H, DisColour));
    }

    // Forces the alpha to opaque so that the value can be compared with QColor::rgb(), which is
    // opaque too. One pixel is enough for solid pictures.
    QRgb Shown() const { return button_.picture().pixel(0, 0) | 0xff000000u; }

    // The order keeps the recorder installed for the whole life of button_, which is created last
    // and destroyed first.
    platform::DialogRecorder boxes_;
    platform::ScopedDialogService installed_{boxes_};
    ImageButton button_;
};

TEST_F(ImageButtonTest, SplitsA48FrameStripIntoTheFramesThatWereCoded) {
    const std::vector<QImage> frames = PatternFrames(48);
    const QImage strip = ThroughPng(CodeStrip(frames));
    ASSERT_EQ(strip.size(), QSize(194, 2208));
    button_.SetFramesCount(48);
    button_.SetUpLook(strip);

    const std::vector<QImage>& decoded = button_.Frames(ButtonState::Up);
    ASSERT_EQ(decoded.size(), 48u);
    // Band 0 holds frame 0 uncoded, alpha included, so a plain crop of the strip has to match.
    EXPECT_EQ(decoded[0], strip.copy(0, 0, W, H).convertToFormat(QImage::Format_ARGB32));
    for (int i = 0; i < 48; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(decoded[i].size(), QSize(W, H));
        // Later frames take their alpha from frame 0, including pixels that are fully transparent
        // there; their colours must survive since the next frame is built on them.
        EXPECT_EQ(decoded[i], WithAlphaOf(frames[i], frames[0]));
    }
    EXPECT_TRUE(boxes_.requests().empty());

    // A tick shows a prepared frame and steps on.
    button_.Tick();
    EXPECT_EQ(button_.picture(), decoded[0]);
    button_.Tick();
    EXPECT_EQ(button_.picture(), decoded[1]);
}

TEST_F(ImageButtonTest, APictureOfTheButtonsSizeIsShownWholeWithoutABox) {
    const QImage still = Solid(W, H, UpColour);
    // 48 frames would call for a height of 2208, but a picture of exactly 194 x 46 is taken as a
    // still, so the frame list stays empty.
    button_.SetFramesCount(48);
    button_.SetUpLook(still);
    button_.Tick();
    EXPECT_TRUE(button_.Frames(ButtonState::Up).empty());
    EXPECT_EQ(button_.picture(), still);
    EXPECT_TRUE(boxes_.requests().empty());
}

// The caption gives the size found, then the size wanted, which is button width by button height
// times the frame count.
struct MismatchCase {
    const char* name;
    std::uint32_t framesCount;
    QSize strip;
    const char* caption;
};

TEST_F(ImageButtonTest, AStripOfTheWrongSizeShowsTheBoxAndThePictureWhole) {
    const MismatchCase cases[] = {
        {"194 x 2000 for 48 frames", 48, QSize(194, 2000), "194x2000; 194x2208"},
        {"one frame, two bands", 1, QSize(194, 92), "194x92; 194x46"},
        {"one frame, any other size", 1, QSize(40, 40), "40x40; 194x46"},
        {"right height, wrong width", 48, QSize(190, 2208), "190x2208; 194x2208"},
    };
    for (const MismatchCase& row : cases) {
        SCOPED_TRACE(row.name);
        // This recorder takes over from the fixture's for one row, so the counts below start at
        // zero and cover a single button.
        platform::DialogRecorder recorder;
        platform::ScopedDialogService scoped(recorder);
        ImageButton startButton;
        startButton.setObjectName(QStringLiteral("StartBtn"));
        startButton.resize(W, H);
        startButton.SetFramesCount(row.framesCount);
        const QImage picture = Solid(row.strip.width(), row.strip.height(), UpColour);
        startButton.SetUpLook(picture);

        std::vector<platform::DialogRequest> shown = recorder.requests();
        ASSERT_EQ(shown.size(), 1u);  // once per setting
        EXPECT_EQ(shown[0].text, QStringLiteral(u"Wymiarowości się nie zgadzają w \"StartBtn\"."));
        EXPECT_EQ(shown[0].caption, QString::fromLatin1(row.caption));
        EXPECT_EQ(shown[0].buttons, platform::DialogButtons::Ok);
        EXPECT_TRUE(startButton.Frames(ButtonState::Up).empty());

        // The first tick rebuilds every list, so the box comes again; the look stays whole.
        startButton.Tick();
        EXPECT_EQ(recorder.requests().size(), 2u);
        EXPECT_EQ(startButton.picture(), picture);
    }
}

TEST_F(ImageButtonTest, ZeroBandsGiveIdenticalFrames) {
    // A colour of zero changes nothing under XOR, so bands 1 to 4 repeat the frame before them.
    // Band 0 is overwritten below with a real picture.
    QImage strip = Solid(W, H * 5, QColor(0, 0, 0, 255));
    const QImage first = PatternFrame(W, H, 0);
    for (int r = 0; r < H; ++r) {
        for (int c = 0; c < W; ++c) {
            strip.setPixel(c, r, first.pixel(c, r));
        }
    }
    button_.SetFramesCount(5);
    button_.SetOverLook(strip);
    ASSERT_EQ(button_.Frames(ButtonState::Over).size(), 5u);
    for (const QImage& frame : button_.Frames(ButtonState::Over)) {
        EXPECT_EQ(frame, first);
    }
}

TEST_F(ImageButtonTest, FramesCountSettingRestartsAndRebuildsAtTheNextTick) {
    const std::vector<QImage> frames = PatternFrames(4);
    const QImage strip = CodeStrip(frames);
    button_.SetUpLook(strip);  // framesCount is still 1: the wrong size
    EXPECT_EQ(boxes_.requests().size(), 1u);
    EXPECT_TRUE(button_.Frames(ButtonState::Up).empty());

    button_.Tick();
    // Setting the count sends the index back to 0, but the list is still empty until the tick
    // below splits the strip into four frames.
    button_.SetFramesCount(4);
    EXPECT_EQ(button_.frame(), 0u);
    button_.Tick();
    EXPECT_EQ(button_.Frames(ButtonState::Up).size(), 4u);
    EXPECT_EQ(button_.picture(), WithAlphaOf(frames[0], frames[0]));
    EXPECT_EQ(boxes_.requests().size(), 2u);  // only the first tick after construction added one

    button_.SetFramesCount(0);
    // Zero is raised to 1, so there is at least one frame for the index to stand on.
    EXPECT_EQ(button_.framesCount(), 1u);
    EXPECT_EQ(button_.frame(), 0u);
    EXPECT_EQ(button_.Frames(ButtonState::Up).size(), 4u);  // kept
}

TEST_F(ImageButtonTest, IntervalDrivesTheTimerAndTheFrameIndexWraps) {
    // The timer is a child object of the button, so the test reaches it without an accessor. It
    // already runs after construction.
    auto* timer = button_.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 1000);
    button_.SetInterval(30);
    EXPECT_EQ(button_.interval(), 30u);
    EXPECT_EQ(timer->interval(), 30);  // 48 frames at 30 ms: once round in 1.44 s

    button_.SetFramesCount(48);
    button_.SetUpLook(CodeStrip(PatternFrames(48)));
    // A tick shows the current frame and then steps on. After 47 ticks frame 46 is shown and the
    // index stands at 47; the next tick shows 47 and wraps to 0.
    for (int i = 0; i < 47; ++i) {
        button_.Tick();
    }
    EXPECT_EQ(button_.frame(), 47u);
    button_.Tick();
    EXPECT_EQ(button_.picture(), button_.Frames(ButtonState::Up)[47]);
    EXPECT_EQ(button_.frame(), 0u);
    button_.Tick();
    EXPECT_EQ(button_.picture(), button_.Frames(ButtonState::Up)[0]);
}

TEST_F(ImageButtonTest, ChangeNotificationsRebuildAndForeignOnesThrow) {
    button_.SetFramesCount(3);
    // The picture object tells the button about its change, so the list is rebuilt without
    // SetOverLook or a tick.
    button_.overLook().SetImage(CodeStrip(PatternFrames(3)));  // in place, no setter
    EXPECT_EQ(button_.Frames(ButtonState::Over).size(), 3u);

    QObject stranger;
    // A try block instead of EXPECT_THROW lets the test check the message as well; ADD_FAILURE
    // reports a call that returns normally.
    try {
        button_.LookChanged(&stranger);
        ADD_FAILURE() << "no exception";
    } catch (const controls::ControlsError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Invalid picture!"));
    }
}

// Disable and Enable go through the button's own SetEnabled, WidgetDisable through QWidget's
// setEnabled, so that both routes are covered.
enum class Step {
    Enter,
    Leave,
    Press,
    Release,
    ReleaseOutside,
    RightPress,
    RightRelease,
    Disable,
    Enable,
    WidgetDisable,
    Tick
};

// Turns a step into the event or call that a user or the program would cause. Events are delivered
// before the function returns, so the state can be checked right after it.
void Perform(ImageButton& button, Step step) {
    const QPoint inside(10, 10);
    switch (step) {
        case Step::Enter: {
            // Qt expects local, window and global positions; the button has no parent in these
            // tests, so local and window position are the same.
            QEnterEvent enter{QPointF(inside), QPointF(inside),
                              QPointF(button.mapToGlobal(inside))};
            QApplication::sendEvent(&button, &enter);
            break;
        }
        case Step::Leave: {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(&button, &leave);
            break;
        }
        case Step::Press:
            QTest::mousePress(&button, Qt::LeftButton, {}, inside);
            break;
        case Step::Release:
            QTest::mouseRelease(&button, Qt::LeftButton, {}, inside);
            break;
        case Step::ReleaseOutside:
            // The point (244, 96) lies outside the 194 x 46 button, which tells a cancelled press
            // from a click.
            QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(W + 50, H + 50));
            break;
        case Step::RightPress:
            QTest::mousePress(&button, Qt::RightButton, {}, inside);
            break;
        case Step::RightRelease:
            QTest::mouseRelease(&button, Qt::RightButton, {}, inside);
            break;
        case Step::Disable:
            button.SetEnabled(false);
            break;
        case Step::Enable:
            button.SetEnabled(true);
            break;
        case Step::WidgetDisable:
            // Calls Qt's own method with a small s, not SetEnabled; the button has to notice the
            // change by itself.
            button.setEnabled(false);
            break;
        case Step::Tick:
            button.Tick();
            break;
    }
}

// One row: the steps run in order on a fresh button, and the other fields describe it after the
// last step, with clicks counted over the whole row.
struct StateCase {
    const char* name;
    std::vector<Step> steps;
    ButtonState state;
    QColor shown;
    bool pressed;
    int clicks;
};

TEST_F(ImageButtonTest, StateTableDrivenByMouseEvents) {
    using S = Step;
    // The table sets down some less obvious rules. A release inside returns to Up even though the
    // pointer is still over the button, and Over needs a new enter. While pressed, enter and leave
    // don't change the look. Once disabled, a button keeps that look through mouse events and
    // ticks, yet a release still clears the pressed flag; otherwise the button would come back
    // enabled but stuck as pressed.
    const StateCase cases[] = {
        {"enter shows over", {S::Enter}, ButtonState::Over, OverColour, false, 0},
        {"leave shows up", {S::Enter, S::Leave}, ButtonState::Up, UpColour, false, 0},
        {"press shows down", {S::Enter, S::Press}, ButtonState::Down, DownColour, true, 0},
        {"release inside clicks and shows up although over",
         {S::Enter, S::Press, S::Release},
         ButtonState::Up,
         UpColour,
         false,
         1},
        {"over returns only with the next enter",
         {S::Enter, S::Press, S::Release, S::Enter},
         ButtonState::Over,
         OverColour,
         false,
         1},
        {"release outside: up, no click",
         {S::Enter, S::Press, S::Leave, S::ReleaseOutside},
         ButtonState::Up,
         UpColour,
         false,
         0},
        {"leave and re-enter while pressed change nothing",
         {S::Enter, S::Press, S::Leave, S::Enter},
         ButtonState::Down,
         DownColour,
         true,
         0},
        {"right button changes nothing",
         {S::Enter, S::RightPress, S::RightRelease},
         ButtonState::Over,
         OverColour,
         false,
         0},
        {"disable shows the disabled picture",
         {S::Disable},
         ButtonState::Disabled,
         DisColour,
         false,
         0},
        {"disabled ignores enter, press and leave",
         {S::Disable, S::Enter, S::Press, S::Leave},
         ButtonState::Disabled,
         DisColour,
         false,
         0},
        {"disabled while pressed; the release clears pressed",
         {S::Enter, S::Press, S::Disable, S::Release},
         ButtonState::Disabled,
         DisColour,
         false,
         0},
        {"after that, enabling and entering shows over",
         {S::Press, S::Disable, S::Release, S::Enable, S::Enter},
         ButtonState::Over,
         OverColour,
         false,
         0},
        {"enabling an enabled button shows up",
         {S::Enter, S::Enable},
         ButtonState::Up,
         UpColour,
         false,
         0},
        {"plain widget disable acts the same",
         {S::WidgetDisable},
         ButtonState::Disabled,
         DisColour,
         false,
         0},
        {"a tick keeps the look", {S::Enter, S::Tick}, ButtonState::Over, OverColour, false, 0},
        {"a tick while disabled keeps the look",
         {S::Disable, S::Tick},
         ButtonState::Disabled,
         DisColour,
         false,
         0},
    };
    for (const StateCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A new button per row keeps pressed state and look from leaking into the next one.
        ImageButton button;
        button.resize(W, H);
        button.SetUpLook(Solid(W, H, UpColour));
        button.SetOverLook(Solid(W, H, OverColour));
        button.SetDownLook(Solid(W, H, DownColour));
        button.SetDisabledLook(Solid(W, H, DisColour));
        // Connected before the steps run, so that clicks from the first step on are counted.
        QSignalSpy clicks(&button, &ImageButton::clicked);
        for (Step step : row.steps) {
            Perform(button, step);
        }
        EXPECT_EQ(button.state(), row.state);
        EXPECT_EQ(button.picture().pixelColor(0, 0), row.shown);
        EXPECT_EQ(button.pressed(), row.pressed);
        EXPECT_EQ(clicks.count(), row.clicks);
        // Qt's enabled flag and the button's state must agree, whichever of the two calls disabled
        // it.
        EXPECT_EQ(button.isEnabled(), row.state != ButtonState::Disabled);
    }
}

// Solid frames of `base` made darker frame by frame, coded into a strip.
QImage SolidStrip(QColor base, int count) {
    std::vector<QImage> frames;
    for (int i = 0; i < count; ++i) {
        // The factors run 100, 120, 140 and so on; 100 leaves the colour as it is. Frames thus
        // differ in brightness, and one pixel tells which look and which frame is shown.
        frames.push_back(Solid(W, H, base.darker(100 + 20 * i)));
    }
    return CodeStrip(frames);
}

TEST_F(ImageButtonTest, LooksShareOneFrameIndex) {
    button_.SetFramesCount(4);
    button_.SetUpLook(SolidStrip(UpColour, 4));
    button_.SetOverLook(SolidStrip(OverColour, 4));
    button_.SetDownLook(SolidStrip(DownColour, 4));
    // Showing and stepping are separate: after the second tick frame 1 is on screen and the index
    // stands at 2.
    button_.Tick();  // up, frame 0
    button_.Tick();  // up, frame 1
    EXPECT_EQ(Shown(), UpColour.darker(120).rgb());
    // Changing the look draws the new look's frame at the current index and doesn't advance it, so
    // the tick below shows the same frame 2 again and only then moves to 3.
    Perform(button_, Step::Enter);
    EXPECT_EQ(Shown(), OverColour.darker(140).rgb());  // frame 2 of over
    button_.Tick();
    EXPECT_EQ(Shown(), OverColour.darker(140).rgb());
    Perform(button_, Step::Press);
    EXPECT_EQ(Shown(), DownColour.darker(160).rgb());  // frame 3 of down
    // Shows frame 3 of down and wraps the index, 3 + 1 = 4, back to 0.
    button_.Tick();
    EXPECT_EQ(button_.frame(), 0u);

    // Enabling shows the whole up picture, the strip itself, until the next tick.
    button_.SetEnabled(true);
    // Four bands of 46 make the picture 184 high.
    EXPECT_EQ(button_.picture().size(), QSize(W, 4 * H));
    button_.Tick();
    EXPECT_EQ(Shown(), UpColour.rgb());
}

TEST_F(ImageButtonTest, AParentsDisableAndAutoSizeReachTheButton) {
    QWidget parent;
    // The parent owns the child and deletes it, so the test doesn't.
    auto* child = new ImageButton(&parent);
    child->SetAutoSize(true);
    // The two looks have different sizes, so the widget's size shows which of them auto-size
    // followed.
    child->SetDisabledLook(Solid(40, 30, DisColour));
    child->SetUpLook(Solid(50, 20, UpColour));
    // Nothing is called on the child: Qt passes the parent's change on to it, and the button must
    // switch look and size from that alone.
    parent.setEnabled(false);
    EXPECT_EQ(child->state(), ButtonState::Disabled);
    EXPECT_EQ(child->size(), QSize(40, 30));
    parent.setEnabled(true);
    EXPECT_EQ(child->state(), ButtonState::Up);
    EXPECT_EQ(child->size(), QSize(50, 20));
}

}  // namespace
