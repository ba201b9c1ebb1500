// The news view against PHP's server on loopback: hidden while the page loads, shown over
// exactly the news area once the whole page (frames included) is there, replaced on a
// language switch, hidden for a page that never loads, and never served from a cache.

#include "ui/news_view.h"
#include "extras_app.h"
#include "support/php_server.h"
#include "support/qt_printers.h"
#include "ui/preview.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>

namespace {

using namespace std::chrono_literals;

// The fixture's Open drives ui::OpenNewsView, and the tests then poll the resulting view with
// ui::WaitUntil until it reaches the state they expect. The PHP server and the folder it serves
// are static and last for the whole suite, while the window, panel, view and address table are new
// for each test. Two pages leave marks in the served folder, hits.log and slow.done, which tell a
// test what the server was asked and when. SetUp removes both marks, so one test's requests can't
// satisfy the next.
constexpr auto LoadTimeout = 30s;

// ASSERT_TRUE leaves only this function, which must therefore return void; a caller carries on
// after a failed open with the failure already recorded. The file is closed, and so flushed, when
// the function returns.
void WriteText(const QString& path, const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text);
}

class NewsViewTest : public ::testing::Test {
protected:
    // The pages are written before the server starts on their folder, so no request can find one
    // missing.
    static void SetUpTestSuite() {
        extras_test::EnsureApplication();
        site_ = new QTemporaryDir;
        const QString root = site_->path();
        // A page that asks to be cached for an hour and logs each request's Cache-Control.
        WriteText(root + "/page.php",
                  "<?php header('Cache-Control: max-age=3600');"
                  " file_put_contents(__DIR__.'/hits.log',"
                  " ($_SERVER['HTTP_CACHE_CONTROL'] ?? '-').\"\\n\", FILE_APPEND); ?>"
                  "<html><body style='margin:0;background:#00ff00'>news</body></html>");
        // A page whose frame arrives late: the top document is there long before the whole.
        WriteText(root + "/framed.html",
                  "<html><body><h1>top</h1><iframe src='slow.php'></iframe></body></html>");
        // The mark is set after the 1.5 second sleep and before the frame's text is sent. While
        // slow.done is missing the page can't be whole, so a view visible at that time was shown
        // too early.
        WriteText(root + "/slow.php",
                  "<?php usleep(1500000); touch(__DIR__.'/slow.done'); ?>frame");
        // Links the user may follow: to a site, to a local file, to a script.
        WriteText(root + "/links.html",
                  "<html><body><a id='site' href='http://news.example/post?id=7'>site</a>"
                  "<a id='file' href='file:///etc/hostname'>file</a>"
                  "<a id='script' href='javascript:void(0)'>script</a></body></html>");
        server_ = new testing_support::PhpServer(root);
    }
    static void TearDownTestSuite() {
        // The server goes first, because deleting the QTemporaryDir removes the folder it serves
        // from.
        delete server_;
        delete site_;
    }

    void SetUp() override {
        // Removing a file that isn't there just returns false, which is the normal case for a test
        // whose forerunner left no mark.
        QFile::remove(site_->path() + "/hits.log");
        QFile::remove(site_->path() + "/slow.done");
        window_ = std::make_unique<QWidget>();
        window_->resize(1064, 726);
        // The window owns the panel as its Qt parent, so panel_ is a plain pointer that dies with
        // window_.
        panel_ = new QWidget(window_.get());
        panel_->setGeometry(ui::NewsArea);
        panel_->hide();
        window_->show();
    }
    void TearDown() override {
        // The view has no Qt parent but refers to the window as its owner, so it must be destroyed
        // before the window.
        browser_.reset();
        window_.reset();
    }

