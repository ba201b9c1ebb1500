// Links per language, the default handler getting the address as one argument, and the desktop
// entry in a temporary home: its content, where it goes, when there is none, and that a
// desktop actually starts the launcher through it whatever its path holds.

#include "ui/desktop_entry.h"
#include "extras_app.h"
#include "support/folder_snapshot.h"
#include "support/qt_printers.h"
#include "ui/links.h"
#include "ui/preview.h"
#include "ui/taskbar_dbus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

using namespace std::chrono_literals;
using extras_test::ScopedVariable;
using ui::Link;

// Checks the link table directly, then runs link opening and desktop entry writing against a
// temporary home whose environment variables steer where files go and which program opens an
// address. The fixture builds that home before each test, and the tests then read back what was
// written or what a small shell script recorded about its own start. Programs started this way run
// on their own, so their record files are waited for, while entries and icons are read as soon as
// the writing call returns.
const config::LinkAddresses Links{"https://site.test/", "https://video.test/channel/abc",
                                  "https://social.test/page", "https://chat.test/invite"};

TEST(LinkAddress, TableByLanguage) {
    struct Row {
        const char* name;
        Link link;
        std::int32_t langId;
        const char* address;  // nullptr: "No link for this lang!"
    };
    // The website takes a folder per language: 0 gives en/, 100 gives pt/, 200 gives es/, and 300
    // or -100 has no link. Password recovery accepts the same three ids but gives one address for
    // them, so 1 is refused. The other links ignore the id.
    static const Row rows[] = {
        {"website en", Link::Website, 0, "https://site.test/en/"},
        {"website pt", Link::Website, 100, "https://site.test/pt/"},
        {"website es", Link::Website, 200, "https://site.test/es/"},
        {"website other", Link::Website, 300, nullptr},
        {"website negative", Link::Website, -100, nullptr},
        {"recovery en", Link::PasswordRecovery, 0, "https://chat.test/invite"},
        {"recovery pt", Link::PasswordRecovery, 100, "https://chat.test/invite"},
        {"recovery es", Link::PasswordRecovery, 200, "https://chat.test/invite"},
        {"recovery other", Link::PasswordRecovery, 1, nullptr},
        {"youtube any", Link::YouTube, 300, "https://video.test/channel/abc"},
        {"facebook any", Link::Facebook, 12345, "https://social.test/page"},
        {"discord es", Link::Discord, 200, "https://chat.test/invite"},
        {"discord any", Link::Discord, 7, "https://chat.test/invite"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.address == nullptr) {
            try {
                ui::LinkAddress(row.link, row.langId, Links);
                // Reached only when nothing was thrown; without it a missing exception would pass
                // unnoticed.
                ADD_FAILURE() << "no exception";
            } catch (const ui::LinkError& error) {
                EXPECT_EQ(error.message(), "No link for this lang!");
            }
        } else {
            EXPECT_EQ(ui::LinkAddress(row.link, row.langId, Links), row.address);
        }
    }
}

// A home folder of its own with a desktop folder, a fake default handler first on PATH that
// records its arguments, and the user-dirs configuration of that home.
class HomeTest : public ::testing::Test {
protected:
    // The variables are set here and not in a constructor list because their values need the
    // temporary path. The home's bin folder goes first on PATH so that a fake xdg-open is found
    // before an installed one. XDG_DATA_HOME lies under the home too, so application entries and
    // icons stay inside it.
    void SetUp() override {
        extras_test::EnsureApplication();
        ASSERT_TRUE(home_.isValid());
        homeFolder_ = home_.path();
        QDir(homeFolder_).mkpath("Desktop");
        QDir(homeFolder_).mkpath(".config");
        QDir(homeFolder_).mkpath("bin");
        env_.emplace("HOME", homeFolder_.toUtf8());
        config_.emplace("XDG_CONFIG_HOME", (homeFolder_ + "/.config").toUtf8());
        path_.emplace("PATH", (homeFolder_ + "/bin:" + qEnvironmentVariable("PATH")).toUtf8());
        data_.emplace("XDG_DATA_HOME", (homeFolder_ + "/.local/share").toUtf8());
    }

