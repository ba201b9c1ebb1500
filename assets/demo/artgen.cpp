// Draws the demo look of the launcher: the window artwork and every picture the window takes
// from its image pack (written as ID.png into OUTDIR/pack), the pictures of the window layout
// (OUTDIR/layout), a preview of them in place (OUTDIR/preview.png) and a sheet of every
// picture (OUTDIR/sheet.png).
//
//   brelmar-artgen OUTDIR [FONTFILE ...]
//
// Pure white is the controls window's colour key, so no picture uses it.

#include "controls/animation_strip.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

// The artwork's size. The news area, the status panel and the preview's buttons sit at fixed pixel
// positions chosen for it, so changing these two numbers alone does not move them.
constexpr int Width = 1064;
constexpr int Height = 726;
// Size of one frame of the start button. The height also tells main how much of an animation strip
// to cut off as its first band, so frames and cutting must keep using the same constant.
constexpr int StartWidth = 194;
constexpr int StartHeight = 46;
// Bands in an animated start button. Start has the shine cross in the first half, so its 24 there
// goes with this number.
constexpr int StartFrames = 48;

const QColor Gold(226, 178, 92);
const QColor GoldLight(246, 214, 142);
const QColor Night(16, 21, 30);
const QColor Slate(34, 45, 62);
const QColor Mist(121, 116, 108);

// Read by Font for all text. Main replaces it with the first font file's family, which must happen
// before the first picture is drawn; otherwise that picture keeps the default.
QString family = QStringLiteral("Sans Serif");

QImage BlankImage(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so without this fill the parts nobody draws on
    // would be garbage instead of transparent.
    image.fill(Qt::transparent);
    return image;
}

// Straight alpha, no pure white: the form the pictures are stored in.
QImage Finished(const QImage& drawn) {
    // The test below needs straight alpha: in premultiplied form a half-transparent white is
    // stored as about 128, 128, 128 and would not be recognised as white.
    QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Masking off the alpha catches white at any opacity. Fully transparent pixels are
            // left alone, as their colour does not show.
            if ((row[x] & 0x00FFFFFF) == 0x00FFFFFF && qAlpha(row[x]) > 0) {
                // One step darker in each channel is not visible, and the pixel keeps its alpha,
                // so soft edges stay as drawn.
                row[x] = qRgba(254, 254, 254, qAlpha(row[x]));
            }
        }
    }
    return image;
}

