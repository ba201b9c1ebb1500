// The launcher program on a desktop with a real window manager (openbox under xvfb-run), seen as
// the window manager, the taskbar and the user see it: the X server's window properties and
// stacking, keys and mouse from xdotool, pixels of the screen. Without a compositing manager
// unless a test starts one.

#include "engine/report/texts.h"
#include "launcher_fixture.h"

#include "controls/test_application.h"
#include "support/fault_server.h"
#include "support/qt_printers.h"
#include "ui/layout.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs an X tool to its end while the event loop goes on; answers its standard output.
QString Tool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.start(program, arguments);
    const bool ended = ui_test::WaitFor([&] { return tool.state() == QProcess::NotRunning; }, 20s);
    EXPECT_TRUE(ended) << program.toStdString() << " " << arguments.join(' ').toStdString();
    if (!ended) {
        tool.kill();
        tool.waitForFinished();
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The window ids that a property of the root window or a window lists ("# 0x40000a, ...").
std::vector<QString> WindowIds(const QString& xpropOutput) {
    std::vector<QString> ids;
    static const QRegularExpression id(QStringLiteral("0x[0-9a-f]+"));
    const qsizetype hash = xpropOutput.indexOf(QLatin1Char('#'));
    if (hash < 0) {
        return ids;
    }
    for (const auto& match : id.globalMatch(xpropOutput.mid(hash))) {
        ids.push_back(match.captured());
    }
    return ids;
}

QString Property(const QString& window, const char* name) {
    return Tool(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QLatin1String(name)});
}

std::vector<QString> RootList(const char* name) {
    return WindowIds(Tool(QStringLiteral("xprop"), {QStringLiteral("-root"), QLatin1String(name)}));
}

// A window's place on the screen.
QPoint Position(const QString& window) {
    const QString geometry =
        Tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window});
    static const QRegularExpression at(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
    const QRegularExpressionMatch match = at.match(geometry);
    return match.hasMatch() ? QPoint(match.captured(1).toInt(), match.captured(2).toInt())
                            : QPoint(-10000, -10000);
}

// A helper program of the desktop, ended with the test.
class Helper {
public:
    Helper(const QString& program, const QStringList& arguments) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(program, arguments);
        EXPECT_TRUE(process_.waitForStarted()) << program.toStdString();
    }
    ~Helper() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }

private:
    QProcess process_;
};

class DesktopTest : public ui_test::LauncherTest {
protected:
    void SetUp() override {
        if (qgetenv("QT_QPA_PLATFORM") != "xcb" || qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        }
        for (const char* tool : {"openbox", "xdotool", "xprop", "xwininfo", "xcompmgr"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
                GTEST_FAIL() << tool << " is missing: scripts/setup.sh installs it";
            }
        }
        LauncherTest::SetUp();
        desktop_ = GrabScreen(QRect(0, 0, 1600, 1000));
        windowManager_ = std::make_unique<Helper>(QStringLiteral("openbox"),
                                                  QStringList{QStringLiteral("--sm-disable")});
        // The window manager is there once it has named itself on the root window.
        ASSERT_TRUE(
            ui_test::WaitFor([] { return !RootList("_NET_SUPPORTING_WM_CHECK").empty(); }, 20s));
    }