    static QString Address(const char* page) { return server_->baseAddress() + page; }
    static bool SlowFrameDone() { return QFile::exists(site_->path() + "/slow.done"); }
    // One entry per request to page.php, in order. No log yet means no request and gives an empty
    // list; the newline ending the last entry would otherwise add an empty one.
    static QStringList Hits() {
        QFile file(site_->path() + "/hits.log");
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // The call may replace the view in browser_ and may add an entry to addresses_, so a pointer
    // taken from browser_ earlier can dangle afterwards. Tests that follow an old view hold it in
    // a QPointer.
    void Open(std::int32_t langId) {
        ui::OpenNewsView(browser_, *window_, panel_, ui::NewsArea, addresses_, langId);
    }
    // Needs a view in browser_, so call Open first. The result is false when the page isn't
    // complete within LoadTimeout.
    bool WaitComplete() {
        return ui::WaitUntil([this] { return browser_->complete(); }, LoadTimeout);
    }

    static QTemporaryDir* site_;
    static testing_support::PhpServer* server_;
    std::unique_ptr<QWidget> window_;
    QWidget* panel_ = nullptr;
    std::unique_ptr<ui::NewsView> browser_;
    std::map<std::int32_t, QString> addresses_;
};

QTemporaryDir* NewsViewTest::site_ = nullptr;
testing_support::PhpServer* NewsViewTest::server_ = nullptr;

TEST_F(NewsViewTest, HiddenUntilTheWholePageLoadedThenCoversTheNewsArea) {
    addresses_[0] = Address("framed.html");
    Open(0);
    ASSERT_NE(browser_, nullptr);
    // A window of its own, owned by the launcher window.
    EXPECT_EQ(&browser_->owner(), window_.get());
    EXPECT_EQ(browser_->parentWidget(), nullptr);
    EXPECT_TRUE(browser_->isWindow());
    EXPECT_FALSE(browser_->isVisible());

    // Until the late frame has arrived, the view stays hidden.
    bool shownEarly = false;
    // The signal catches a showing that falls between two polls; the poll below catches a view
    // that became visible without the signal.
    QObject::connect(browser_.get(), &ui::NewsView::pageShown,
                     [&] { shownEarly = shownEarly || !SlowFrameDone(); });
    ASSERT_TRUE(ui::WaitUntil(
        [&] {
            // Visibility is judged before the mark is returned, so the last poll counts too.
            shownEarly = shownEarly || (browser_->isVisible() && !SlowFrameDone());
            return SlowFrameDone();
        },
        LoadTimeout));
    EXPECT_FALSE(shownEarly);

    ASSERT_TRUE(WaitComplete());
    EXPECT_TRUE(browser_->isVisible());
    const QRect bounds = browser_->bounds();
    EXPECT_EQ(bounds.topLeft(), QPoint(20, 150));
    // QRect::bottomRight lies one pixel inside the far edge, hence the added point. With the top
    // left at (20, 150), the far edge (1044, 706) makes the area 1024 by 556.
    EXPECT_EQ(bounds.bottomRight() + QPoint(1, 1), QPoint(1044, 706));
    // bounds() is relative to the launcher window, but a top-level widget's geometry is in screen
    // coordinates.
    EXPECT_EQ(browser_->geometry(), QRect(window_->mapToGlobal(bounds.topLeft()), bounds.size()));
    // The panel lies behind every other control; the view follows the window.
    EXPECT_EQ(window_->children().first(), panel_);
    window_->move(window_->pos() + QPoint(30, 20));
    EXPECT_EQ(browser_->pos(), window_->mapToGlobal(bounds.topLeft()));
    // Qt hides children with their parent, but this view has none, so it must follow the window's
    // hiding and showing by other means.
    window_->hide();
    EXPECT_FALSE(browser_->isVisible());
    window_->show();
    EXPECT_TRUE(browser_->isVisible());
}

TEST_F(NewsViewTest, LanguageSwitchWhileLoadingReplacesTheView) {
    addresses_[0] = Address("framed.html");
    addresses_[100] = Address("page.php");
    Open(0);
    // The QPointer turns null once the view is destroyed. It is checked straight after the second
    // Open, so a view still loading has to be gone by the time that call returns.
    QPointer<ui::NewsView> first = browser_.get();
    Open(100);
    EXPECT_TRUE(first.isNull()) << "the loading view is destroyed";
    ASSERT_NE(browser_, nullptr);
    EXPECT_FALSE(browser_->isVisible());
    ASSERT_TRUE(WaitComplete());
    EXPECT_EQ(browser_->url(), QUrl(addresses_[100]));
    EXPECT_TRUE(browser_->isVisible());
    EXPECT_EQ(ui::ShownNewsViews(*window_).size(), 1u);
}

TEST_F(NewsViewTest, ALanguageSwitchKeepsTheShownPageUntilTheNewOneHasLoaded) {
    addresses_[0] = Address("page.php");
    addresses_[100] = Address("framed.html");
    Open(0);
    ASSERT_TRUE(WaitComplete());
    // From the next Open on, browser_ holds the new view and this pointer is the test's way to the
    // old one. Unlike a view that is still loading, a completed one must outlive the switch.
    QPointer<ui::NewsView> first = browser_.get();
    Open(100);
    // While the slow frame loads, the old page is still on screen.
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(browser_->isVisible());
    ASSERT_TRUE(WaitComplete());
    // The old view goes no later than the new page's completion, so the two never remain on screen
    // together; the list of shown views below confirms it.
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(browser_->isVisible());
    EXPECT_EQ(ui::ShownNewsViews(*window_), std::vector<ui::NewsView*>{browser_.get()});
    EXPECT_EQ(browser_->contextMenuPolicy(), Qt::NoContextMenu);
}

TEST_F(NewsViewTest, ALinkInThePageOpensInTheUsersBrowser) {
    QTemporaryDir home;
    QDir(home.path()).mkpath("bin");
    // A script named xdg-open appends each argument it gets as a line to $HOME/opened, so the test
    // can read which addresses were handed over and no real browser starts.
    const QString handler = home.path() + "/bin/xdg-open";
    WriteText(handler, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$HOME/opened\"\n");
    // Without the execute bit the script couldn't be run.
    QFile::setPermissions(handler, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const extras_test::ScopedVariable homeEnv("HOME", home.path().toUtf8());
    // The script's folder comes first in PATH, so it is found before an installed xdg-open; the
    // rest stays because other programs may be looked up there.
    const extras_test::ScopedVariable path(
        "PATH", (home.path() + "/bin:" + qEnvironmentVariable("PATH")).toUtf8());
    // Reads the file afresh on each call; a missing file counts as nothing opened.
    const auto opened = [&] {
        QFile file(home.path() + "/opened");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };

    addresses_[0] = Address("links.html");
    Open(0);
    ASSERT_TRUE(WaitComplete());
    // Neither a local file nor a script reaches the browser; the site does.
    for (const char* link : {"file", "script", "site"}) {
        // The calls are asynchronous and the permitted link is clicked last, so the two links to
        // be refused have had their turn before the site's address is awaited.
        browser_->page()->runJavaScript(
            QStringLiteral("document.getElementById('%1').click()").arg(QLatin1String(link)));
    }
    EXPECT_TRUE(ui::WaitUntil([&] { return !opened().isEmpty(); }, 10s));
    // The condition is never true, so this simply gives a late, unwanted address half a second to
    // arrive. The exact comparison below then fails on any second line.
    ui::WaitUntil([] { return false; }, 500ms);
    EXPECT_EQ(opened(), QStringLiteral("http://news.example/post?id=7\n"));
    // The panel stayed on the news page.
    EXPECT_EQ(browser_->url(), QUrl(addresses_[0]));
    EXPECT_TRUE(ui::OpensInBrowser(QUrl(QStringLiteral("https://x.example/"))));
    EXPECT_FALSE(ui::OpensInBrowser(QUrl(QStringLiteral("ftp://x.example/"))));
    EXPECT_FALSE(ui::OpensInBrowser(QUrl(QStringLiteral("file:///etc/hostname"))));
}

TEST_F(NewsViewTest, UnreachablePageLeavesTheViewHidden) {
    // Nothing is expected to listen on a port just reported free, so the connection fails.
    addresses_[200] =
        QStringLiteral("http://127.0.0.1:%1/").arg(testing_support::FreeLoopbackPort());
    Open(200);
    QSignalSpy finished(browser_.get(), &QWebEngineView::loadFinished);
    // Waiting for loadFinished puts the checks after the failure; a view that is merely still
    // loading would be hidden as well.
    ASSERT_TRUE(ui::WaitUntil([&] { return finished.count() > 0; }, LoadTimeout));
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_FALSE(browser_->isVisible());
    EXPECT_FALSE(browser_->complete());
}

TEST_F(NewsViewTest, LanguageWithoutAddressGainsAnEmptyOneAndStaysHidden) {
    addresses_[0] = Address("page.php");
    // Only language 0 has an address, and its page doesn't stand in for 300: the call adds 300 to
    // the table with an empty string.
    Open(300);
    ASSERT_EQ(addresses_.count(300), 1u);
    EXPECT_TRUE(addresses_[300].isEmpty());
    EXPECT_FALSE(browser_->isVisible());
}

TEST_F(NewsViewTest, EveryViewFetchesThePageAnewAndNeverFromACache) {
    addresses_[0] = Address("page.php");
    Open(0);
    ASSERT_TRUE(WaitComplete());
    Open(0);  // the language applied again: a new view for the same page
    ASSERT_TRUE(WaitComplete());
    // The page allows an hour of caching, so a cached second view would leave one entry here. A
    // request without a Cache-Control header would be logged as a dash.
    EXPECT_EQ(Hits(), QStringList({"no-cache", "no-cache"}));
}

TEST_F(NewsViewTest, PreviewOfTheWindowShowsThePaintedPage) {
    addresses_[0] = Address("page.php");
    Open(0);
    ASSERT_TRUE(WaitComplete());
    // A complete page may not have been drawn yet, and the preview needs its pixels.
    ASSERT_TRUE(ui::WaitUntil([this] { return browser_->Painted(); }, LoadTimeout));
    QImage artwork(1064, 726, QImage::Format_ARGB32);
    artwork.fill(qRgba(10, 20, 30, 255));
    const QImage preview = ui::BuildPreview(*window_, artwork, window_->size());
    // The point (500, 400) is inside the news area, where the page's body is pure green and the
    // artwork is opaque.
    EXPECT_EQ(preview.pixel(500, 400), qRgba(0, 255, 0, 255))
        << std::hex << preview.pixel(500, 400);
    EXPECT_NE(preview.pixel(10, 10), qRgba(0, 255, 0, 255)) << "outside the news area";
}

}  // namespace