QFont Font(int pixelSize, int weight) {
    QFont font(family);
    // Pixels rather than points, so text has the same size whatever resolution the platform
    // reports.
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Leaves its font and pen set on the painter, so a caller that strokes a shape afterwards must set
// its own pen again, as Artwork does for the status panel.
void Text(QPainter& p, const QRectF& box, const QString& text, int size, int weight,
          const QColor& color, Qt::Alignment align = Qt::AlignCenter, qreal spacing = 0) {
    QFont font = Font(size, weight);
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    p.setFont(font);
    p.setPen(color);
    p.drawText(box, align, text);
}

// Height of a mountain ridge above its base line at x: a long, a middle and a short wave added up.
// The sum stays within 38 + 17 + 7 = 62 pixels either way. The seed shifts the three waves by
// different amounts, so ranges do not look alike, and a larger scale packs the peaks closer.
double Ridge(double x, double seed, double scale) {
    return std::sin(x * 0.006 * scale + seed) * 38 + std::sin(x * 0.017 * scale + seed * 2.1) * 17 +
           std::sin(x * 0.041 * scale + seed * 3.7) * 7;
}

// Paints from back to front, so the order of the steps is the depth of the picture: sky, stars,
// moon, mountains, header, news area, status panel, titles.
QImage Artwork() {
    QImage image = BlankImage(Width, Height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // A soft shadow around the panel, then the panel itself with rounded corners.
    const QRectF panel(8, 8, Width - 16, Height - 16);
    // Eight faint rectangles, largest first. Their alpha of 10 adds up where they overlap, from
    // one layer at the outside to eight at the panel, about 27 percent black. With i = 8 the
    // shadow just reaches the left edge at x = 0. The extra 2 moves it down, and the radius grows
    // with i to keep the corners parallel.
    for (int i = 8; i > 0; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 10));
        p.drawRoundedRect(panel.adjusted(-i, -i + 2, i, i + 2), 18 + i, 18 + i);
    }
    QPainterPath shape;
    shape.addRoundedRect(panel, 18, 18);
    // Stays in force for the rest of the function. The later fills cover the whole image or its
    // full width and would otherwise paint over the shadow and the rounded corners.
    p.setClipPath(shape);

    QLinearGradient sky(0, 0, 0, Height);
    sky.setColorAt(0.0, QColor(28, 38, 56));
    sky.setColorAt(0.55, QColor(22, 29, 42));
    sky.setColorAt(1.0, Night);
    p.fillRect(image.rect(), sky);

    // Stars: a fixed scatter, brighter near the top.
    std::uint32_t seed = 12345;
    // A linear congruential generator: the unsigned product wraps at 32 bits, which is well
    // defined, and the upper 24 bits divided by 2^24 give a value in [0, 1). The low bits are
    // dropped because they repeat after short periods. The fixed seed yields the same sky in each
    // run.
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) / static_cast<double>(1 << 24);
    };
    for (int i = 0; i < 260; ++i) {
        // Each star takes four numbers in the order x, y, alpha, radius. Another call to next() or
        // a changed order rearranges the whole sky.
        const double x = next() * Width;
        const double y = 150 + next() * 420;
        // At y = 150 the alpha runs from 40 up to 160; near the bottom of the scatter, y = 570,
        // the last factor is about 0.19 and the upper end drops to about 63.
        const int alpha = static_cast<int>(40 + 120 * next() * (1.0 - (y - 150) / 520));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 226, 214, alpha));
        const double r = 0.5 + next() * 1.1;
        p.drawEllipse(QPointF(x, y), r, r);
    }

    // A low moon behind the ridges.
    QRadialGradient glow(QPointF(812, 430), 170);
    glow.setColorAt(0.0, QColor(246, 214, 142, 90));
    // The same colour at alpha 0, not plain transparent, so the glow fades out without changing
    // its hue.
    glow.setColorAt(1.0, QColor(246, 214, 142, 0));
    p.setBrush(glow);
    p.drawEllipse(QPointF(812, 430), 170, 170);
    p.setBrush(QColor(238, 222, 186, 210));
    p.drawEllipse(QPointF(812, 430), 46, 46);

    // Three ranges of mountains, far to near.
    const struct {
        double base, seed, scale;
        QColor color;
    } ranges[] = {{520, 0.7, 1.0, QColor(44, 56, 78)},
                  {585, 2.3, 1.4, QColor(31, 40, 57)},
                  {650, 4.1, 1.9, QColor(19, 25, 36)}};
    // Later ranges cover earlier ones, so the table must stay ordered from far to near. The bases
    // put the ridge lines at 458 to 582, 523 to 647 and 588 to 712, all inside the image.
    for (const auto& range : ranges) {
        QPainterPath ridge;
        ridge.moveTo(0, Height);
        // Width is a multiple of 4, so the last step lands exactly on the right edge. With another
        // width the line would stop short and slope down to the corner.
        for (int x = 0; x <= Width; x += 4) {
            // y grows downwards, so the height is subtracted from the base to raise the peaks.
            ridge.lineTo(x, range.base - Ridge(x, range.seed, range.scale));
        }
        ridge.lineTo(Width, Height);
        ridge.closeSubpath();
        p.setBrush(range.color);
        p.drawPath(ridge);
    }

    // Header band with a gold rule under it.
    QLinearGradient header(0, 0, 0, 142);
    header.setColorAt(0.0, QColor(40, 52, 72, 250));
    header.setColorAt(1.0, QColor(30, 40, 57, 250));
    p.fillRect(QRectF(0, 0, Width, 142), header);
    // Starts one pixel above the band's lower edge, so no sky shows between the band and the rule.
    p.fillRect(QRectF(0, 141, Width, 2), QColor(Gold.red(), Gold.green(), Gold.blue(), 200));

    // The news area: darker glass with a thin border; the news page covers it once loaded.
    const QRectF news(20, 150, 1024, 556);
    p.setBrush(QColor(8, 11, 17, 120));
    p.setPen(QPen(QColor(226, 178, 92, 70), 1));
    // The half-pixel inset puts the one-pixel border on pixel centres; on whole coordinates
    // antialiasing would smear it over two rows.
    p.drawRoundedRect(news.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    Text(p, news.adjusted(0, 150, 0, 0), QStringLiteral("BRELMAR"), 88, 800,
         QColor(246, 214, 142, 34), Qt::AlignHCenter | Qt::AlignTop, 18);

    // Status panel behind the labels and the total bar.
    p.setBrush(QColor(12, 16, 24, 150));
    p.setPen(QPen(QColor(226, 178, 92, 60), 1));
    // Half-pixel coordinates for the same crisp border. The preview's total bar (237 to 734, from
    // y = 103) and its status text (114 to 131) fall inside this panel.
    p.drawRoundedRect(QRectF(230.5, 72.5, 512, 64), 8, 8);

    // Title over the language switches.
    Text(p, QRectF(340, 14, 560, 52), QStringLiteral("BRELMAR"), 30, 800, GoldLight,
         Qt::AlignLeft | Qt::AlignVCenter, 8);
    // The place is fixed, not measured from the title: a font that sets the title wider than 220
    // pixels, from 340 to 560, runs into this word.
    Text(p, QRectF(560, 14, 380, 52), QStringLiteral("ONLINE"), 13, 600, QColor(Mist),
         Qt::AlignLeft | Qt::AlignVCenter, 5);
    p.end();
    return Finished(image);
}

