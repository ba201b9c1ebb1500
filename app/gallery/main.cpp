// brelmar-gallery OUTDIR: draws the image progress bar and the image button in several states
// with pictures made here, and writes each as a PNG plus one contact sheet (gallery.png), so a
// person can look at the controls without the launcher. Renders off screen unless
// QT_QPA_PLATFORM says otherwise.

#include "cli/command_line.h"
#include "controls/animation_strip.h"
#include "controls/image_button.h"
#include "controls/image_progress_bar.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

using controls::ButtonState;
using controls::ImageButton;
using controls::ImageProgressBar;

namespace {

QImage Blank(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

QImage BarBackground(QSize size, bool vertical) {
    QImage image = Blank(size);
    QPainter p(&image);
    QLinearGradient shade(0, 0, vertical ? size.width() : 0, vertical ? 0 : size.height());
    shade.setColorAt(0, QColor(18, 20, 28));
    shade.setColorAt(1, QColor(44, 48, 60));
    p.fillRect(image.rect(), shade);
    p.setPen(QColor(90, 80, 60));
    // The outline of a one pixel wide pen reaches one pixel past the rectangle's width and height,
    // so the rectangle is shrunk by one; otherwise the right and bottom edges would fall outside
    // the image.
    p.drawRect(image.rect().adjusted(0, 0, -1, -1));
    return image;
}

QImage BarFill(QSize size, bool vertical) {
    QImage image = Blank(size);
    QPainter p(&image);
    // The colours run along the bar's length, with the dark end at the left or, for a standing
    // bar, at the bottom: 24 by 160 gives the line from (0, 160) to (0, 0).
    QLinearGradient fill(0, vertical ? size.height() : 0, vertical ? 0 : size.width(), 0);
    fill.setColorAt(0, QColor(150, 40, 10));
    fill.setColorAt(1, QColor(250, 190, 40));
    p.fillRect(image.rect(), fill);  // opaque anyway: the bar drops its alpha
    return image;
}

QImage Peak(QSize size) {
    QImage image = Blank(size);
    QPainter p(&image);
    // The radius is half the longer side, so the glow does not fade out fully on the shorter one:
    // a 15 by 24 peak has radius 12, while its left and right edges lie 7.5 from the centre.
    QRadialGradient glow(QPointF(size.width() / 2.0, size.height() / 2.0),
                         std::max(size.width(), size.height()) / 2.0);
    glow.setColorAt(0, QColor(255, 255, 230, 240));
    glow.setColorAt(1, QColor(255, 220, 120, 0));
    p.fillRect(image.rect(), glow);
    return image;
}

QImage Decoration(QSize size) {
    QImage image = Blank(size);
    QPainter p(&image);
    p.setPen(QColor(255, 255, 255, 90));
    p.drawLine(3, 3, size.width() - 4, 3);
    return image;
}

// Frame i of n of a button face: a gold plate with a shine that sweeps across.
QImage ButtonFace(QSize size, QColor base, int i, int n, bool pressed) {
    QImage image = Blank(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(image.rect()).adjusted(1, 1, -1, -1), 10, 10);
    QLinearGradient face(0, 0, 0, size.height());
    // The plate is light above and dark below; pressed it is the reverse, which, with the one
    // pixel shift of the text, makes it look sunken.
    face.setColorAt(0, pressed ? base.darker(130) : base.lighter(125));
    face.setColorAt(1, pressed ? base.lighter(110) : base.darker(140));
    p.fillPath(plate, face);
    if (n > 1) {
        // The shine is 60 pixels wide around x and lies outside the plate in the first and last
        // frames of the 48, so the loop shows no jump. With a width of 194, frame 0 has x = -40,
        // frame 24 has x = 97, the middle, and frame 47 about 228.
        const double x = -40.0 + (size.width() + 80.0) * i / n;
        QLinearGradient shine(x - 30, 0, x + 30, 0);
        shine.setColorAt(0, QColor(255, 255, 255, 0));
        shine.setColorAt(0.5, QColor(255, 255, 255, 150));
        shine.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillPath(plate, shine);
    }
    p.setPen(QColor(40, 25, 5));
    QFont font = p.font();
    font.setPixelSize(size.height() / 2);
    font.setBold(true);
    p.setFont(font);
    p.drawText(image.rect().translated(pressed ? 1 : 0, pressed ? 1 : 0), Qt::AlignCenter,
               QStringLiteral("START"));
    return image;
}

QImage Strip(QSize size, QColor base, int n, bool pressed) {
    std::vector<QImage> frames;
    for (int i = 0; i < n; ++i) {
        frames.push_back(ButtonFace(size, base, i, n, pressed));
    }
    return controls::EncodeAnimationStrip(frames);
}

// The widget as it paints itself, with its own transparency kept.
QImage Render(QWidget& widget) {
    // Cleared first because only DrawChildren is passed: without DrawWindowBackground, pixels that
    // the widget leaves alone stay transparent. The image takes the widget's size at the time of
    // the call, so a resize has to come before it.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

struct Shot {
    QString name;
    QImage image;
};

bool Save(const QDir& dir, const Shot& shot) {
    const QString path = dir.filePath(shot.name + QStringLiteral(".png"));
    if (!shot.image.save(path, "PNG")) {
        std::fprintf(stderr, "brelmar-gallery: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

std::vector<Shot> BarShots() {
    std::vector<Shot> shots;
    const QSize horizontal(300, 24);
    struct Row {
        const char* name;
        controls::ProgressDirection direction;
        qint64 min, max, position;
    };
    // Besides plain fractions the rows take the edges: a position past the maximum, a maximum
    // below the minimum, and a range above 2147483647, which needs the 64-bit fields. The names
    // become file names, so they must differ, or a later picture replaces an earlier one.
    const Row rows[] = {
        {"bar-ltr-0", controls::ProgressDirection::LeftToRight, 0, 100, 0},
        {"bar-ltr-25", controls::ProgressDirection::LeftToRight, 0, 100, 25},
        {"bar-ltr-50", controls::ProgressDirection::LeftToRight, 0, 100, 50},
        {"bar-ltr-100", controls::ProgressDirection::LeftToRight, 0, 100, 100},
        {"bar-ltr-beyond-max", controls::ProgressDirection::LeftToRight, 0, 100, 150},
        {"bar-ltr-max-below-min", controls::ProgressDirection::LeftToRight, 100, 0, 50},
        {"bar-ltr-4e9", controls::ProgressDirection::LeftToRight, 0, 4'000'000'000, 3'000'000'000},
        {"bar-rtl-40", controls::ProgressDirection::RightToLeft, 0, 100, 40},
        {"bar-btt-60", controls::ProgressDirection::BottomToTop, 0, 100, 60},
        {"bar-ttb-30", controls::ProgressDirection::TopToBottom, 0, 100, 30},
    };
    for (const Row& row : rows) {
        const bool vertical = row.direction == controls::ProgressDirection::BottomToTop ||
                              row.direction == controls::ProgressDirection::TopToBottom;
        const QSize size = vertical ? QSize(24, 160) : horizontal;
        // A new bar for each row, so that no range or position is carried over from the row
        // before.
        ImageProgressBar bar;
        bar.SetBackground(BarBackground(size, vertical));
        bar.SetBar(BarFill(size, vertical));
        bar.SetPeak(Peak(vertical ? QSize(24, 15) : QSize(15, 24)));
        bar.SetDecoration(Decoration(size));
        bar.SetDirection(row.direction);
        bar.SetMin(row.min);
        bar.SetMax(row.max);
        bar.SetPosition(row.position);
        shots.push_back({QString::fromLatin1(row.name), Render(bar)});
    }
    return shots;
}

std::vector<Shot> ButtonShots(std::vector<Shot>& extras) {
    const QSize size(194, 46);
    const int frames = 48;
    const QColor gold(214, 160, 60);
    ImageButton button;
    button.setObjectName(QStringLiteral("StartBtn"));
    button.resize(size);
    button.SetFramesCount(frames);
    button.SetInterval(30);
    // Used twice: as the button's look and, through extras, as a picture of its own, which main
    // saves but leaves off the contact sheet.
    const QImage upStrip = Strip(size, gold, frames, false);
    extras.push_back({QStringLiteral("button-up-strip"), upStrip});
    button.SetUpLook(upStrip);
    button.SetOverLook(Strip(size, gold.lighter(120), frames, false));
    button.SetDownLook(ButtonFace(size, gold, 0, 1, true));
    button.SetDisabledLook(ButtonFace(size, QColor(120, 120, 120), 0, 1, false));

    std::vector<Shot> shots;
    auto tickTo = [&](std::uint32_t frame) {
        // frame() is the frame that the next Tick() shows, hence the extra Tick() after the loop.
        // The loop ends only on a match, so the frame asked for must be below the 48 set above. No
        // event loop runs in this program, so no Qt timer ticks in between.
        while (button.frame() != frame) {
            button.Tick();
        }
        button.Tick();  // shows `frame`
    };
    tickTo(0);
    shots.push_back({QStringLiteral("button-up-frame00"), Render(button)});
    tickTo(16);
    shots.push_back({QStringLiteral("button-up-frame16"), Render(button)});
    tickTo(32);
    shots.push_back({QStringLiteral("button-up-frame32"), Render(button)});
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // sendEvent delivers at once, so the button has handled the entry before the next tick; a
    // posted event would wait for an event loop.
    QApplication::sendEvent(&button, &enter);
    tickTo(24);
    shots.push_back({QStringLiteral("button-over-frame24"), Render(button)});
    // No release follows, so the next picture shows the button held down, and SetEnabled(false)
    // then meets a button that is still pressed.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&button, &press);
    shots.push_back({QStringLiteral("button-down"), Render(button)});
    button.SetEnabled(false);
    shots.push_back({QStringLiteral("button-disabled"), Render(button)});
    return shots;
}

// All shots on one dark sheet, each with its name beneath.
QImage ContactSheet(const std::vector<Shot>& shots) {
    const int margin = 12;
    const int label = 16;
    int width = 0;
    // This pass adds up what the drawing pass steps over, so both must count the same height for a
    // shot: its image, 16 for the name and 12 for the gap. One shot 46 high gives 12 + 46 + 16 +
    // 12 = 86.
    int height = margin;
    for (const Shot& shot : shots) {
        width = std::max(width, shot.image.width());
        height += shot.image.height() + label + margin;
    }
    // RGB32 has no transparency of its own, so see-through parts of the shots blend with the
    // sheet's colour.
    QImage sheet(width + 2 * margin + 40, height, QImage::Format_RGB32);
    sheet.fill(QColor(58, 52, 46));
    QPainter p(&sheet);
    int y = margin;
    for (const Shot& shot : shots) {
        p.drawImage(margin, y, shot.image);
        p.setPen(QColor(230, 220, 200));
        p.drawText(QRect(margin, y + shot.image.height(), sheet.width(), label),
                   Qt::AlignLeft | Qt::AlignVCenter, shot.name);
        y += shot.image.height() + label + margin;
    }
    return sheet;
}

const cli::Usage Help = {
    "brelmar-gallery",
    {"OUTDIR"},
    "Draws the image progress bar and the image button in several states with pictures made "
    "here, and writes each as a PNG file to OUTDIR (made when missing), with a contact sheet "
    "gallery.png of them all. It draws off screen unless QT_QPA_PLATFORM says otherwise.",
    {},
    "Exit status: 0 when every picture was written, 1 when one could not be, 2 for a usage "
    "error.",
};

// The output folder, or the exit status for --help, --version and usage errors.
int CheckArguments(int argc, char** argv) {
    int folders = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (const std::optional<int> code = cli::AnswerStandardOption(Help, argument)) {
            return *code;
        }
        if (argument.starts_with('-')) {
            return cli::PrintUsageError(Help.program, "unknown option " + std::string(argument));
        }
        ++folders;
    }
    if (folders != 1) {
        return cli::PrintUsageError(Help.program,
                                    folders == 0 ? "OUTDIR is needed" : "only one OUTDIR is taken");
    }
    // -1 lets main go on. With exactly one argument and no option the folder is argv[1], which
    // main relies on.
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    // Arguments are answered before QApplication exists, so --help needs no working display.
    if (const int code = CheckArguments(argc, argv); code >= 0) {
        return code;
    }
    // Must come before QApplication, whose constructor picks the platform plugin. A variable set
    // to nothing counts as not set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "brelmar-gallery: cannot create %s\n", argv[1]);
        return 1;
    }
    std::vector<Shot> extras;
    std::vector<Shot> shots = BarShots();
    for (Shot& shot : ButtonShots(extras)) {
        shots.push_back(std::move(shot));
    }
    bool ok = true;
    for (const Shot& shot : shots) {
        // Save stands on the left so that it runs even after an earlier failure; with ok first, &&
        // would skip the remaining pictures.
        ok = Save(dir, shot) && ok;
    }
    for (const Shot& shot : extras) {
        ok = Save(dir, shot) && ok;
    }
    ok = Save(dir, {QStringLiteral("gallery"), ContactSheet(shots)}) && ok;
    return ok ? 0 : 1;
}
