#pragma once
// The window layout both launcher windows are built from: their size and title, and every
// control in creation order (the first lies lowest) with its place, tag and look. Controls with
// a left edge of 1064 or more lie outside the window; they exist and are updated all the same.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>

namespace ui {

inline constexpr int LayoutWidth = 1064;
inline constexpr int LayoutHeight = 726;
inline constexpr char WindowTitle[] = "Brelmar";

enum class ControlKind { Image, ProgressBar, Button, Label, Panel };

struct ControlSpec {
    const char* name;
    ControlKind kind;
    QRect bounds;  // left, top, width, height in client pixels
    int tag;       // 1: a drag area (labels, bars); language buttons: their language id
    // Labels: typeface, height in pixels, text colour, alignment, word wrap, text.
    const char* font = nullptr;
    int fontPixels = 0;
    QRgb colour = 0;
    int alignment = 0;  // Qt::Alignment bits; 0: left, vertically centred
    bool wordWrap = false;
    const char* text = nullptr;
    // Buttons and labels.
    bool handCursor = false;
    bool enabled = true;
    bool visible = true;
    bool autoSize = false;     // buttons that take the size of their picture
    bool layoutLooks = false;  // buttons and bars with pictures of the layout
    // Progress bars.
    int peakOffsetX = 0;
};

// Every control of the layout, in creation order.
const std::array<ControlSpec, 28>& LayoutControls();
// The row named `name`; throws std::out_of_range for a name the layout lacks.
const ControlSpec& LayoutControl(const QString& name);

// A picture of the layout: "<Control>_up", "_over", "_down" of the layout's buttons,
// "<Bar>_background", "_bar", "_peak" of the progress bars. A null image for another name.
QImage LayoutPicture(const QString& name);

}  // namespace ui