    void TearDown() override {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished();
        }
        compositor_.reset();
        windowManager_.reset();
        LauncherTest::TearDown();
    }

    // Publishes the client and starts the launcher program on it; waits for both windows.
    // `newsSite`: where the news pages come from (none when empty).
    void StartProgram(
        const QString& newsSite = QString(),
        std::function<void(const testing_support::FaultRequest&, testing_support::FaultReply&)>
            rewrite = {}) {
        Publish();
        server_ = std::make_unique<testing_support::FaultServer>(
            testing_support::PublishedFolderHandler(serverFolder_, std::move(rewrite)));
        Configure(server_->baseAddress());
        if (!newsSite.isEmpty()) {
            ui_test::RunProgram(
                QStringLiteral(PACKSMITH),
                {QStringLiteral("settings"), launcherExe_, QStringLiteral("--base-address"),
                 server_->baseAddress(), QStringLiteral("--game-path"),
                 QStringLiteral("game/client.bin"), QStringLiteral("--no-shortcut"),
                 QStringLiteral("--news-site"), newsSite});
        }
        ui_test::StartLauncherProgram(program_, launcherExe_, {}, root_.path());
        ASSERT_TRUE(ui_test::WaitFor([this] { return FindWindows(); }, 60s))
            << program_.readAll().toStdString();
    }

    // The program's managed windows: the artwork window is nobody's; the controls window is
    // owned by it (the news page's window, when shown, by the controls window).
    bool FindWindows() {
        artwork_.clear();
        controls_.clear();
        std::map<QString, std::vector<QString>> owners;
        for (const QString& window : RootList("_NET_CLIENT_LIST")) {
            if (Property(window, "_NET_WM_PID")
                    .endsWith(QStringLiteral(" %1\n").arg(program_.processId()))) {
                owners[window] = WindowIds(Property(window, "WM_TRANSIENT_FOR"));
            }
        }
        for (const auto& [window, owner] : owners) {
            if (owner.empty()) {
                artwork_ = window;
            }
        }
        for (const auto& [window, owner] : owners) {
            if (!artwork_.isEmpty() && owner == std::vector<QString>{artwork_}) {
                controls_ = window;
            }
        }
        return !artwork_.isEmpty() && !controls_.isEmpty() &&
               Position(artwork_) == Position(controls_);
    }

    static QImage GrabScreen(const QRect& area) {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // Whether the screen at the window's corners shows what the desktop showed there before
    // the program started, or, with `plainDesktop` (a compositor paints the desktop in one
    // colour), what it shows at the screen's top-left corner.
    bool CornersShowDesktop(bool plainDesktop = false) {
        const QRect window(Position(artwork_), QSize(1064, 726));
        const QImage shot = GrabScreen(window);
        const QImage plain = GrabScreen(QRect(0, 0, 4, 4));
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(1060, 0), QPoint(0, 722), QPoint(1060, 722)}) {
            const QImage desktop =
                plainDesktop ? plain : desktop_.copy(QRect(window.topLeft() + corner, QSize(4, 4)));
            if (shot.copy(QRect(corner, QSize(4, 4))) != desktop) {
                return false;
            }
        }
        return true;
    }

    bool Shaped(const QString& window) {
        return Tool(QStringLiteral("xwininfo"),
                    {QStringLiteral("-shape"), QStringLiteral("-id"), window})
            .contains(QStringLiteral("Window shape extents"));
    }

    // The news page's window (owned by the controls window); empty while there is none.
    QString NewsPageWindow() {
        for (const QString& window : RootList("_NET_CLIENT_LIST")) {
            if (WindowIds(Property(window, "WM_TRANSIENT_FOR")) ==
                std::vector<QString>{controls_}) {
                return window;
            }
        }
        return QString();
    }

    // A click of the mouse at `at` in screen pixels.
    static void ClickAt(const QPoint at) {
        Tool(QStringLiteral("xdotool"),
             {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
              QStringLiteral("click"), QStringLiteral("1")});
    }

    // Clicks the middle of the control `name` of the controls window.
    void ClickControl(const char* name) {
        ClickAt(Position(controls_) + ui::LayoutControl(QLatin1String(name)).bounds.center());
    }

    bool EndsWithin(std::chrono::milliseconds timeout) {
        return ui_test::WaitFor([this] { return program_.state() == QProcess::NotRunning; },
                                timeout);
    }

    QImage desktop_;
    std::unique_ptr<Helper> windowManager_;
    std::unique_ptr<Helper> compositor_;
    std::unique_ptr<testing_support::FaultServer> server_;
    QProcess program_;
    QString artwork_;
    QString controls_;
};

