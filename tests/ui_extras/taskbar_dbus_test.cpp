// The launcher-entry signal as a dock sees it, on a private session bus of its own
// (dbus-daemon), and silence without a bus.

#include "ui/taskbar_dbus.h"
#include "extras_app.h"
#include "support/qt_printers.h"
#include "ui/preview.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;
using engine::TaskbarState;

// What a dock keeps of one Update signal.
struct Update {
    QString app;
    bool visible;
    double progress;
    bool urgent;
};

// The daemon's signal reaches this object through the string-based SLOT connection, which needs
// Q_OBJECT and the moc file included at the end.
class UpdateListener : public QObject {
    Q_OBJECT

public:
    std::vector<Update> updates;
    // Path and signature are those of the latest signal only, while updates keeps one entry for
    // each well-formed one.
    QString path;
    QString signature;

public Q_SLOTS:
    void OnUpdate(const QDBusMessage& message) {
        path = message.path();
        signature = message.signature();
        const QList<QVariant> args = message.arguments();
        // A signal of another shape adds no update, so it shows as a wrong count in the test, but
        // its path and signature are already noted.
        if (args.size() != 2) {
            return;
        }
        // The map arrives as a QDBusArgument inside the variant and has to be unpacked by
        // qdbus_cast. A key missing from it reads as false or 0.0.
        const QVariantMap properties = qdbus_cast<QVariantMap>(args[1]);
        updates.push_back({args[0].toString(), properties.value("progress-visible").toBool(),
                           properties.value("progress").toDouble(),
                           properties.value("urgent").toBool()});
    }
};

class TaskbarDbusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        extras_test::EnsureApplication();
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) {
            // The address stays empty, which makes SetUp skip each test instead of failing it.
            return;
        }
        daemon_ = new QProcess;
        // With --nofork the daemon remains this QProcess's own child, so terminate() reaches it.
        // It prints its address on standard output, descriptor 1, where readLine picks it up.
        daemon_->start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (daemon_->waitForStarted(10000) && daemon_->waitForReadyRead(10000)) {
            address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
        }
    }
    static void TearDownTestSuite() {
        // Qt keeps a named connection open until it is disconnected by name, so both outlast the
        // single tests and are dropped here, before the daemon ends.
        QDBusConnection::disconnectFromBus("extras-sender");
        QDBusConnection::disconnectFromBus("extras-listener");
        if (daemon_ != nullptr) {
            daemon_->terminate();
            daemon_->waitForFinished(5000);
            delete daemon_;
        }
    }

    void SetUp() override {
        if (address_.isEmpty()) {
            GTEST_SKIP() << "no private session bus (dbus-daemon)";
        }
        // Sender and listener are separate connections, so a signal really passes through the bus.
        // From the second test on, the same names give back the connections already open.
        sender_ = QDBusConnection::connectToBus(address_, "extras-sender");
        listener_ = QDBusConnection::connectToBus(address_, "extras-listener");
        ASSERT_TRUE(sender_.isConnected());
        ASSERT_TRUE(listener_.isConnected());
        // The empty service and path match any sender and any object, so the test can check the
        // path itself afterwards.
        ASSERT_TRUE(listener_.connect(QString(), QString(), "com.canonical.Unity.LauncherEntry",
                                      "Update", &heard_, SLOT(OnUpdate(QDBusMessage))));
    }

    // Waits until `count` updates have arrived, then a moment longer for any extra one.
    void Receive(std::size_t count) {
        // A timeout isn't reported here; the caller's check of the update count reveals it.
        ui::WaitUntil([&] { return heard_.updates.size() >= count; }, 10s);
        ui::WaitUntil([] { return false; }, 200ms);
    }

    static QProcess* daemon_;
    static QString address_;
    // QDBusConnection has no default constructor; an empty name gives an unconnected one until
    // SetUp assigns the real connection.
    QDBusConnection sender_{QString()};
    QDBusConnection listener_{QString()};
    UpdateListener heard_;
};

