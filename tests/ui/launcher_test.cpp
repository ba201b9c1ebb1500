// The launcher window on Qt's offscreen platform, against real update servers: the start
// sequence, whole runs, languages, hit testing and the region, the Start and Close buttons.

#include "config/settings.h"
#include "config/window_images.h"
#include "engine/report/printable_text.h"
#include "engine/report/texts.h"
#include "launcher_fixture.h"
#include "support/fault_server.h"
#include "support/php_server.h"
#include "support/qt_printers.h"
#include "ui/composition.h"
#include "ui/errors.h"
#include "ui/languages.h"
#include "ui/news_view.h"

#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

using testing_support::PhpServer;
using ui::ArtworkWindow;
using ui::ControlsWindow;

QString English(int index) {
    // Text ids are a language's base plus the text's index: the tests load Portuguese text 6 as
    // 106.
    return engine::LoadString(engine::LanguageEnglish + index);
}

void Click(QWidget* control) {
    ASSERT_NE(control, nullptr);
    // Clicks the middle, (97, 23) for the 194 x 46 Start button, and then serves the events the
    // click queued.
    QTest::mouseClick(control, Qt::LeftButton, {},
                      QPoint(control->width() / 2, control->height() / 2));
    QCoreApplication::processEvents();
}

// Adds a PHP server to the launcher fixture. Tests that want a failing, slow or altered server
// make their own and call Configure() themselves.
class LauncherWindowTest : public ui_test::LauncherTest {
protected:
    // A published client, served by PHP, with the launcher folder already current.
    void ServeCurrentClient() {
        Publish();
        // The launcher folder gets the very files that were published, so a run finds nothing to
        // fetch.
        CopyClientToLauncher();
        php_ = std::make_unique<PhpServer>(serverFolder_);
        Configure(php_->baseAddress());
    }
    // A member, so that the server still answers while TearDown() destroys the windows; it goes
    // only afterwards, with the fixture.
    std::unique_ptr<PhpServer> php_;
};

TEST_F(LauncherWindowTest, StartSequenceBuildsBothWindowsFromTheDemoResources) {
    ServeCurrentClient();
    StartAndFinish();
    // The artwork window: the artwork's size, premultiplied, no controls.
    QImage artwork = PackImage(config::ArtworkImageId);
    EXPECT_EQ(ArtworkWindow->size(), artwork.size());
    // Compared with the pack image put through the same premultiplying, so the test does not
    // depend on the artwork's content.
    EXPECT_EQ(ArtworkWindow->composition, ui::PremultiplyArtwork(artwork));
    EXPECT_EQ(ArtworkWindow->statusLabel, nullptr);
    // Only direct children are asked for; the controls inside the owned window would be found
    // otherwise.
    EXPECT_EQ(ArtworkWindow->findChildren<QWidget*>(Qt::FindDirectChildrenOnly),
              QList<QWidget*>{ControlsWindow});                    // the owned window alone
    EXPECT_EQ(qAlpha(ArtworkWindow->composition.pixel(0, 0)), 0);  // the rounded corner
    // The controls window lies over it, owned by it, with every control of the layout.
    EXPECT_EQ(ControlsWindow->parentWidget(), ArtworkWindow);
    EXPECT_EQ(ControlsWindow->pos(), ArtworkWindow->pos());
    EXPECT_EQ(ControlsWindow->size(), QSize(1064, 726));
    EXPECT_EQ(ControlsWindow->background->picture(), artwork);
    // x = 1211 lies beyond the window's width of 1064: the bar exists but is out of view.
    EXPECT_EQ(ControlsWindow->fileBar->geometry().topLeft(), QPoint(1211, 8));
    EXPECT_EQ(ControlsWindow->startButton->geometry(), QRect(820, 82, 194, 46));
    EXPECT_EQ(ControlsWindow->startButton->framesCount(), 48u);
    EXPECT_EQ(ControlsWindow->Tag(ControlsWindow->secondLanguageFlag), 100);
    EXPECT_TRUE(ControlsWindow->englishFlag->isHidden());
    EXPECT_FALSE(ControlsWindow->englishFlag->isEnabled());
    EXPECT_TRUE(ControlsWindow->newsPanel->isHidden());
    EXPECT_EQ(ControlsWindow->fileCaption->text(), English(11));
    EXPECT_EQ(ControlsWindow->accountHint->text(), English(19));
    // The labels show the embedded Inter Medium, with the layout's colour.
    const QFontInfo font(ControlsWindow->statusLabel->font());
    EXPECT_TRUE(font.family().startsWith(QStringLiteral("Inter"))) << font.family().toStdString();
    EXPECT_EQ(font.pixelSize(), 12);
    EXPECT_EQ(ControlsWindow->percentage->palette().color(QPalette::WindowText),
              QColor(0xFC, 0xFC, 0xFC));
    // The news view over newsPanel, and no box.
    ASSERT_TRUE(ControlsWindow->newsView);
    EXPECT_EQ(ControlsWindow->newsView->bounds(), QRect(20, 150, 1024, 556));
    EXPECT_EQ(&ControlsWindow->newsView->owner(), ControlsWindow);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(boxes_.requests().empty()) << boxes_.requests().front().text.toStdString();
}

