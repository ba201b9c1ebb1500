/*
 * Holds the window's controls as a table built once on first use, and the pictures that belong to
 * them. Small helpers create a ControlSpec or take one by value, set further fields and return it,
 * so calls can be nested inside BuildLayout. LayoutControls hands out the finished table and
 * LayoutControl searches it by name. LayoutPicture works from a separate table of hex text, with
 * names of its own.
 */
#include "ui/layout.h"

#include <QByteArray>
#include <QHash>

#include <stdexcept>

namespace ui {

namespace {

constexpr char Inter[] = "Inter Medium";
constexpr char Cambria[] = "Cambria";
// A non-zero alignment replaces the default as a whole, so vertical centring has to be included
// here and in Centre.
constexpr int Right = Qt::AlignRight | Qt::AlignVCenter;
constexpr int Centre = Qt::AlignHCenter | Qt::AlignVCenter;

using K = ControlKind;

// The spec keeps the name and font pointers without copying, so pass string literals or other
// storage that lasts as long as the table. The text starts out null; WithText sets it.
ControlSpec Label(const char* name, QRect bounds, int tag, const char* font, int pixels,
                  QRgb colour) {
    ControlSpec spec{name, K::Label, bounds, tag};
    spec.font = font;
    spec.fontPixels = pixels;
    spec.colour = colour;
    return spec;
}

ControlSpec Button(const char* name, QRect bounds, int tag) {
    return ControlSpec{name, K::Button, bounds, tag};
}

// Marks a control whose pictures come from the layout. It works on a copy, so the result must be
// used.
ControlSpec WithLayoutLooks(ControlSpec spec) {
    spec.layoutLooks = true;
    return spec;
}

ControlSpec WithText(ControlSpec spec, const char* text) {
    spec.text = text;
    return spec;
}

// Sets both fields: leaving out wordWrap turns wrapping off, even if the spec had it on.
ControlSpec Aligned(ControlSpec spec, int alignment, bool wordWrap = false) {
    spec.alignment = alignment;
    spec.wordWrap = wordWrap;
    return spec;
}

std::array<ControlSpec, 28> BuildLayout() {
    ControlSpec background{"background", K::Image, QRect(0, 0, 1064, 726), 0};
    // The left edge of 1211 puts this bar outside the 1064 wide window, while total_progress at
    // 237 is inside.
    ControlSpec fileBar{"file_progress", K::ProgressBar, QRect(1211, 8, 661, 18), 1};
    fileBar.layoutLooks = true;
    // The two bars shift their peak in opposite directions, one pixel left here and one pixel
    // right below.
    fileBar.peakOffsetX = -1;
    ControlSpec totalBar{"total_progress", K::ProgressBar, QRect(237, 103, 497, 4), 1};
    totalBar.layoutLooks = true;
    totalBar.peakOffsetX = 1;

    // With autoSize the picture decides the button's size, so the 40 x 40 given here is not final.
    ControlSpec close = WithLayoutLooks(Button("CloseBtn", QRect(1004, 20, 40, 40), 0));
    close.autoSize = true;
    ControlSpec minimise = WithLayoutLooks(Button("MinBtn", QRect(963, 20, 40, 40), 0));
    minimise.autoSize = true;
    const auto link = [](const char* name, QRect bounds) {
        ControlSpec spec = WithLayoutLooks(Button(name, bounds, 0));
        spec.handCursor = true;
        return spec;
    };
    // These buttons start both disabled and hidden. Their tags 0, 100 and 200 are the same
    // language ids the SwitchBtn buttons carry.
    const auto hiddenFlag = [](const char* name, QRect bounds, int tag) {
        ControlSpec spec = Button(name, bounds, tag);
        spec.enabled = false;
        spec.visible = false;
        return spec;
    };
    // The three switches stand in a row with a one pixel gap: 20 + 100 + 1 = 121, and 121 + 100 +
    // 1 = 222.
    const auto languageSwitch = [](const char* name, QRect bounds, int tag) {
        ControlSpec spec = Button(name, bounds, tag);
        spec.autoSize = true;
        return spec;
    };

    // This button and FullCheckBtn begin disabled but visible.
    ControlSpec start = Button("StartBtn", QRect(820, 82, 194, 46), 0);
    start.enabled = false;
    ControlSpec fullCheck = Button("FullCheckBtn", QRect(754, 82, 46, 46), 0);
    fullCheck.enabled = false;

    const ControlSpec status =
        WithText(Label("lblStatus", QRect(237, 114, 497, 17), 1, Inter, 12, qRgb(0x79, 0x74, 0x6C)),
                 "Loading...");
    // The caption "fileProgress" and the bar "file_progress" are different controls, so a lookup
    // needs the exact spelling.
    const ControlSpec fileCaption = WithText(
        Label("fileProgress", QRect(1211, 68, 120, 17), 1, Cambria, 15, qRgb(0xCC, 0xC3, 0xA8)),
        "File Progress");
    const ControlSpec totalCaption = WithText(
        Label("totalProgress", QRect(1211, 115, 120, 17), 1, Cambria, 15, qRgb(0xCC, 0xC3, 0xA8)),
        "Total Progress");
    ControlSpec recovery = Aligned(
        Label("PassRecovery", QRect(1182, 526, 156, 16), 0, Inter, 13, qRgb(0x45, 0x42, 0x3C)),
        Right);
    recovery.handCursor = true;
    const ControlSpec info =
        Aligned(Label("Info", QRect(1182, 400, 299, 52), 1, Inter, 13, qRgb(0x92, 0x8D, 0x84)),
                Centre, true);
    const ControlSpec media =
        Aligned(Label("Media", QRect(1182, 474, 172, 36), 1, Inter, 12, qRgb(0xFE, 0xFE, 0xFE)),
                Right, true);
    const ControlSpec percentage = Aligned(
        Label("Percentage", QRect(664, 78, 70, 19), 1, Inter, 15, qRgb(0xFC, 0xFC, 0xFC)), Right);
    // Leaves a margin of 20 pixels at the left, right and bottom: 20 + 1024 + 20 = 1064 and 150 +
    // 556 + 20 = 726.
    ControlSpec panel{"Panel1", K::Panel, QRect(20, 150, 1024, 556), 0};
    panel.visible = false;

    // The order is the stacking order, so the background must stay first and the panel last. The
    // array's size must follow the number of rows: one row too many does not compile, and one too
    // few leaves a blank spec with a null name at the end.
    return {
        background,
        fileBar,
        close,
        totalBar,
        minimise,
        link("FbBtn", QRect(1259, 250, 32, 32)),
        Label("downloadStatus", QRect(237, 80, 188, 17), 1, Inter, 12, qRgb(0x79, 0x74, 0x6C)),
        start,
        fullCheck,
        status,
        hiddenFlag("engBtn", QRect(1182, 250, 32, 32), 0),
        hiddenFlag("secondlangBtn", QRect(1182, 298, 32, 32), 100),
        Label("speedStatus", QRect(1150, 36, 115, 17), 1, Inter, 12, qRgb(0x41, 0x59, 0x69)),
        fileCaption,
        totalCaption,
        link("WebsiteBtn", QRect(48, 80, 170, 51)),
        link("DiscordBtn", QRect(1259, 346, 32, 32)),
        link("YouTubeBtn", QRect(1259, 298, 32, 32)),
        hiddenFlag("thirdlangBtn", QRect(1182, 346, 32, 32), 200),
        recovery,
        info,
        media,
        percentage,
        Label("Downloaded", QRect(237, 78, 404, 19), 1, Inter, 15, qRgb(0xFC, 0xFC, 0xFC)),
        languageSwitch("SwitchBtn_SP", QRect(222, 20, 100, 40), 200),
        languageSwitch("SwitchBtn_PT", QRect(121, 20, 100, 40), 100),
        languageSwitch("SwitchBtn_EN", QRect(20, 20, 100, 40), 0),
        panel,
    };
}

// One picture: its lookup name and its PNG data written as hex digits.
struct PictureRow {
    const char* name;
    const char* hex;
};

constexpr PictureRow PictureRows[] = {
#include "layout_pictures.inc"
};

}  // namespace

// The table is built on the first call and lives until the program ends, so references into it
// stay valid.
const std::array<ControlSpec, 28>& LayoutControls() {
    static const std::array<ControlSpec, 28> controls = BuildLayout();
    return controls;
}

// The comparison is case-sensitive. A misspelt name throws instead of giving an empty spec.
const ControlSpec& LayoutControl(const QString& name) {
    for (const ControlSpec& spec : LayoutControls()) {
        if (name == QLatin1String(spec.name)) {
            return spec;
        }
    }
    throw std::out_of_range("no such control in the layout: " + name.toStdString());
}

QImage LayoutPicture(const QString& name) {
    // The hex text is converted once, on the first call. If a name occurs twice, the later row
    // wins.
    static const QHash<QString, QByteArray> pictures = [] {
        QHash<QString, QByteArray> table;
        for (const PictureRow& row : PictureRows) {
            table.insert(QString::fromLatin1(row.name), QByteArray::fromHex(row.hex));
        }
        return table;
    }();
    // The PNG is decoded anew on each call, so a caller that draws often should keep the image.
    // Data that cannot be decoded gives a null image, just like an unknown name.
    const auto found = pictures.constFind(name);
    return found == pictures.constEnd() ? QImage() : QImage::fromData(*found, "PNG");
}

}  // namespace ui