QProcess* TaskbarDbusTest::daemon_ = nullptr;
QString TaskbarDbusTest::address_;

TEST_F(TaskbarDbusTest, SignalFollowsStatesAndTotalBar) {
    ui::TaskbarDbus taskbar(ui::LauncherDesktopId, sender_);
    taskbar.SetProgressState(TaskbarState::NoProgress);  // a run starts
    taskbar.SetProgressState(TaskbarState::Normal);      // the fetch step starts
    taskbar.SetProgressValue(50, 200);                   // the total bar moves
    taskbar.SetProgressValue(50, 200);                   // the same again: nothing new
    taskbar.SetProgressValue(500, 200);                  // beyond the maximum: full
    taskbar.SetProgressValue(7, 0);                      // an empty bar
    taskbar.SetProgressState(TaskbarState::Error);
    taskbar.SetProgressState(TaskbarState::NoProgress);
    // Eight calls make seven signals, because the repeated 50 of 200 sends nothing.
    Receive(7);

    struct Row {
        const char* name;
        bool visible;
        double progress;
        bool urgent;
    };
    // The rows follow the calls: 50 / 200 is 0.25, 500 of 200 is held at 1.0, and a maximum of 0
    // gives 0.0 without dividing. The error keeps the bar visible and sets urgent, which the final
    // NoProgress clears again.
    static const Row rows[] = {
        {"no progress", false, 0.0, false},  {"normal", true, 0.0, false},
        {"a quarter", true, 0.25, false},    {"clamped", true, 1.0, false},
        {"empty bar", true, 0.0, false},     {"error", true, 0.0, true},
        {"hidden again", false, 0.0, false},
    };
    // An assertion, since the loop indexes updates by row and would read past the end if signals
    // were missing.
    ASSERT_EQ(heard_.updates.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const Update& update = heard_.updates[i];
        EXPECT_EQ(update.app, "application://brelmar-launcher.desktop");
        EXPECT_EQ(update.visible, rows[i].visible);
        EXPECT_DOUBLE_EQ(update.progress, rows[i].progress);
        EXPECT_EQ(update.urgent, rows[i].urgent);
    }
    // A string followed by a map from strings to variants.
    EXPECT_EQ(heard_.signature, "sa{sv}");
    EXPECT_EQ(heard_.path, ui::TaskbarDbus::ObjectPath());
}

TEST_F(TaskbarDbusTest, ValueWithoutAStateShowsTheProgress) {
    ui::TaskbarDbus taskbar("other.desktop", sender_);
    // No state was set before, yet the value alone makes the progress visible. One third is sent
    // with three decimals, and the comparison is tight enough that an unshortened 1.0 / 3 would
    // fail.
    taskbar.SetProgressValue(1, 3);
    Receive(1);
    ASSERT_EQ(heard_.updates.size(), 1u);
    EXPECT_EQ(heard_.updates[0].app, "application://other.desktop");
    EXPECT_TRUE(heard_.updates[0].visible);
    EXPECT_DOUBLE_EQ(heard_.updates[0].progress, 0.333);
}

// It doesn't use the fixture, so it also runs where dbus-daemon isn't installed.
TEST(TaskbarDbusNoBus, DoesNothingWithoutABus) {
    extras_test::EnsureApplication();
    const QDBusConnection none =
        QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "extras-none");
    ASSERT_FALSE(none.isConnected());
    ui::TaskbarDbus taskbar(ui::LauncherDesktopId, none);
    // There is nothing to receive, so the test passes if these calls return without a crash.
    taskbar.SetProgressState(TaskbarState::Normal);
    taskbar.SetProgressValue(1, 2);
    taskbar.SetProgressState(TaskbarState::NoProgress);
    QDBusConnection::disconnectFromBus("extras-none");
}

}  // namespace

#include "taskbar_dbus_test.moc"
