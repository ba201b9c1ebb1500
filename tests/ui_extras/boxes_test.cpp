// The window's message boxes are wide enough for their captions, whatever their text.

#include "extras_app.h"
#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QFontMetrics>

#include <gtest/gtest.h>

namespace {

// Builds each row's box with ui::MakeBox, shows it, then compares its width with ui::CaptionWidth
// for the same caption and font. CaptionWidth is itself held against the bare text width measured
// here.
TEST(MessageBox, IsWideEnoughForItsCaption) {
    extras_test::EnsureApplication();
    struct Row {
        const char* name;
        const char* caption;
        const char* text;
    } const rows[] = {
        {"short text, usual caption", "Unable to download...", "Data\\a.bin"},
        {"no text", "Unable to download...", ""},
        {"long caption", "A caption far longer than the text of the box below it, on purpose", "x"},
        {"long text", "Error",
         "A text that is longer than its caption, so the box is as wide "
         "as the text needs."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const platform::DialogRequest request{QString::fromUtf8(row.text),
                                              QString::fromUtf8(row.caption),
                                              platform::DialogIcon::Error};
        const std::unique_ptr<QMessageBox> box = ui::MakeBox(request);
        // The width is read only after the box is shown and pending events are handled, since the
        // layout settles a widget's size at that point.
        box->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(box->windowTitle(), request.caption);
        EXPECT_EQ(box->text(), request.text);
        const int captionText =
            QFontMetrics(QApplication::font()).horizontalAdvance(request.caption);
        EXPECT_GE(box->width(), ui::CaptionWidth(request.caption, QApplication::font()));
        // Keeps the check above meaningful: a CaptionWidth that came out too small would let a
        // narrow box pass.
        EXPECT_GT(ui::CaptionWidth(request.caption, QApplication::font()), captionText + 100);
        box->hide();
    }
}

}  // namespace
