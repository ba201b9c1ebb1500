// Where the window opens: centred on the free area, inside it when it fits, its drag areas on
// screen when it does not.

#include "ui/placement.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowPlacement, CentredInsideOrWithItsDragAreasOnScreen) {
    const QSize window(1064, 726);
    const QRect drag(237, 78, 497, 53);  // the status labels
    struct Row {
        const char* name;
        QRect available;
        QPoint expected;
    } const rows[] = {
        {"large screen", QRect(0, 0, 1600, 1000), QPoint(268, 137)},
        {"second screen to the right", QRect(1920, 0, 1600, 1000), QPoint(2188, 137)},
        {"exact fit", QRect(0, 0, 1064, 726), QPoint(0, 0)},
        {"panel at the top", QRect(0, 40, 1280, 730), QPoint(108, 42)},
        // Too narrow: centred (20 pixels off each side); the drag areas stay on screen.
        {"1024 x 768", QRect(0, 0, 1024, 768), QPoint(-20, 21)},
        // Far too narrow: still centred, the drag areas fit. Too low: moved down until the
        // drag areas are on screen.
        {"600 wide", QRect(0, 0, 600, 768), QPoint(-232, 21)},
        {"too low", QRect(0, 0, 1600, 500), QPoint(268, -78)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QPoint at = ui::WindowPlacement(row.available, window, drag);
        EXPECT_EQ(at, row.expected) << at.x() << "," << at.y();
        const QRect onScreen = drag.translated(at);
        if (row.available.width() >= drag.width()) {
            EXPECT_GE(onScreen.left(), row.available.left());
            EXPECT_LE(onScreen.right(), row.available.right());
        }
        EXPECT_TRUE(row.available.intersects(onScreen));
    }
}

}  // namespace