TEST_F(DesktopTest, OneApplicationWindowWithTheControlsOwnedAboveIt) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    int ownEntries = 0;
    for (const QString& window : {artwork_, controls_}) {
        const bool skipped = Property(window, "_NET_WM_STATE")
                                 .contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"));
        const bool owned = !WindowIds(Property(window, "WM_TRANSIENT_FOR")).empty();
        ownEntries += !skipped && !owned ? 1 : 0;
        EXPECT_EQ(skipped, owned) << window.toStdString();
    }
    EXPECT_EQ(ownEntries, 1);
    EXPECT_EQ(WindowIds(Property(controls_, "WM_TRANSIENT_FOR")), std::vector<QString>{artwork_});

    // A click on the artwork activates and raises it: the controls stay above it.
    Tool(QStringLiteral("xdotool"),
         {QStringLiteral("windowactivate"), QStringLiteral("--sync"), artwork_});
    Tool(QStringLiteral("xdotool"), {QStringLiteral("windowraise"), artwork_});
    const auto stackedAbove = [this] {
        const std::vector<QString> stacking = RootList("_NET_CLIENT_LIST_STACKING");
        const auto artwork = std::find(stacking.begin(), stacking.end(), artwork_);
        const auto controls = std::find(stacking.begin(), stacking.end(), controls_);
        return artwork != stacking.end() && controls != stacking.end() && controls > artwork;
    };
    ui_test::WaitFor(stackedAbove, 1s);
    EXPECT_TRUE(stackedAbove());
}

TEST_F(DesktopTest, TheWindowManagersCloseOfEitherWindowEndsTheProgram) {
    for (const bool onControls : {false, true}) {
        SCOPED_TRACE(onControls ? "the controls window" : "the artwork window");
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        const QString window = onControls ? controls_ : artwork_;
        Tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                         window, QStringLiteral("key"), QStringLiteral("alt+F4")});
        EXPECT_TRUE(EndsWithin(15s)) << "still running";
        EXPECT_EQ(program_.exitCode(), 0) << program_.readAll().toStdString();
        program_.kill();
        program_.waitForFinished();
    }
}

TEST_F(DesktopTest, BothWindowsFollowEveryStepOfADrag) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const QPoint start = Position(artwork_);
    // The status line is a drag area of the controls window.
    const QPoint grip = start + QPoint(300, 120);
    Tool(QStringLiteral("xdotool"),
         {QStringLiteral("mousemove"), QString::number(grip.x()), QString::number(grip.y()),
          QStringLiteral("mousedown"), QStringLiteral("1")});
    QPoint expected = start;
    for (const QPoint step : {QPoint(30, 20), QPoint(40, -10), QPoint(-25, 35), QPoint(15, 15)}) {
        expected += step;
        SCOPED_TRACE(testing::Message() << "at " << expected.x() << "," << expected.y());
        Tool(QStringLiteral("xdotool"),
             {QStringLiteral("mousemove"), QString::number(grip.x() + expected.x() - start.x()),
              QString::number(grip.y() + expected.y() - start.y())});
        // The mouse is still down: both windows are there before the button is released.
        EXPECT_TRUE(ui_test::WaitFor([&] { return Position(controls_) == expected; }, 5s))
            << Position(controls_).x() << "," << Position(controls_).y();
        EXPECT_EQ(Position(artwork_), expected);
    }
    Tool(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")});
    EXPECT_EQ(Position(artwork_), expected);
    EXPECT_EQ(Position(controls_), expected);
}