// A rounded button face: fill, rim and an inner highlight.
void Face(QPainter& p, const QRectF& box, qreal radius, const QColor& top, const QColor& bottom,
          const QColor& rim) {
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0.0, top);
    fill.setColorAt(1.0, bottom);
    p.setBrush(fill);
    p.setPen(QPen(rim, 1.5));
    // Inset by half the rim's width, so the whole stroke lies inside the box and is not cut off at
    // the picture's edge.
    p.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
    p.setPen(QPen(QColor(255, 250, 235, 40), 1));
    // Without this the highlight's rectangle would be filled again with the gradient. The painter
    // is handed back with no brush and the highlight pen, so callers set what they need next.
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(2.5, 2.5, -2.5, -2.5), radius - 2, radius - 2);
}

QImage Switch(const QString& code, bool selected) {
    QImage image = BlankImage(100, 40);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, 100, 40);
    if (selected) {
        Face(p, box, 10, QColor(232, 186, 104), QColor(176, 128, 56), GoldLight);
        Text(p, box, code, 15, 700, Night, Qt::AlignCenter, 2);
    } else {
        Face(p, box, 10, QColor(46, 58, 80), QColor(30, 39, 55), QColor(226, 178, 92, 110));
        Text(p, box, code, 15, 600, QColor(204, 195, 168), Qt::AlignCenter, 2);
    }
    return Finished(image);
}

// The state a button is drawn in. Not each painter tells all four apart: FullCheck and StartFrame
// draw Down like Enabled, and IconButton and Website draw Disabled like Enabled.
enum class Look { Disabled, Enabled, Over, Down };

// The full-check button: a circular arrow on a round face.
QImage FullCheck(Look look) {
    QImage image = BlankImage(46, 46);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, 46, 46);
    QColor ink = Night;
    switch (look) {
        case Look::Disabled:
            Face(p, box, 23, QColor(70, 74, 82), QColor(52, 55, 62), QColor(96, 98, 104));
            ink = QColor(120, 122, 128);
            break;
        case Look::Enabled:
        case Look::Down:
            Face(p, box, 23, QColor(232, 186, 104), QColor(176, 128, 56), GoldLight);
            break;
        case Look::Over:
            Face(p, box, 23, QColor(250, 214, 140), QColor(206, 156, 76), QColor(254, 240, 200));
            break;
    }
    QPen pen(ink, 3.2, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. This one runs
    // from 60 to 340 degrees on a circle of radius 10 around (23, 23), leaving a gap of 80 degrees
    // at the right.
    p.drawArc(QRectF(13, 13, 20, 20), 60 * 16, 280 * 16);
    // Arrow head at the arc's open end.
    const double a = 60 * M_PI / 180;
    // The point where the arc starts, at 60 degrees: about (28, 14.3). The sine is subtracted
    // because y grows downwards. Centre and radius must match the arc's rectangle above.
    const QPointF tip(23 + 10 * std::cos(a), 23 - 10 * std::sin(a));
    QPainterPath head;
    // One corner lies ahead of the arc's end and two behind it on either side, so the arrow points
    // clockwise into the gap.
    head.moveTo(tip + QPointF(6, 1));
    head.lineTo(tip + QPointF(-2, -6));
    head.lineTo(tip + QPointF(-1, 5));
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(head);
    return Finished(image);
}

