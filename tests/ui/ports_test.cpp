// The window's ports hold the worker's latest values until the next frame: the widgets take
// the last value of each field once, the engine reads its own values back at once, and the end
// of a run shows them all before the window looks.

#include "launcher_fixture.h"
#include "support/qt_printers.h"
#include "ui/qt_ports.h"

#include <QLabel>

#include <functional>

#include <gtest/gtest.h>

namespace {

TEST(UpdateFrame, WidgetsTakeTheLastValueOfEachFieldAtTheNextFrame) {
    ui_test::EnsureApplication();
    QLabel label(QStringLiteral("start"));
    controls::ImageProgressBar bar;
    ui::LabelPort text(&label);
    ui::BarPort progress(&bar);
    text.SetTextFilter([](const QString& value) { return value + QStringLiteral("!"); });

    for (int i = 1; i <= 500; ++i) {
        text.SetText(QString::number(i));
        progress.SetMax(1000);
        progress.SetPosition(i);
    }
    // Nothing drawn yet; the engine sees what it set.
    EXPECT_EQ(label.text(), QStringLiteral("start"));
    EXPECT_EQ(bar.position(), 0);
    EXPECT_EQ(text.Text(), QStringLiteral("500!"));
    EXPECT_EQ(progress.Position(), 500);
    EXPECT_EQ(progress.Max(), 1000);

    ASSERT_TRUE(ui_test::WaitFor([&] { return label.text() == QStringLiteral("500!"); },
                                 std::chrono::seconds(5)));
    EXPECT_EQ(bar.position(), 500);
    EXPECT_EQ(bar.max(), 1000);

    // The end of a run shows the latest values before the window reads them.
    text.SetText(QStringLiteral("done"));
    QString shown;
    class Target : public QObject {
    public:
        std::function<void()> onEvent;
        bool event(QEvent* event) override {
            if (event->type() == ui::RunEndedEvent) {
                onEvent();
                return true;
            }
            return QObject::event(event);
        }
    } target;
    target.onEvent = [&] { shown = label.text(); };
    ui::RunEndPort([&]() -> QObject* { return &target; }).RunEnded();
    EXPECT_EQ(shown, QStringLiteral("done!"));

    // A port that goes while a value waits leaves nothing behind to apply.
    {
        QLabel other;
        ui::LabelPort gone(&other);
        gone.SetText(QStringLiteral("never"));
    }
    ui::UpdateFrame::Window().Flush();
}

}  // namespace