TEST_F(DesktopTest, BothWindowsMinimiseAndComeBackTogether) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const auto viewable = [](const QString& window) {
        return Tool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window})
            .contains(QStringLiteral("IsViewable"));
    };
    ASSERT_TRUE(viewable(artwork_) && viewable(controls_));
    Tool(QStringLiteral("xdotool"),
         {QStringLiteral("windowminimize"), QStringLiteral("--sync"), artwork_});
    EXPECT_TRUE(ui_test::WaitFor([&] { return !viewable(artwork_) && !viewable(controls_); }, 5s));
    Tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), artwork_});
    EXPECT_TRUE(ui_test::WaitFor([&] { return viewable(artwork_) && viewable(controls_); }, 5s));
    EXPECT_TRUE(ui_test::WaitFor([&] { return Position(controls_) == Position(artwork_); }, 5s));
    // The controls window came back owned, without an entry of its own.
    EXPECT_TRUE(Property(controls_, "_NET_WM_STATE").contains("_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_EQ(WindowIds(Property(controls_, "WM_TRANSIENT_FOR")), std::vector<QString>{artwork_});
}

TEST_F(DesktopTest, TheNewsPageIsAWindowOwnedByTheControlsThatFollowsThem) {
    testing_support::FaultServer news([](const testing_support::FaultRequest&) {
        testing_support::FaultReply reply;
        reply.body = "<html><body style='background:#2a4'>news</body></html>";
        reply.headers["Content-Type"] = "text/html";
        return reply;
    });
    ASSERT_NO_FATAL_FAILURE(StartProgram(news.baseAddress().chopped(1)));
    QString page;
    ASSERT_TRUE(ui_test::WaitFor([&] { return !(page = NewsPageWindow()).isEmpty(); }, 30s));
    EXPECT_TRUE(Property(page, "_NET_WM_STATE").contains("_NET_WM_STATE_SKIP_TASKBAR"));
    const auto overTheNewsArea = [&] {
        return Position(page) == Position(controls_) + QPoint(20, 150);
    };
    EXPECT_TRUE(ui_test::WaitFor(overTheNewsArea, 5s));
    const std::vector<QString> stacking = RootList("_NET_CLIENT_LIST_STACKING");
    EXPECT_GT(std::find(stacking.begin(), stacking.end(), page),
              std::find(stacking.begin(), stacking.end(), controls_));

    // A drag by the status line takes the page along.
    const QPoint grip = Position(artwork_) + QPoint(300, 120);
    Tool(QStringLiteral("xdotool"),
         {QStringLiteral("mousemove"), QString::number(grip.x()), QString::number(grip.y()),
          QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
          QString::number(grip.x() + 40), QString::number(grip.y() + 30), QStringLiteral("mouseup"),
          QStringLiteral("1")});
    EXPECT_TRUE(ui_test::WaitFor(
        [&] { return Position(artwork_) != grip - QPoint(300, 120) && overTheNewsArea(); }, 5s));
}

TEST_F(DesktopTest, WithoutACompositorTheCornersShowTheDesktop) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    EXPECT_TRUE(ui_test::WaitFor([this] { return CornersShowDesktop(); }, 5s));
    EXPECT_TRUE(Shaped(artwork_));
    // For a person to look at: the window's edge over the desktop.
    GrabScreen(QRect(Position(artwork_) - QPoint(20, 20), QSize(1104, 766)))
        .save(QStringLiteral(BRELMAR_BINARY_DIR "/tests/ui/desktop_without_compositor.png"));

    // A compositor starts: per-pixel alpha, no shape; the corners still show the desktop.
    compositor_ = std::make_unique<Helper>(QStringLiteral("xcompmgr"), QStringList{});
    EXPECT_TRUE(ui_test::WaitFor([this] { return !Shaped(artwork_); }, 10s));
    EXPECT_TRUE(ui_test::WaitFor([this] { return CornersShowDesktop(true); }, 5s));

    // And stops again.
    compositor_.reset();
    EXPECT_TRUE(ui_test::WaitFor([this] { return Shaped(artwork_); }, 10s));
    EXPECT_TRUE(ui_test::WaitFor([this] { return CornersShowDesktop(); }, 5s));
}

using widget_test::ScopedVariable;

TEST_F(DesktopTest, StartAfterAFreshDownloadRunsTheDownloadedGameInTheLauncherFolder) {
    // The game names its working folder, written whole before it is renamed into place.
    WriteFile(client_ + QStringLiteral("/game/client.bin"),
              "#!/bin/sh\npwd > started.part && mv started.part started.txt\n");
#if defined(__SANITIZE_ADDRESS__)
    // Starting the game forks; Mesa's driver then keeps 128 bytes that the leak check, run
    // after the driver was unloaded, can neither name nor suppress. Painting without OpenGL
    // leaves the start as it is.
    const ScopedVariable noOpenGl("QT_XCB_GL_INTEGRATION", "none");
#endif
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const QString marker = launcher_ + QStringLiteral("/started.txt");
    // Start is disabled until the run has brought the empty folder up to date: click until the
    // game has run.
    EXPECT_TRUE(ui_test::WaitFor(
        [&] {
            ClickControl("StartBtn");
            return ui_test::WaitFor([&] { return QFile::exists(marker); }, 1s);
        },
        60s))
        << program_.readAll().toStdString();
    EXPECT_EQ(ReadFile(marker), QFileInfo(launcher_).canonicalFilePath().toUtf8() + "\n");
    EXPECT_TRUE(EndsWithin(15s)) << "the launcher is still running";
    EXPECT_EQ(program_.exitCode(), 0) << program_.readAll().toStdString();
}