// One frame of the start button; `phase` in [0, 1) moves a shine across it.
QImage StartFrame(const QString& label, Look look, double phase) {
    QImage image = BlankImage(StartWidth, StartHeight);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, StartWidth, StartHeight);
    QColor ink = Night;
    if (look == Look::Disabled) {
        Face(p, box, 12, QColor(70, 74, 82), QColor(52, 55, 62), QColor(96, 98, 104));
        ink = QColor(122, 124, 130);
    } else {
        const bool over = look == Look::Over;
        Face(p, box, 12, over ? QColor(252, 216, 140) : QColor(236, 188, 104),
             over ? QColor(212, 160, 78) : QColor(180, 130, 56), GoldLight);
        // The shine: a soft diagonal band, clipped to the face.
        QPainterPath face;
        // Slightly smaller than the face, so the shine does not brighten the rim.
        face.addRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), 11, 11);
        p.setClipPath(face);
        // The band reaches from x - 24 to x + 36. Phase 0 gives x = -60, wholly left of the
        // button; 0.5 gives x = 97, the middle; 1 gives x = 254, so the band starts at 230, past
        // the width of 194. Both ends are thus without shine, and the animation can rest or start
        // over without a jump.
        const double x = -60 + phase * (StartWidth + 120);
        QLinearGradient shine(QPointF(x - 30, 0), QPointF(x + 30, 0));
        shine.setColorAt(0.0, QColor(255, 248, 225, 0));
        shine.setColorAt(0.5, QColor(255, 248, 225, over ? 150 : 110));
        shine.setColorAt(1.0, QColor(255, 248, 225, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(shine);
        QPainterPath band;
        band.moveTo(x - 24, StartHeight);
        band.lineTo(x + 4, 0);
        band.lineTo(x + 36, 0);
        band.lineTo(x + 8, StartHeight);
        band.closeSubpath();
        p.drawPath(band);
        // The label comes after the shine and outside its clip, so the text keeps its full
        // contrast while the band passes beneath it.
        p.setClipping(false);
    }
    Text(p, box, label, 19, 800, ink, Qt::AlignCenter, 3);
    return Finished(image);
}

// A strip of `frames` bands coded as the image button decodes it.
QImage XorStrip(const std::function<QImage(int)>& frame, int frames) {
    // The frames are all drawn before encoding, as the encoder takes the whole sequence at once.
    // They must follow playing order.
    std::vector<QImage> drawn;
    for (int i = 0; i < frames; ++i) {
        drawn.push_back(frame(i));
    }
    return controls::EncodeAnimationStrip(drawn);
}

// Returns two kinds of picture: a single plain frame for Disabled, which has no shine to animate,
// and a coded strip of StartFrames frames for the other looks. Callers that want to show the
// button cut off the first band.
QImage Start(const QString& label, Look look) {
    if (look == Look::Disabled) {
        return StartFrame(label, look, 0);
    }
    // The shine crosses in the first 24 frames and rests for the other 24.
    return XorStrip([&](int i) { return StartFrame(label, look, i < 24 ? i / 24.0 : 1.0); },
                    StartFrames);
}

// Round or square icon buttons of the layout.
QImage IconButton(int size, Look look, const std::function<void(QPainter&, QColor)>& glyph,
                  bool round) {
    QImage image = BlankImage(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, size, size);
    // Half the size as corner radius turns the square face into a circle.
    const qreal radius = round ? size / 2.0 : 8;
    QColor ink(204, 195, 168);
    switch (look) {
        case Look::Over:
            Face(p, box, radius, QColor(62, 76, 102), QColor(42, 53, 72), GoldLight);
            ink = GoldLight;
            break;
        case Look::Down:
            Face(p, box, radius, QColor(24, 31, 44), QColor(36, 46, 64), Gold);
            ink = Gold;
            break;
        default:
            Face(p, box, radius, QColor(46, 58, 80), QColor(30, 39, 55), QColor(226, 178, 92, 110));
            break;
    }
    // Drawn last, over the face. The glyph works in the picture's own pixels and is not scaled, so
    // it must be made for the size given here.
    glyph(p, ink);
    return Finished(image);
}

