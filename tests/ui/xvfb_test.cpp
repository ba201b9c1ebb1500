// The launcher window on a real X server (run under xvfb-run): screenshots of both windows
// during and after a run, and dragging the artwork moving both windows together.

#include "engine/report/texts.h"
#include "launcher_fixture.h"
#include "support/fault_server.h"
#include "support/qt_printers.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <memory>
#include <utility>

namespace {

using ui::ArtworkWindow;
using ui::ControlsWindow;

// Where the screenshots are kept for a person to look at.
QString ShotPath(const char* name) {
    return QStringLiteral(BRELMAR_BINARY_DIR "/tests/ui/%1.png").arg(QLatin1String(name));
}

class XvfbLauncherTest : public ui_test::LauncherTest {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb") &&
            qgetenv("QT_QPA_PLATFORM") != "xcb") {
            GTEST_SKIP() << "needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        }
        LauncherTest::SetUp();
    }

    // The artwork window as the X server holds it, with its alpha.
    static QImage GrabBackground() {
        return QGuiApplication::primaryScreen()
            ->grabWindow(ArtworkWindow->winId())
            .toImage()
            .convertToFormat(QImage::Format_ARGB32);
    }
    // The screen where both windows lie.
    static QImage GrabScreen() {
        const QRect area(ArtworkWindow->pos(), ArtworkWindow->size());
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .toImage();
    }
    static void ExpectArtworkShape(const QImage& shot) {
        EXPECT_EQ(shot.size(), QSize(1064, 726));
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(1063, 0), QPoint(0, 725), QPoint(1063, 725)}) {
            EXPECT_EQ(qAlpha(shot.pixel(corner)), 0) << corner.x() << "," << corner.y();
        }
        EXPECT_EQ(qAlpha(shot.pixel(532, 400)), 255);
    }
};

TEST_F(XvfbLauncherTest, ScreenshotsDuringAndAfterARun) {
    LargeFile();
    const std::unique_ptr<testing_support::FaultServer> slow = ServeSlowly();
    Start();
    ASSERT_TRUE(ui_test::WaitFor([] {
        return ControlsWindow->statusLabel->text().startsWith(QStringLiteral("Downloading Data"));
    }));
    ASSERT_FALSE(RunFinished());
    QTest::qWait(300);  // let the bars move and the X server draw

    const QImage during = GrabBackground();
    ExpectArtworkShape(during);
    const QImage duringScreen = GrabScreen();
    EXPECT_TRUE(duringScreen.save(ShotPath("launcher_during_run")));

    ASSERT_TRUE(ui_test::WaitFor([this] { return RunFinished(); }, std::chrono::seconds(120)));
    QTest::qWait(300);
    EXPECT_EQ(ControlsWindow->statusLabel->text(), engine::LoadString(6));
    ExpectArtworkShape(GrabBackground());
    const QImage after = GrabScreen();
    EXPECT_TRUE(after.save(ShotPath("launcher_after_run")));
    // The controls window draws its controls over the artwork: where the amount was, the
    // downloadedNotice line shows now.
    EXPECT_NE(after.copy(237, 78, 404, 19), duringScreen.copy(237, 78, 404, 19));
    EXPECT_TRUE(ControlsWindow->downloadedNotice->isVisible());
}

TEST_F(XvfbLauncherTest, DraggingTheArtworkMovesBothWindows) {
    Publish();
    CopyClientToLauncher();
    testing_support::FaultServer server(testing_support::PublishedFolderHandler(serverFolder_));
    Configure(server.baseAddress());
    StartAndFinish();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ControlsWindow));
    const QPoint start = ArtworkWindow->pos();
    ASSERT_EQ(ControlsWindow->pos(), start);

    struct Drag {
        const char* name;
        QWindow* window;
        QPoint from;
        QPoint by;
    } const drags[] = {
        {"the background artwork", ArtworkWindow->windowHandle(), QPoint(400, 600),
         QPoint(-60, -40)},
        {"the status label", ControlsWindow->windowHandle(), QPoint(300, 120), QPoint(25, 35)},
    };
    QPoint expected = start;
    for (const Drag& drag : drags) {
        SCOPED_TRACE(drag.name);
        QTest::mousePress(drag.window, Qt::LeftButton, {}, drag.from);
        QTest::mouseMove(drag.window, drag.from + drag.by);
        // The window has moved under the cursor: the release lies where the press did.
        QTest::mouseRelease(drag.window, Qt::LeftButton, {}, drag.from);
        expected += drag.by;
        EXPECT_TRUE(ui_test::WaitFor(
            [&] { return ArtworkWindow->pos() == expected && ControlsWindow->pos() == expected; },
            std::chrono::seconds(5)))
            << ArtworkWindow->pos().x() << "," << ArtworkWindow->pos().y() << " / "
            << ControlsWindow->pos().x() << "," << ControlsWindow->pos().y();
        // Where the X server has them.
        EXPECT_EQ(ArtworkWindow->windowHandle()->framePosition(), expected);
    }
    EXPECT_TRUE(GrabScreen().save(ShotPath("launcher_dragged")));
}

// Pictures of the window in each state a user meets, for a person to look at.
TEST_F(XvfbLauncherTest, ScreenshotsOfTheStates) {
    LargeFile();
    Publish();
    // Retrying: the large file's first transfer breaks off.
    {
        const std::unique_ptr<testing_support::FaultServer> dropping = ServeLargeFileCutOnce();
        Start();
        ASSERT_TRUE(ui_test::WaitFor([] {
            return ControlsWindow->statusLabel->text().startsWith(QStringLiteral("Retrying in"));
        }));
        QTest::qWait(100);
        EXPECT_TRUE(GrabScreen().save(ShotPath("state_retrying")));
        ASSERT_TRUE(ui_test::WaitFor([this] { return RunFinished(); }, std::chrono::seconds(60)));
        QTest::qWait(200);
        EXPECT_TRUE(GrabScreen().save(ShotPath("state_up_to_date_en")));
        // Each language, up to date.
        for (const auto& [button, name] :
             {std::pair{ControlsWindow->portugueseSwitch, "state_up_to_date_pt"},
              std::pair{ControlsWindow->spanishSwitch, "state_up_to_date_es"}}) {
            QTest::mouseClick(button, Qt::LeftButton, {},
                              QPoint(button->width() / 2, button->height() / 2));
            QTest::qWait(300);
            EXPECT_TRUE(GrabScreen().save(ShotPath(name)));
        }
        QTest::mouseClick(ControlsWindow->englishSwitch, Qt::LeftButton, {}, QPoint(10, 10));
        ui::DestroyLauncherWindows();
    }
    // Failed: the server has gone.
    Configure(QStringLiteral("http://127.0.0.1:9/"));
    Start();
    ASSERT_TRUE(ui_test::WaitFor([this] { return RunFinished(); }, std::chrono::seconds(60)));
    QTest::qWait(200);
    EXPECT_TRUE(GrabScreen().save(ShotPath("state_failed")));
}

}  // namespace