    // The script writes the argument count, then each argument on its own line. It writes to
    // opened.tmp and renames it, so a reader that waits only for the file "opened" to exist finds
    // it complete.
    void InstallRecordingHandler() {
        const QString script = homeFolder_ + "/bin/xdg-open";
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$HOME/opened.tmp\"\n"
            "mv \"$HOME/opened.tmp\" \"$HOME/opened\"\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Gives the recorded lines, count first, or nullopt when no handler has reported within 10
    // seconds. Skipping empty parts drops the piece after the last newline; it would also drop an
    // empty argument, which the count would still show.
    std::optional<QStringList> Opened() {
        QFile file(homeFolder_ + "/opened");
        if (!ui::WaitUntil([&] { return file.exists(); }, 10s) || !file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QString Entry(const QString& name) const {
        return homeFolder_ + "/Desktop/" + name + ".desktop";
    }
    // A file that is missing or can't be opened reads as empty, so callers can poll with it before
    // the file exists.
    static QByteArray Read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString homeFolder_;

private:
    // Declared before the variables, so it is destroyed after them: the folder outlives the
    // settings that point to it.
    QTemporaryDir home_;
    std::optional<ScopedVariable> env_, config_, path_, data_;
};

TEST_F(HomeTest, OpenLinkHandsTheAddressToTheDefaultHandlerAsOneArgument) {
    InstallRecordingHandler();
    config::LinkAddresses links = Links;
    links.website = "https://site.test/a b;$(touch pwned)`id`/";
    ui::OpenLink(Link::Website, 100, links);
    // The leading "1" shows that the space and the semicolon did not split the address, and the
    // text shows that $(...) and the backticks arrived unexpanded. Language 100 added pt/ at the
    // end.
    EXPECT_EQ(Opened(), QStringList({"1", "https://site.test/a b;$(touch pwned)`id`/pt/"}));
    EXPECT_FALSE(QFile::exists(homeFolder_ + "/pwned"));
}

TEST_F(HomeTest, OpenLinkWithoutALinkForTheLanguageOpensNothing) {
    InstallRecordingHandler();
    EXPECT_THROW(ui::OpenLink(Link::PasswordRecovery, 300, Links), ui::LinkError);
    ui::OpenLink(Link::Discord, 300, Links);  // the next open is the only one recorded
    EXPECT_EQ(Opened(), QStringList({"1", "https://chat.test/invite"}));
}

TEST_F(HomeTest, DesktopEntryContent) {
    ui::WriteDesktopEntry("/opt/Brelmar Game/brelmar-launcher", "Brelmar", "/opt/Brelmar Game/",
                          "Play Brelmar");
    const QString path = Entry("Brelmar");
    // Exec is a command line, so its path is quoted to keep the space from splitting it. Path is a
    // plain value and keeps the space bare.
    EXPECT_EQ(Read(path),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=Brelmar\n"
              "Comment=Play Brelmar\n"
              "Exec=\"/opt/Brelmar Game/brelmar-launcher\"\n"
              "Path=/opt/Brelmar Game/\n"
              "Icon=brelmar-launcher\n"
              "StartupWMClass=Brelmar\n"
              "Terminal=false\n");
    EXPECT_TRUE(QFileInfo(path).isExecutable()) << "desktops start only executable entries";
}

TEST_F(HomeTest, DesktopEntryEscapesEveryValue) {
    // Exec is escaped twice: first for the quoted argument, then as a string value. So a quote
    // becomes \" and then \\", and one backslash becomes two and then four. A percent sign is
    // doubled because % starts a field code, while the semicolon and the space stay as they are.
    // The other values get the string step only: a leading space turns into \s, and a newline, tab
    // or carriage return into \n, \t or \r.
    const QString text =
        ui::DesktopEntryText("/g/a\"b$c`d\\e%f;g h", " Name\\x\ny", "/w\\d\t/", "Play\rit");
    EXPECT_EQ(text,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=\\sName\\\\x\\ny\n"
              "Comment=Play\\rit\n"
              "Exec=\"/g/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f;g h\"\n"
              "Path=/w\\\\d\\t/\n"
              "Icon=brelmar-launcher\n"
              "StartupWMClass=Brelmar\n"
              "Terminal=false\n");
}

// A desktop (GLib's launcher here) runs exactly the launcher through the entry, however its
// path is spelt, and nothing else.
TEST_F(HomeTest, DesktopStartsTheLauncherAtAnAwkwardPath) {
    const QString gio = QStandardPaths::findExecutable("gio");
    if (gio.isEmpty()) {
        GTEST_SKIP() << "no gio to launch desktop entries";
    }
    // GLib looks for the program before it expands "%%", so "%" stays out of this path.
    const QString folder = homeFolder_ + "/we ird \"q\" $HOME `touch pwned` a\\b;c 'x' |&<>*?#()~";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString target = folder + "/launcher";
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Records the argument count, the path the script was started by and its working folder,
        // which the entry sets through Exec and Path.
        file.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$0\" \"$PWD\" > \"$HOME/started\"\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ui::WriteDesktopEntry(target, "Brelmar", folder + "/", "Play Brelmar");
    QProcess launch;
    launch.start(gio, {"launch", Entry("Brelmar")});
    ASSERT_TRUE(launch.waitForFinished(20000));
    ASSERT_EQ(launch.exitCode(), 0) << launch.readAllStandardError().toStdString();
    // The shell creates the file before printf writes into it: wait for all three lines.
    ASSERT_TRUE(
        ui::WaitUntil([&] { return Read(homeFolder_ + "/started").count('\n') >= 3; }, 10s));
    // "0" means the path was not split into extra arguments. The working folder comes back without
    // the trailing slash that was given to the entry.
    EXPECT_EQ(QString::fromUtf8(Read(homeFolder_ + "/started")).split('\n', Qt::SkipEmptyParts),
              QStringList({"0", target, folder}));
    EXPECT_FALSE(QFile::exists(homeFolder_ + "/pwned"));
}

TEST_F(HomeTest, DesktopFolderFromUserDirs) {
    QDir(homeFolder_).mkpath("Schreibtisch");
    QFile dirs(homeFolder_ + "/.config/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    dirs.close();
    ui::WriteDesktopEntry("/opt/b/launcher", "Brelmar", "/opt/b/", "Play Brelmar");
    EXPECT_TRUE(QFile::exists(homeFolder_ + "/Schreibtisch/Brelmar.desktop"));
    // SetUp has made a Desktop folder as well, so this shows that the configured folder replaces
    // the usual one and is not used in addition to it.
    EXPECT_FALSE(QFile::exists(Entry("Brelmar")));
}

TEST_F(HomeTest, ShortcutRewrittenAtEachStartAndFollowsTheLauncher) {
    config::Settings settings;
    settings.shortcutName = "Brelmar";
    ui::CreateLauncherShortcut(settings, "/old/place/brelmar-launcher");
    ui::CreateLauncherShortcut(settings, "/new place/brelmar-launcher");
    EXPECT_EQ(Read(Entry("Brelmar")), ui::DesktopEntryText("/new place/brelmar-launcher", "Brelmar",
                                                           "/new place/", "Play Brelmar")
                                          .toUtf8());
    // Hidden files are listed too, so a leftover with a dotted name would show up.
    EXPECT_EQ(QDir(homeFolder_ + "/Desktop").entryList(QDir::Files | QDir::Hidden),
              QStringList({"Brelmar.desktop"}))
        << "no temporary file is left behind";
}

TEST_F(HomeTest, ApplicationsEntryAndIconBesideTheShortcut) {
    const QString data = homeFolder_ + "/data";
    const extras_test::ScopedVariable dataHome("XDG_DATA_HOME", data.toUtf8());
    config::Settings settings;
    settings.shortcutName = "Brelmar";
    ui::CreateLauncherShortcut(settings, "/opt/b/brelmar-launcher");
    // The id the taskbar progress names, with the desktop shortcut's content.
    EXPECT_EQ(Read(data + "/applications/brelmar-launcher.desktop"), Read(Entry("Brelmar")));
    EXPECT_EQ(QString("application://") + ui::LauncherDesktopId,
              "application://brelmar-launcher.desktop");

    QImage artwork(1064, 726, QImage::Format_ARGB32);
    artwork.fill(qRgba(10, 200, 30, 255));
    ui::WriteLauncherIcon(settings, artwork);
    EXPECT_EQ(ui::LauncherIconPath(), data + "/icons/hicolor/256x256/apps/brelmar-launcher.png");
    const QImage icon(ui::LauncherIconPath());
    ASSERT_EQ(icon.size(), QSize(256, 256));
    EXPECT_EQ(icon.pixel(128, 128), qRgba(10, 200, 30, 255));  // the artwork, scaled
    // Scaled to 256 wide with its proportions kept, 1064 x 726 becomes about 175 high. Centred,
    // that leaves some 40 rows free above and below, so row 5 is empty and row 128 lies in the
    // artwork.
    EXPECT_EQ(qAlpha(icon.pixel(128, 5)), 0);                  // above it, transparent

    // Without a shortcut, neither.
    QDir(data).removeRecursively();
    settings.noShortcut = true;
    ui::CreateLauncherShortcut(settings, "/opt/b/brelmar-launcher");
    ui::WriteLauncherIcon(settings, artwork);
    // The folder was removed just before, so even one file written by either call would have
    // brought it back.
    EXPECT_FALSE(QFileInfo::exists(data));
}

TEST_F(HomeTest, NoEntryCases) {
    struct Row {
        const char* name;
        const char* shortcutName;
        bool noShortcut;
        bool desktopMissing;
    };
    // The folder has to exist beforehand, or an escaping name would fail for want of a folder and
    // the row would prove nothing.
    QDir(homeFolder_).mkpath(".config/autostart");  // where an escaping name would land
    static const Row rows[] = {
        {"empty name", "", false, false},
        {"empty name with the switch", "", true, false},
        {"switch set", "Brelmar", true, false},
        {"name with a slash", "../.config/autostart/evil", false, false},
        {"name with a backslash", "..\\.config\\autostart\\evil", false, false},
        {"dot dot", "..", false, false},
        {"dot", ".", false, false},
        {"no desktop folder", "Brelmar", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The removal is not undone, so this row has to stay last; rows after it would find no
        // desktop folder and pass for the wrong reason.
        if (row.desktopMissing) {
            QDir(homeFolder_ + "/Desktop").removeRecursively();
        }
        // Taken after the removal, so that only what CreateLauncherShortcut does can differ. It
        // covers the whole home, so a stray applications entry under .local/share counts as well
        // as one on the desktop.
        const testing_support::FolderSnapshot before = testing_support::Snapshot(homeFolder_);
        config::Settings settings;
        settings.shortcutName = row.shortcutName;
        settings.noShortcut = row.noShortcut;
        ui::CreateLauncherShortcut(settings, "/opt/b/brelmar-launcher");
        const testing_support::FolderSnapshot after = testing_support::Snapshot(homeFolder_);
        EXPECT_EQ(before, after) << testing_support::Describe(before, after).toStdString();
    }
}

}  // namespace