QImage Website(Look look) {
    QImage image = BlankImage(170, 51);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, 170, 51);
    const bool over = look == Look::Over;
    const bool down = look == Look::Down;
    // Down is tested first. Over brightens the upper colour and the rim but keeps the normal lower
    // colour.
    Face(p, box, 12,
         down   ? QColor(24, 31, 44)
         : over ? QColor(62, 76, 102)
                : QColor(46, 58, 80),
         down ? QColor(36, 46, 64) : QColor(30, 39, 55), over ? GoldLight : Gold);
    Text(p, box, QStringLiteral("WEBSITE"), 16, 700, over ? GoldLight : QColor(226, 178, 92),
         Qt::AlignCenter, 3);
    return Finished(image);
}

QImage Bar(int w, int h, bool filled) {
    QImage image = BlankImage(w, h);
    QPainter p(&image);
    // The gradient spans the full width. A partly filled bar is cut from the left of this picture,
    // not squeezed, so it gets brighter as it grows.
    QLinearGradient fill(0, 0, w, 0);
    if (filled) {
        fill.setColorAt(0.0, QColor(176, 128, 56));
        fill.setColorAt(1.0, QColor(246, 214, 142));
    } else {
        fill.setColorAt(0.0, QColor(14, 18, 26));
        fill.setColorAt(1.0, QColor(20, 26, 37));
    }
    p.fillRect(image.rect(), fill);
    // A highlight along the top edge for tall bars: the 18-pixel file bar gets one, while on the
    // 4-pixel total bar it would take up a quarter of the height.
    if (h > 6) {
        p.fillRect(QRect(0, 0, w, 1), QColor(255, 240, 200, filled ? 90 : 20));
    }
    return Finished(image);
}

QImage Peak(int w, int h) {
    QImage image = BlankImage(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The radius follows the longer side. At 10 by 10 the glow fades to nothing at the rim; at 14
    // by 18 the radius is 9, so at the sides, 7 pixels out, an alpha of about 53 is left.
    QRadialGradient glow(QPointF(w / 2.0, h / 2.0), std::max(w, h) / 2.0);
    glow.setColorAt(0.0, QColor(255, 246, 215, 240));
    glow.setColorAt(1.0, QColor(246, 214, 142, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QRectF(0, 0, w, h));
    return Finished(image);
}

// Reports a failure and returns, so the caller can go on with the other pictures and fail at the
// end.
bool Save(const QImage& image, const QString& path) {
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "brelmar-artgen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QImage FirstBand(const QImage& image, int height) {
    return image.copy(0, 0, image.width(), height);
}

// All pictures on one page, each with its name under it.
QImage Sheet(const std::vector<std::pair<QString, QImage>>& pictures) {
    constexpr int PageWidth = 1100;
    constexpr int Gap = 16;
    constexpr int Label = 16;
    // Places are worked out in a first pass because the page's height is known only after the last
    // row; the second pass draws.
    std::vector<QPoint> places;
    int x = Gap, y = Gap, rowHeight = 0;
    for (const auto& [name, image] : pictures) {
        // Narrow pictures take up at least 90 pixels, to leave room for the name beneath them.
        const int w = std::max(image.width(), 90);
        // Starts a new row when the picture and its right margin no longer fit. Pictures 194 wide
        // stand at 16, 226, 436, 646 and 856; a sixth would begin at 1066 and wraps.
        if (x + w + Gap > PageWidth) {
            x = Gap;
            y += rowHeight + Label + Gap;
            rowHeight = 0;
        }
        places.emplace_back(x, y);
        x += w + Gap;
        rowHeight = std::max(rowHeight, image.height());
    }
    QImage page(PageWidth, y + rowHeight + Label + Gap, QImage::Format_ARGB32_Premultiplied);
    page.fill(QColor(58, 62, 70));
    QPainter p(&page);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const auto& [name, image] = pictures[i];
        p.drawImage(places[i], image);
        // The name goes right under its own picture, not under the row's tallest one; the row
        // height still reserves space for it in both cases.
        Text(p, QRectF(places[i].x(), places[i].y() + image.height() + 1, 200, Label), name, 10,
             500, QColor(204, 195, 168), Qt::AlignLeft | Qt::AlignVCenter);
    }
    p.end();
    return Finished(page);
}

}  // namespace