TEST_F(DesktopTest, ALanguageChosenBeforeTheFirstDownloadIsKept) {
    // Nothing is served until the choice is on disk: the game folder does not exist yet.
    auto release = std::make_shared<std::atomic<bool>>(false);
    ASSERT_NO_FATAL_FAILURE(StartProgram(
        QString(), [release](const testing_support::FaultRequest&, testing_support::FaultReply&) {
            for (int waited = 0; !release->load() && waited < 600; ++waited) {
                std::this_thread::sleep_for(50ms);
            }
        }));
    const QString langFile = launcher_ + QStringLiteral("/game/ULang.dat");
    ASSERT_FALSE(QFileInfo::exists(launcher_ + QStringLiteral("/game")));
    EXPECT_TRUE(ui_test::WaitFor(
        [&] {
            ClickControl("SwitchBtn_PT");
            return ui_test::WaitFor([&] { return ReadFile(langFile) == "100\r\n"; }, 1s);
        },
        20s))
        << program_.readAll().toStdString();
    release->store(true);
    EXPECT_TRUE(ui_test::WaitFor(
        [&] { return QFile::exists(launcher_ + QStringLiteral("/game/client.bin")); }, 60s));
    EXPECT_EQ(ReadFile(langFile), "100\r\n");

    // The run did not replace the choice, nor did closing the launcher.
    Tool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                     controls_, QStringLiteral("key"), QStringLiteral("alt+F4")});
    ASSERT_TRUE(EndsWithin(15s));
    EXPECT_EQ(program_.exitCode(), 0) << program_.readAll().toStdString();
    EXPECT_EQ(ReadFile(langFile), "100\r\n");
}

TEST_F(DesktopTest, ANewsLinkOpensInTheUsersBrowserAndOnlyForTheWeb) {
    testing_support::FaultServer news([](const testing_support::FaultRequest&) {
        testing_support::FaultReply reply;
        // Two links that fill the page: a local file above, the site below.
        reply.body =
            "<html><body style='margin:0'>"
            "<a href='file:///etc/hostname' style='display:block;height:50vh'>file</a>"
            "<a href='http://news.example/post?id=7' "
            "style='display:block;height:50vh'>site</a></body></html>";
        reply.headers["Content-Type"] = "text/html";
        return reply;
    });
    // The user's browser opener: the first xdg-open on the PATH, recording what it is given.
    const QString tools = root_.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(tools));
    WriteFile(tools + QStringLiteral("/xdg-open"),
              "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$HOME/opened\"\n");
    QFile::setPermissions(tools + QStringLiteral("/xdg-open"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const ScopedVariable path("PATH", (tools + QLatin1Char(':')).toUtf8() + qgetenv("PATH"));
    ASSERT_NO_FATAL_FAILURE(StartProgram(news.baseAddress().chopped(1)));
    QString page;
    ASSERT_TRUE(ui_test::WaitFor([&] { return !(page = NewsPageWindow()).isEmpty(); }, 30s));
    const QString opened = root_.filePath(QStringLiteral("opened"));
    const QPoint corner = Position(page);
    const int height = ui::LayoutControl(QStringLiteral("Panel1")).bounds.height();
    // The page may still be loading when it is first clicked: click until the site is opened.
    EXPECT_TRUE(ui_test::WaitFor(
        [&] {
            ClickAt(corner + QPoint(100, height / 4));
            ClickAt(corner + QPoint(100, height * 3 / 4));
            return ui_test::WaitFor([&] { return QFile::exists(opened); }, 1s);
        },
        30s))
        << program_.readAll().toStdString();
    // Only the site reached the opener, however often it was clicked; the file never did.
    const QStringList lines =
        QString::fromUtf8(ReadFile(opened)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& line : lines) {
        EXPECT_EQ(line, QStringLiteral("http://news.example/post?id=7"));
    }
    // The panel stayed a news page of the launcher's.
    EXPECT_EQ(NewsPageWindow(), page);
}

}  // namespace