TEST_F(LauncherWindowTest, ARunOfACurrentFolderEndsWithDownloadedAndStartEnabled) {
    ServeCurrentClient();
    StartAndFinish();
    // Text 7 ends a run that found everything current; a run that had to fetch ends with text 6,
    // as the next test shows.
    EXPECT_EQ(ControlsWindow->statusLabel->text(), English(7));
    EXPECT_EQ(ControlsWindow->statusPort.Tag(), 7);
    EXPECT_TRUE(ControlsWindow->downloadedNotice->isVisibleTo(ControlsWindow));
    EXPECT_EQ(ControlsWindow->downloadedNotice->text(), English(20));
    EXPECT_TRUE(ControlsWindow->startButton->isEnabled());
    EXPECT_TRUE(ControlsWindow->fullCheckButton->isEnabled());
    EXPECT_TRUE(boxes_.requests().empty());

    // A full check replaces the worker and disables both buttons until it ends.
    const engine::UpdateWorker* first = ControlsWindow->updateWorker.get();
    Click(ControlsWindow->fullCheckButton);
    // Needed before the wait below: with the old, finished worker still in place RunFinished()
    // would be true at once and prove nothing.
    EXPECT_NE(ControlsWindow->updateWorker.get(), first);
    EXPECT_TRUE(ControlsWindow->updateWorker->settings().fullCheck);
    ASSERT_TRUE(ui_test::WaitFor([this] { return RunFinished(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(ControlsWindow->statusLabel->text(), English(7));
    EXPECT_TRUE(ControlsWindow->startButton->isEnabled());
}

TEST_F(LauncherWindowTest, ARunThatFetchesEndsWithDownloaded) {
    // CopyClientToLauncher() is left out on purpose: the launcher folder holds only the program,
    // so the client has to come from the server.
    Publish();
    php_ = std::make_unique<PhpServer>(serverFolder_);
    Configure(php_->baseAddress());
    StartAndFinish();
    EXPECT_EQ(ControlsWindow->statusLabel->text(), English(6))
        << (boxes_.requests().empty() ? std::string()
                                      : boxes_.requests().front().text.toStdString());
    EXPECT_TRUE(ControlsWindow->downloadedNotice->isVisibleTo(ControlsWindow));
    EXPECT_TRUE(ControlsWindow->startButton->isEnabled());
    EXPECT_EQ(ReadFile(launcher_ + QStringLiteral("/Data/map.dat")), QByteArray(50000, 'm'));
}

TEST_F(LauncherWindowTest, ARunAgainstAFailingServerHidesDownloadedAndDisablesStart) {
    // Nothing listens on a free port, so the connection fails at once and no server object is
    // needed.
    Configure(QStringLiteral("http://127.0.0.1:%1/").arg(testing_support::FreeLoopbackPort()));
    StartAndFinish();
    EXPECT_EQ(ControlsWindow->statusLabel->text(), English(3));
    EXPECT_FALSE(ControlsWindow->downloadedNotice->isVisibleTo(ControlsWindow));
    EXPECT_FALSE(ControlsWindow->startButton->isEnabled());
    EXPECT_TRUE(ControlsWindow->fullCheckButton->isEnabled());  // for another attempt
    ASSERT_EQ(boxes_.requests().size(), 1u);
    EXPECT_EQ(boxes_.requests().front().caption, QStringLiteral("Unable to download..."));
}

// A server's text reaches the window's box printable: escape sequences, controls and a
// right-to-left override as marks, a Windows line end as a line feed; the caption as it was.
TEST_F(LauncherWindowTest, BoxesShowTheServersTextPrintable) {
    // The sign that stands in the shown text for each piece removed from it.
    const QString mark(QChar(engine::ControlMark));
    // Traced for the first row: the title sequence up to \x07 gives one mark and the clear-screen
    // sequence another; "\r\n" becomes "\n"; the backspace and the three-byte override character
    // give one mark each. The second row turns the colour sequence and the bell into a mark each
    // and keeps the backslash; the hint about the path follows on a line of its own.
    const struct Row {
        const char* name;
        QByteArray bulkAnswer;  // the bulk request's whole reply; empty: as published
        QByteArray listPath;    // Data\map.dat's path in the list; empty: as published
        QString text;
    } rows[] = {
        {"bulk answer",
         "\x1b]0;pwned\x07\x1b[2J"
         "forged\r\nline\b\xe2\x80\xae",
         {},
         mark + mark + QStringLiteral("forged\nline") + mark + mark},
        {"list path",
         {},
         "Data\\\x1b[31mred\x07",
         QStringLiteral("Data\\") + mark + QStringLiteral("red") + mark +
             QStringLiteral("\nPath is case-sensitive - try to correct it.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Published anew for each row, before the list is edited.
        Publish();
        if (!row.listPath.isEmpty()) {
            QByteArray list = ReadFile(serverFolder_ + QStringLiteral("/files.xml"));
            // Without this check a changed list format would make the replacement do nothing, and
            // the row would test an unaltered list.
            ASSERT_TRUE(list.contains("path=\"Data\\map.dat\""));
            list.replace("path=\"Data\\map.dat\"", "path=\"" + row.listPath + '"');
            WriteFile(serverFolder_ + QStringLiteral("/files.xml"), list);
        }
        // Lives for one row; the windows are destroyed at the end of the loop body, before the
        // server goes.
        testing_support::FaultServer server(testing_support::PublishedFolderHandler(
            serverFolder_, [&row](const testing_support::FaultRequest& request,
                                  testing_support::FaultReply& reply) {
                // The bulk request is the one sent by POST; the list and other files are answered
                // as published.
                if (request.method == "POST" && !row.bulkAnswer.isEmpty()) {
                    reply.body = row.bulkAnswer;
                }
            }));
        Configure(server.baseAddress());
        // The recorder collects over the whole test, and the count checked below is meant for one
        // row.
        boxes_.clear();
        StartAndFinish();
        ASSERT_EQ(boxes_.requests().size(), 1u);
        EXPECT_EQ(boxes_.requests().front().caption, QStringLiteral("Unable to download..."));
        EXPECT_EQ(boxes_.requests().front().text, row.text);
        EXPECT_EQ(ControlsWindow->statusLabel->text(), English(3));
        // The next pass creates the windows again, which must start from none.
        ui::DestroyLauncherWindows();
    }
}

// What a launcher killed mid-run left in its folder and the game's goes when the next one
// starts, even when its run cannot read a list.
TEST_F(LauncherWindowTest, StartRemovesTheTemporaryFilesOfAKilledRun) {
    // No server answers, so the files cannot have gone as a by-product of a successful update.
    Configure(QStringLiteral("http://127.0.0.1:%1/").arg(testing_support::FreeLoopbackPort()));
    const QStringList left{QStringLiteral(".brelmar-tmp-Kil1ed"),
                           QStringLiteral("game/.brelmar-tmp-Kil1ed")};
    ASSERT_TRUE(QDir().mkpath(launcher_ + QStringLiteral("/game")));
    for (const QString& path : left) {
        // Relative paths: the launcher folder is the current one, and the checks below look there
        // by full path.
        WriteFile(path, "a part of a download");
    }
    // Shares the beginning ".brelmar-" but not "tmp-", so it marks the limit of what the clean-up
    // may take.
    WriteFile(QStringLiteral("game/.brelmar-keep"), "not ours");
    StartAndFinish();
    for (const QString& path : left) {
        EXPECT_FALSE(QFile::exists(launcher_ + QLatin1Char('/') + path)) << path.toStdString();
    }
    EXPECT_TRUE(QFile::exists(launcher_ + QStringLiteral("/game/.brelmar-keep")));
}

// --- Languages ---

struct StoredLanguage {
    // Becomes part of the test's name, so only letters, digits and underscores are allowed.
    const char* name;
    const char* file;  // nullptr: no ULang.dat
    // The language the window must have after its start, which is 0 whenever the stored one cannot
    // be used.
    int langId;
    // Whether the start must show the box about an invalid language id.
    bool invalidBox;
};

// Joins the launcher fixture with a row of the table below, so each row runs with a folder and
// windows of its own.
class StoredLanguageTest : public LauncherWindowTest,
                           public ::testing::WithParamInterface<StoredLanguage> {};

TEST_P(StoredLanguageTest, RestoresTheLanguageAtStart) {
    const StoredLanguage& row = GetParam();
    ServeCurrentClient();
    if (row.file != nullptr) {
        // Written before the windows are made, because the language is restored at their start.
        // The game folder is already there: ServeCurrentClient() copied client.bin into it.
        WriteFile(launcher_ + QStringLiteral("/game/ULang.dat"), row.file);
    }
    StartAndFinish();
    EXPECT_EQ(ControlsWindow->langId, row.langId);
    // The window's list is the language's texts followed by the retry and the resume notice, in
    // this order; a changed order breaks the look-up by line number.
    EXPECT_EQ(ControlsWindow->texts.Lines(),
              engine::LanguageTexts(row.langId)
                  << engine::LoadString(row.langId + engine::RetryNoticeTextId)
                  << engine::LoadString(row.langId + engine::ResumeNoticeTextId));
    EXPECT_EQ(ControlsWindow->statusLabel->text(), engine::LoadString(row.langId + 7));
    // Three picture ids in the order English, Portuguese, Spanish.
    const std::array<std::int32_t, 3> selected = *ui::SwitchPictures(row.langId);
    EXPECT_EQ(ControlsWindow->englishSwitch->upLook().image(), PackImage(selected[0]));
    EXPECT_EQ(ControlsWindow->portugueseSwitch->upLook().image(), PackImage(selected[1]));
    EXPECT_EQ(ControlsWindow->spanishSwitch->upLook().image(), PackImage(selected[2]));
    // The pictures with words on them move with the language id: for 100 the full check uses
    // images 152 to 154 and Start 159 to 161.
    EXPECT_EQ(ControlsWindow->fullCheckButton->disabledLook().image(), PackImage(row.langId + 52));
    EXPECT_EQ(ControlsWindow->fullCheckButton->upLook().image(), PackImage(row.langId + 53));
    EXPECT_EQ(ControlsWindow->fullCheckButton->overLook().image(), PackImage(row.langId + 54));
    EXPECT_EQ(ControlsWindow->startButton->disabledLook().image(), PackImage(row.langId + 59));
    EXPECT_EQ(ControlsWindow->startButton->upLook().image(), PackImage(row.langId + 60));
    EXPECT_EQ(ControlsWindow->startButton->overLook().image(), PackImage(row.langId + 61));
    // Every button has a pressed look: a switch its selected picture, Start and full check
    // their enabled picture darkened.
    EXPECT_EQ(ControlsWindow->englishSwitch->downLook().image(), PackImage(51));
    EXPECT_EQ(ControlsWindow->portugueseSwitch->downLook().image(), PackImage(56));
    EXPECT_EQ(ControlsWindow->spanishSwitch->downLook().image(), PackImage(58));
    for (controls::ImageButton* button :
         {ControlsWindow->startButton, ControlsWindow->fullCheckButton}) {
        SCOPED_TRACE(button->objectName().toStdString());
        // The darkened picture is made from the enabled one, so the size must agree while the
        // pixels differ.
        EXPECT_EQ(button->downLook().image().size(), button->upLook().image().size());
        EXPECT_NE(button->downLook().image(), button->upLook().image());
    }
    if (row.invalidBox) {
        // A number that names no language is reported with the number as the caption, and the
        // window goes on in English.
        ASSERT_EQ(boxes_.requests().size(), 1u);
        EXPECT_EQ(boxes_.requests().front().text, QStringLiteral("Invalid LangId!"));
        EXPECT_EQ(boxes_.requests().front().caption, QStringLiteral("300"));
    } else {
        EXPECT_TRUE(boxes_.requests().empty());
    }
    // Nothing is written until a switch is clicked.
    EXPECT_EQ(ReadFile(launcher_ + QStringLiteral("/game/ULang.dat")),
              row.file ? QByteArray(row.file) : QByteArray());
}

// Exactly one line with a known number counts. Two lines or a word fall back to 0 silently; 300 is
// a number but no language, so it falls back to 0 with a box.
INSTANTIATE_TEST_SUITE_P(Launcher, StoredLanguageTest,
                         ::testing::Values(StoredLanguage{"fresh_folder", nullptr, 0, false},
                                           StoredLanguage{"portuguese", "100\r\n", 100, false},
                                           StoredLanguage{"two_lines", "100\r\n200\r\n", 0, false},
                                           StoredLanguage{"not_a_number", "spanish\r\n", 0, false},
                                           StoredLanguage{"unknown_id", "300\r\n", 0, true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(LauncherWindowTest, SwitchingRendersTheStatusAndSavesTheLanguage) {
    ServeCurrentClient();
    StartAndFinish();
    const QString langFile = launcher_ + QStringLiteral("/game/ULang.dat");

    // A status with a file name keeps the name in the new language.
    ControlsWindow->statusPort.SetTag(-4);
    // The tag -4 goes with text 4 followed by a name. The negative sign is what makes the switch
    // keep the rest of the line: "Data\map.dat" stays and only the words before it change.
    ControlsWindow->statusLabel->setText(English(4) + QStringLiteral("Data\\map.dat"));
    Click(ControlsWindow->spanishSwitch);
    EXPECT_EQ(ControlsWindow->langId, 200);
    EXPECT_EQ(ControlsWindow->statusLabel->text(), QStringLiteral("Descargando Data\\map.dat"));
    EXPECT_EQ(ControlsWindow->mediaCaption->text(), QStringLiteral("Sigue nuestras redes"));
    // The choice is stored at the click, as the id and a Windows line end, the form the start
    // reads back.
    EXPECT_EQ(ReadFile(langFile), QByteArray("200\r\n"));
    EXPECT_EQ(ControlsWindow->spanishSwitch->picture(), PackImage(58));
    // 50 is the English switch's picture when not selected; 51 is the one for selected.
    EXPECT_EQ(ControlsWindow->englishSwitch->picture(), PackImage(50));

    // A status without one becomes the same text of the new language.
    ControlsWindow->statusPort.SetTag(1);
    Click(ControlsWindow->portugueseSwitch);
    // Tag 1 with the Portuguese base 100 gives text 101.
    EXPECT_EQ(ControlsWindow->statusLabel->text(), engine::LoadString(101));
    EXPECT_EQ(ReadFile(langFile), QByteArray("100\r\n"));

    // The selected language again: the file and pictures anew, nothing else.
    QFile::remove(langFile);
    const ui::NewsView* news = ControlsWindow->newsView.get();
    // A text that no language holds: it would vanish if the click rendered the status line again.
    ControlsWindow->statusLabel->setText(QStringLiteral("kept"));
    Click(ControlsWindow->portugueseSwitch);
    EXPECT_EQ(ControlsWindow->newsView.get(), news);
    EXPECT_EQ(ControlsWindow->statusLabel->text(), QStringLiteral("kept"));
    EXPECT_EQ(ReadFile(langFile), QByteArray("100\r\n"));
    EXPECT_TRUE(boxes_.requests().empty());
}

TEST_F(LauncherWindowTest, ALanguageChosenBeforeTheFirstDownloadIsKept) {
    // No game folder yet, and no server: nothing has been downloaded.
    Configure(QStringLiteral("http://127.0.0.1:9/"));
    // The condition the test is about: the click has to make the folder itself before it can store
    // the choice.
    ASSERT_FALSE(QFileInfo::exists(launcher_ + QStringLiteral("/game")));
    StartAndFinish();
    // The run shows its own boxes as it reaches no server, so only boxes added by the click count.
    const qsizetype runBoxes = boxes_.requests().size();
    Click(ControlsWindow->portugueseSwitch);
    EXPECT_EQ(boxes_.requests().size(), runBoxes) << boxes_.requests().back().text.toStdString();
    EXPECT_EQ(ReadFile(launcher_ + QStringLiteral("/game/ULang.dat")), QByteArray("100\r\n"));

    ui::DestroyLauncherWindows();
    // A second pair of windows in the same folder shows that the stored choice is read again.
    StartAndFinish();
    EXPECT_EQ(ControlsWindow->langId, 100);
}

TEST_F(LauncherWindowTest, TheStatusLineTellsOfARetryInTheWindowsLanguage) {
    struct Row {
        const char* name;
        const char* stored;  // ULang.dat
        const char* notice;
    } const rows[] = {
        {"english", "0\r\n", "Retrying in 1 s (1 of 3)"},
        {"portuguese", "100\r\n", "Nova tentativa em 1 s (1 de 3)"},
        {"spanish", "200\r\n", "Reintentando en 1 s (1 de 3)"},
    };
    LargeFile();
    // One publishing serves all rows, since ServeLargeFileCutOnce() does not publish by itself.
    Publish();
    // The client is not copied in this test, so the folder for the language file has to be made
    // here.
    QDir().mkpath(launcher_ + QStringLiteral("/game"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(launcher_ + QStringLiteral("/game/ULang.dat"), row.stored);
        // The row before left a complete copy, which would need no transfer and so no retry. In
        // the first row there is nothing to remove.
        QFile::remove(launcher_ + QStringLiteral("/Data/large.pak"));
        // The large file's first transfer breaks off; the second one completes.
        const std::unique_ptr<testing_support::FaultServer> dropping = ServeLargeFileCutOnce();
        Start();
        const QString notice = QString::fromUtf8(row.notice);
        // Also stops when the run ends, so a notice that never came fails soon instead of using up
        // the timeout. The notice stands for a second, far longer than one polling round.
        EXPECT_TRUE(ui_test::WaitFor([&] {
            return ControlsWindow->statusLabel->text().startsWith(notice) || RunFinished();
        })) << ControlsWindow->statusLabel->text().toStdString();
        // Tells the two ways out of the wait apart: the notice must have come while the run was
        // still going.
        EXPECT_FALSE(RunFinished());
        ASSERT_TRUE(ui_test::WaitFor([this] { return RunFinished(); }));
        QCoreApplication::processEvents();
        // After the wait the status line went back to the file, and the run ended up to date.
        EXPECT_EQ(ControlsWindow->statusLabel->text(), ControlsWindow->texts.Line(6));
        EXPECT_TRUE(ControlsWindow->startButton->isEnabled());
        // Destroyed before `dropping` leaves its scope, so that the window does not outlive its
        // server.
        ui::DestroyLauncherWindows();
    }
}

TEST_F(LauncherWindowTest, SwitchingDuringADownloadKeepsTheFileName) {
    // One large file, served slowly enough to switch while it arrives.
    const QByteArray large = LargeFile();
    const std::unique_ptr<testing_support::FaultServer> slow = ServeSlowly();
    Start();
    const QString english = English(4) + QStringLiteral("Data\\large.pak");
    // Waits for the exact line of this file; a run that ended early leaves the wait too and is
    // caught by the next assertion.
    ASSERT_TRUE(ui_test::WaitFor([&] {
        return ControlsWindow->statusLabel->text() == english || RunFinished();
    })) << ControlsWindow->statusLabel->text().toStdString();
    ASSERT_FALSE(RunFinished()) << "the download ended before the switch";
    EXPECT_EQ(ControlsWindow->statusPort.Tag(), -4);
    Click(ControlsWindow->spanishSwitch);
    EXPECT_EQ(ControlsWindow->statusLabel->text(), QStringLiteral("Descargando Data\\large.pak"));
    // Back and forth while the worker goes on reading the texts: it always finds a whole list.
    for (int i = 0; i < 20 && !RunFinished(); ++i) {
        Click(i % 2 ? ControlsWindow->spanishSwitch : ControlsWindow->englishSwitch);
        // Serves events between the clicks, so the worker's progress and the switches mix.
        QTest::qWait(5);
    }
    Click(ControlsWindow->portugueseSwitch);
    // Longer than the usual 30 s, as the transfer is slow by design.
    ASSERT_TRUE(ui_test::WaitFor([this] { return RunFinished(); }, std::chrono::seconds(120)));
    QCoreApplication::processEvents();
    EXPECT_EQ(ControlsWindow->statusLabel->text(), engine::LoadString(106));
    EXPECT_TRUE(ControlsWindow->startButton->isEnabled());
    // Switching must not disturb the transfer itself, so the whole file is compared byte for byte.
    EXPECT_EQ(ReadFile(launcher_ + QStringLiteral("/Data/large.pak")), large);
}

// --- Hit testing, dragging, region ---

TEST_F(LauncherWindowTest, DragAreasAreTheTaggedLabelsAndBars) {
    ServeCurrentClient();
    StartAndFinish();
    // HitTest() takes screen positions while the rows and the mask use window ones; the origin is
    // added only for the former.
    const QPoint origin = ControlsWindow->pos();
    struct Row {
        const char* name;
        QPoint at;  // window coordinates
        bool drags;
    } const rows[] = {
        {"status label", QPoint(300, 120), true},
        {"total bar", QPoint(300, 104), true},
        {"Downloaded (hidden now, still in the mask)", QPoint(600, 80), true},
        {"Start button", QPoint(900, 100), false},
        {"news area", QPoint(500, 400), false},
        {"language switch", QPoint(60, 40), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Three answers must agree for each point: the hit code, the flag and the mask.
        EXPECT_EQ(ControlsWindow->HitTest(origin + row.at) == ui::HitDragArea, row.drags);
        // HitTest() of the controls window sets this shared flag, so it has to be read after the
        // call above.
        EXPECT_EQ(ui::dragAreaHit, row.drags);
        EXPECT_EQ(ui::HitMaskHit(ControlsWindow->hitMask, row.at), row.drags);
    }
    EXPECT_EQ(ControlsWindow->hitMask.size(), QSize(1064, 726));
    // Every pixel of the artwork window drags, and leaves dragAreaHit alone.
    ui::dragAreaHit = false;
    // The same point is the news area of the controls window, where it does not drag.
    EXPECT_EQ(ArtworkWindow->HitTest(ArtworkWindow->pos() + QPoint(500, 400)), ui::HitDragArea);
    EXPECT_FALSE(ui::dragAreaHit);
    // A disabled window gives no answer of its own.
    ControlsWindow->setEnabled(false);
    // The point is on the status label, which drags while the window is enabled.
    EXPECT_EQ(ControlsWindow->HitTest(origin + QPoint(300, 120)), -1);
    ControlsWindow->setEnabled(true);
}

TEST_F(LauncherWindowTest, DraggingEitherWindowMovesBoth) {
    ServeCurrentClient();
    StartAndFinish();
    const QPoint start = ArtworkWindow->pos();
    // The artwork of the artwork window.
    QWidget* back = ArtworkWindow;
    // From (500, 400) to (540, 430): both windows must move by (40, 30).
    QTest::mousePress(back, Qt::LeftButton, {}, QPoint(500, 400));
    QTest::mouseMove(back, QPoint(540, 430));
    QTest::mouseRelease(back, Qt::LeftButton, {}, QPoint(540, 430));
    // The move may arrive through later events, so the position is waited for.
    ASSERT_TRUE(ui_test::WaitFor([&] { return ArtworkWindow->pos() == start + QPoint(40, 30); }))
        << ArtworkWindow->pos().x() << "," << ArtworkWindow->pos().y();
    ASSERT_TRUE(ui_test::WaitFor([&] { return ControlsWindow->pos() == ArtworkWindow->pos(); }));
    // A tagged label of the controls window.
    QTest::mousePress(ControlsWindow->statusLabel, Qt::LeftButton, {}, QPoint(10, 5));
    // From (10, 5) to (0, -15) is a move by (-10, -20). Added to the (40, 30) of the first drag it
    // leaves both windows at start + (30, 10).
    QTest::mouseMove(ControlsWindow->statusLabel, QPoint(0, -15));
    QTest::mouseRelease(ControlsWindow->statusLabel, Qt::LeftButton, {}, QPoint(0, -15));
    ASSERT_TRUE(ui_test::WaitFor([&] { return ControlsWindow->pos() == start + QPoint(30, 10); }));
    ASSERT_TRUE(ui_test::WaitFor([&] { return ArtworkWindow->pos() == ControlsWindow->pos(); }));
    // A button does not drag.
    const QPoint before = ControlsWindow->pos();
    QTest::mousePress(ControlsWindow->websiteButton, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(ControlsWindow->websiteButton, QPoint(60, 40));
    QTest::mouseRelease(ControlsWindow->websiteButton, Qt::LeftButton, {}, QPoint(200, 200));
    // No change is expected, so there is nothing to wait for; a move still queued is delivered
    // before the positions are compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(ControlsWindow->pos(), before);
    EXPECT_EQ(ArtworkWindow->pos(), before);
}

TEST_F(LauncherWindowTest, TheForegroundRegionIsTheControlsWithButtonHolesCut) {
    ServeCurrentClient();
    StartAndFinish();
    const QRegion region = ControlsWindow->mask();
    EXPECT_TRUE(region.contains(QPoint(500, 400)));   // the news area
    EXPECT_TRUE(region.contains(QPoint(300, 120)));   // statusLabel
    EXPECT_TRUE(region.contains(QPoint(1020, 40)));   // closeButton's middle
    EXPECT_FALSE(region.contains(QPoint(745, 140)));  // between the controls
    EXPECT_FALSE(region.contains(QPoint(5, 5)));      // the window's corner
    // A fully transparent pixel of a button picture is a hole, one that is not stays.
    const QImage close = ControlsWindow->closeButton->picture();
    // A picture without an alpha channel could have no holes, and the loop below would show
    // nothing.
    ASSERT_TRUE(close.hasAlphaChannel());
    // Picture pixels are relative to the button and the region to the window, so this offset is
    // added to each.
    const QPoint at = ControlsWindow->closeButton->pos();
    int holes = 0;
    for (int y = 0; y < close.height(); ++y) {
        for (int x = 0; x < close.width(); ++x) {
            const bool transparent = qAlpha(close.pixel(x, y)) == 0;
            holes += transparent;
            // Opaque white pixels are left out: nothing is asserted about them, neither hole nor
            // solid.
            if (transparent || close.pixel(x, y) != 0xFFFFFFFFu) {
                EXPECT_EQ(region.contains(at + QPoint(x, y)), !transparent) << x << "," << y;
            }
        }
    }
    // Guards against a picture without any transparent pixel, for which the loop would pass
    // without testing a hole.
    EXPECT_GT(holes, 0);
}

TEST_F(LauncherWindowTest, ComposeBackgroundOnlyForTheMainWindowAndBrushesOnce) {
    ServeCurrentClient();
    StartAndFinish();
    try {
        ui::ComposeBackground(*ControlsWindow, config::ArtworkImageId);
        // Reached only when nothing was thrown; the error must come from the window that is not
        // the main one.
        ADD_FAILURE() << "no error";
    } catch (const ui::WindowError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Wrong Form"));
    }
    // Any image of the pack: both windows take it.
    ui::ComposeBackground(*ArtworkWindow, 61);
    EXPECT_EQ(ArtworkWindow->size(), PackImage(61).size());
    EXPECT_EQ(ControlsWindow->background->picture(), PackImage(61));
    EXPECT_THROW(ui::ComposeBackground(*ArtworkWindow, 7), std::exception);  // no such image
    // The failed call must leave the window as the one before it did.
    EXPECT_EQ(ArtworkWindow->size(), PackImage(61).size());
}

TEST_F(LauncherWindowTest, EditControlsShowTheArtworkBehindThemAndBrushesAreMadeOnce) {
    ServeCurrentClient();
    StartAndFinish();
    EXPECT_TRUE(ControlsWindow->editBrushes.empty());  // the layout has no edit control
    // Belongs to the controls window and is destroyed with it. It stands in for a control the
    // layout lacks.
    auto* edit = new QLineEdit(ControlsWindow);
    edit->setGeometry(300, 200, 120, 20);
    ControlsWindow->PrepareEditBrushes();
    ASSERT_EQ(ControlsWindow->editBrushes.size(), 1u);
    const QImage brush = ControlsWindow->editBrushes.at(edit).textureImage();
    // The controls window lies exactly over the artwork, so the edit's own rectangle is also the
    // part of the artwork behind it.
    const QImage behind = PackImage(config::ArtworkImageId).copy(300, 200, 120, 20);
    // QImage calls images of different formats unequal even when the pixels agree, so both are
    // converted first.
    EXPECT_EQ(brush.convertToFormat(QImage::Format_ARGB32),
              behind.convertToFormat(QImage::Format_ARGB32));
    // Preparing is allowed only while the map is empty; a second call throws and, as the last
    // check shows, keeps the one brush.
    try {
        ControlsWindow->PrepareEditBrushes();
        ADD_FAILURE() << "no error";
    } catch (const ui::WindowError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Non-empty brushes!"));
    }
    EXPECT_EQ(ControlsWindow->editBrushes.size(), 1u);
}

// --- Start and Close ---

TEST_F(LauncherWindowTest, StartRunsTheGameInTheLaunchersFolderAndCloses) {
    ServeCurrentClient();
    // A fatal assertion ends only the helper it stands in; this wrapper ends the test too, so a
    // disabled Start button is not clicked.
    ASSERT_NO_FATAL_FAILURE(StartAndFinishReady());
    Click(ControlsWindow->startButton);
    // The window is hidden but not destroyed, so it can still be asked.
    EXPECT_FALSE(ArtworkWindow->isVisible());
    ExpectGameStarted();
}

// Close during a run whose list stalls: the run stops at once, without a box, and the
// application's loop ends with code 0.
TEST_F(LauncherWindowTest, CloseStopsTheRunAndEndsTheLoopWithZero) {
    Publish();
    testing_support::FaultServer stalled(testing_support::PublishedFolderHandler(
        serverFolder_,
        [](const testing_support::FaultRequest&, testing_support::FaultReply& reply) {
            // Applied to every request, so the run cannot get past reading the list.
            reply.cut = testing_support::FaultReply::Cut::Stall;
        }));
    Configure(stalled.baseAddress());
    Start();
    // Brings the run to the point where it reads the list; the next line then makes sure that it
    // is still going.
    ui_test::WaitFor([] { return ControlsWindow->statusLabel->text() == English(8); });
    ASSERT_FALSE(RunFinished());
    const auto clicked = std::chrono::steady_clock::now();
    QEventLoop loop;  // stands for the application's loop, which Close ends
    // Queued, so that the click happens inside exec(); a quit before the loop runs would not end
    // it.
    QTimer::singleShot(0, [] {
        QTest::mouseClick(ControlsWindow->closeButton, Qt::LeftButton, {}, QPoint(20, 20));
    });
    // Keeps a failing Close from hanging the test: after 10 s the loop ends with 99, which the
    // check below refuses. With `loop` as its context the timer goes when the loop does.
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(99); });
    EXPECT_EQ(loop.exec(), 0);
    // The margin is for stopping only; waiting for the stalled answer to time out would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(2));
    EXPECT_EQ(ControlsWindow->updateWorker, nullptr) << "the run has ended and its worker is gone";
    EXPECT_TRUE(boxes_.requests().empty());
}

// The program itself with --screenshot, started from another folder: the file lands where the
// user named it, and shows the composed window with the news page drawn over newsPanel.
TEST_F(LauncherWindowTest, ScreenshotWritesTheLivePreviewWithTheNewsPage) {
    ServeCurrentClient();
    ASSERT_TRUE(QDir().mkpath(serverFolder_ + QStringLiteral("/_webview/en")));
    // The page is one plain colour, so a single pixel is enough to recognise it in the picture.
    WriteFile(serverFolder_ + QStringLiteral("/_webview/en/index.html"),
              "<html><body style=\"margin:0;background:#336699\">news</body></html>");
    // Configure() is not enough here, as it points the news at a closed port. The news comes from
    // the same PHP server, given without the last character of its address.
    ASSERT_EQ(ui_test::RunProgram(QStringLiteral(PACKSMITH),
                                  {"settings", launcherExe_, "--base-address", php_->baseAddress(),
                                   "--game-path", "game/client.bin", "--no-shortcut", "--news-site",
                                   php_->baseAddress().chopped(1)}),
              0);
    QTemporaryDir elsewhere;
    QProcess program;
    // A folder other than the launcher's, so a relative name resolved against the wrong one would
    // leave no picture here.
    program.setWorkingDirectory(elsewhere.path());
    ui_test::StartLauncherProgram(program, launcherExe_,
                                  {QStringLiteral("--screenshot"), QStringLiteral("shot.png")},
                                  root_.path());
    ASSERT_TRUE(program.waitForFinished(60000)) << program.readAll().toStdString();
    EXPECT_EQ(program.exitCode(), 0) << program.readAll().toStdString();

    const QImage shot(elsewhere.filePath(QStringLiteral("shot.png")));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(1064, 726));
    EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 0);                          // the artwork's rounded corner
    // The middle of newsPanel: 20 + 1024 / 2 = 532 and 150 + 556 / 2 = 428.
    EXPECT_EQ(shot.pixelColor(532, 428), QColor(0x33, 0x66, 0x99));  // the page, in newsPanel
}

// The real program finds itself outdated: the new launcher from the list takes its place and
// is started in the launcher's folder, and the old one ends with code 0 without waiting.
TEST(LauncherProgram, ReplacesItselfStartsItsSuccessorAndEnds) {
    QTemporaryDir root;
    const QString source = root.filePath(QStringLiteral("source"));
    const QString served = root.filePath(QStringLiteral("served"));
    const QString folder = root.filePath(QStringLiteral("launcher"));
    const QString launcher = folder + QStringLiteral("/brelmar-launcher");
    ASSERT_TRUE(QDir().mkpath(source) && QDir().mkpath(folder));
    // The script records the folder it was started in, but puts the marker beside itself, so it is
    // found even if that folder is wrong.
    const QByteArray successor =
        "#!/bin/sh\necho \"started in $(pwd)\" > \"$(dirname \"$0\")/marker.txt\"\n";
    {
        // The inner scope closes the file, so its content is on disk before the publisher reads
        // it.
        QFile script(source + QStringLiteral("/brelmar-launcher"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(successor);
    }
    ASSERT_EQ(ui_test::RunProgram(QStringLiteral(PUBLISH),
                                  {"--self", "brelmar-launcher", source, served}),
              0);
    PhpServer php(served);
    // The installed program is the real launcher while the list names the script, so the two
    // differ and the launcher must replace itself.
    ASSERT_TRUE(QFile::copy(QStringLiteral(LAUNCHER), launcher));
    ASSERT_EQ(ui_test::RunProgram(QStringLiteral(PACKSMITH),
                                  {"settings", launcher, "--base-address", php.baseAddress(),
                                   "--game-path", "bin/game", "--no-shortcut"}),
              0);

    QProcess program;
    ui_test::StartLauncherProgram(program, launcher, {}, root.path());
    // Waits for the old launcher alone; the successor is a process of its own and may still be
    // starting.
    ASSERT_TRUE(program.waitForFinished(60000)) << program.readAll().toStdString();
    EXPECT_EQ(program.exitCode(), 0) << program.readAll().toStdString();

    const QString marker = folder + QStringLiteral("/marker.txt");
    // The successor's marker can come after the old launcher has ended, hence the polling.
    ASSERT_TRUE(ui_test::WaitFor([&] { return QFile::exists(marker); }, std::chrono::seconds(10)))
        << "the successor was not started: " << program.readAll().toStdString();
    QFile started(marker);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly));
    // The canonical path is compared because the temporary folder may be reached through a
    // symbolic link, which the shell's answer need not show.
    EXPECT_EQ(started.readAll(),
              "started in " + QFileInfo(folder).canonicalFilePath().toUtf8() + "\n");
    QFile replaced(launcher);
    ASSERT_TRUE(replaced.open(QIODevice::ReadOnly));
    // The file under the launcher's name must now hold the script byte for byte.
    EXPECT_EQ(replaced.readAll(), successor);
    // Hidden files are listed too, so a leftover temporary file with a leading dot would fail the
    // test.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              QStringList({"brelmar-launcher", "marker.txt"}));
}

}  // namespace