// Returns 0 when all pictures were written, 1 when one could not be saved and 2 for a missing
// argument.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: brelmar-artgen OUTDIR [FONTFILE ...]\n");
        return 2;
    }
    // Must be set before the application object exists, since that is when Qt picks its platform.
    // Offscreen lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    for (int i = 2; i < argc; ++i) {
        const int id = QFontDatabase::addApplicationFont(QString::fromLocal8Bit(argv[i]));
        // Just the first font file names the family; the others are registered with Qt and no
        // more. If the first cannot be loaded the default family stays, even when a later one
        // loads.
        if (id >= 0 && i == 2) {
            family = QFontDatabase::applicationFontFamilies(id).value(0, family);
        }
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Creates missing parents too, so OUTDIR itself need not exist yet. QImage does not create
    // folders when saving.
    out.mkpath(QStringLiteral("pack"));
    out.mkpath(QStringLiteral("layout"));
    const QString pack = out.filePath(QStringLiteral("pack"));
    const QString layout = out.filePath(QStringLiteral("layout"));
    bool ok = true;
    std::vector<std::pair<QString, QImage>> sheet;  // every picture but the artwork, labelled
    const auto packImage = [&](int id, const QImage& image) {
        // Save stands left of && so that it runs even after an earlier failure; the other way
        // round, the first error would skip all later pictures.
        ok = Save(image, QStringLiteral("%1/%2.png").arg(pack).arg(id)) && ok;
        if (id != -1) {
            // More than two button heights, 92 pixels, marks an animation strip, of which the
            // sheet shows the first band. Switches (40) and still buttons (46) go in whole.
            sheet.emplace_back(QString::number(id), image.height() > StartHeight * 2
                                                        ? FirstBand(image, StartHeight)
                                                        : image);
        }
    };
    const auto layoutImage = [&](const QString& name, const QImage& image) {
        ok = Save(image, QStringLiteral("%1/%2.png").arg(layout, name)) && ok;
        sheet.emplace_back(name, image);
    };

    const QImage artwork = Artwork();
    packImage(-1, artwork);
    // These numbers fill the gaps around the language table below, which uses 52 to 54 and 59 to
    // 61 for its first language. A new switch must not reuse one of those, or it overwrites the
    // file.
    const struct {
        int normal, selected;
        const char* code;
    } switches[] = {{50, 51, "EN"}, {55, 56, "PT"}, {57, 58, "ES"}};
    for (const auto& s : switches) {
        packImage(s.normal, Switch(QString::fromLatin1(s.code), false));
        packImage(s.selected, Switch(QString::fromLatin1(s.code), true));
    }
    // The language number is added to each picture's base number: the Portuguese start button
    // under the mouse is 100 + 61 = 161. The full-check button has no text, so its pictures are
    // the same in each language and differ in number alone.
    const struct {
        int language;
        const char* play;
    } languages[] = {{0, "PLAY"}, {100, "JOGAR"}, {200, "JUGAR"}};
    for (const auto& l : languages) {
        packImage(l.language + 52, FullCheck(Look::Disabled));
        packImage(l.language + 53, FullCheck(Look::Enabled));
        packImage(l.language + 54, FullCheck(Look::Over));
        const QString play = QString::fromLatin1(l.play);
        packImage(l.language + 59, Start(play, Look::Disabled));
        packImage(l.language + 60, Start(play, Look::Enabled));
        packImage(l.language + 61, Start(play, Look::Over));
    }

    layoutImage(QStringLiteral("file_progress_background"), Bar(661, 18, false));
    layoutImage(QStringLiteral("file_progress_bar"), Bar(661, 18, true));
    layoutImage(QStringLiteral("file_progress_peak"), Peak(14, 18));
    // Background and bar share one size so that a bar cut to any length covers the background
    // exactly.
    layoutImage(QStringLiteral("total_progress_background"), Bar(497, 4, false));
    layoutImage(QStringLiteral("total_progress_bar"), Bar(497, 4, true));
    layoutImage(QStringLiteral("total_progress_peak"), Peak(10, 10));

    // Cross and dash are laid out for a 40-pixel face with its centre at 20, and letter's box for
    // a 32-pixel one; the icon table must pair them with those sizes.
    const auto cross = [](QPainter& p, QColor ink) {
        p.setPen(QPen(ink, 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(14, 14), QPointF(26, 26));
        p.drawLine(QPointF(26, 14), QPointF(14, 26));
    };
    const auto dash = [](QPainter& p, QColor ink) {
        p.setPen(QPen(ink, 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(13, 24), QPointF(27, 24));
    };
    const auto letter = [](const char* text) {
        // Captures the pointer, not the text. That holds because the labels are string literals,
        // which live as long as the program.
        return [text](QPainter& p, QColor ink) {
            Text(p, QRectF(0, 0, 32, 32), QString::fromUtf8(text), 15, 800, ink);
        };
    };
    const struct {
        const char* name;
        int size;
        std::function<void(QPainter&, QColor)> glyph;
    } icons[] = {{"CloseBtn", 40, cross},
                 {"MinBtn", 40, dash},
                 {"FbBtn", 32, letter("f")},
                 {"YouTubeBtn", 32, letter("\xe2\x96\xb6")},
                 {"DiscordBtn", 32, letter("D")}};
    const struct {
        const char* suffix;
        Look look;
    } looks[] = {{"up", Look::Enabled}, {"over", Look::Over}, {"down", Look::Down}};
    for (const auto& icon : icons) {
        for (const auto& look : looks) {
            // The size also decides the shape: 40-pixel icons are round, 32-pixel ones square with
            // rounded corners.
            layoutImage(
                QStringLiteral("%1_%2").arg(QLatin1String(icon.name), QLatin1String(look.suffix)),
                IconButton(icon.size, look.look, icon.glyph, icon.size == 40));
        }
    }
    for (const auto& look : looks) {
        layoutImage(QStringLiteral("WebsiteBtn_%1").arg(QLatin1String(look.suffix)),
                    Website(look.look));
    }

    // A preview of the window as it starts in English, for people to look at.
    QImage preview = artwork.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // The inner block ends this painter before the preview is saved.
        QPainter p(&preview);
        p.drawImage(20, 20, Switch(QStringLiteral("EN"), true));
        p.drawImage(121, 20, Switch(QStringLiteral("PT"), false));
        p.drawImage(222, 20, Switch(QStringLiteral("ES"), false));
        p.drawImage(963, 20, IconButton(40, Look::Enabled, dash, true));
        p.drawImage(1004, 20, IconButton(40, Look::Enabled, cross, true));
        p.drawImage(48, 80, Website(Look::Enabled));
        p.drawImage(754, 82, FullCheck(Look::Enabled));
        p.drawImage(820, 82, FirstBand(Start(QStringLiteral("PLAY"), Look::Enabled), StartHeight));
        QImage bar = Bar(497, 4, false);
        p.drawImage(237, 103, bar);
        // Cut to 300 of 497 pixels, about 60 percent progress.
        p.drawImage(237, 103, Bar(497, 4, true).copy(0, 0, 300, 4));
        // Centred on the end of the filled part: 5 to the left for half its width, and at y = 100
        // its middle is 105, that of the 4-pixel bar at 103.
        p.drawImage(237 + 300 - 5, 100, Peak(10, 10));
        p.setFont(Font(12, 500));
        p.setPen(Mist);
        p.drawText(QRectF(237, 114, 497, 17), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Downloading updates list"));
    }
    ok = Save(preview, out.filePath(QStringLiteral("preview.png"))) && ok;
    for (const int frame : {6, 12, 18}) {
        // Drawn afresh rather than cut from the strip, whose bands are coded. The three frames
        // show the shine at the left, in the middle and at the right: x = 18.5, 97 and 175.5.
        sheet.emplace_back(QStringLiteral("60, frame %1").arg(frame),
                           StartFrame(QStringLiteral("PLAY"), Look::Enabled, frame / 24.0));
    }
    // Comes last because both helpers and the loop above add to the list until here.
    ok = Save(Sheet(sheet), out.filePath(QStringLiteral("sheet.png"))) && ok;
    return ok ? 0 : 1;
}
