/*
 * Draws a progress bar by composing pictures into an off-screen buffer and copying that buffer to
 * the widget. Setters store their value and call Paint, which recomposes and repaints at once; a
 * resize recomposes too. Compose layers the background, the filled part of the bar, the peak at
 * its moving edge and the decoration, in that order. FilledLength supplies the edge that both bar
 * and peak are placed by.
 */
#include "controls/image_progress_bar.h"

#include <QPainter>

#include <limits>
#include <optional>

namespace controls {

namespace {

// The painting arithmetic needs (P - Lo) × E exactly, beyond 64 bits.
__extension__ using Wide = __int128;

// Drops the alpha channel and keeps the colours as stored, as a PNG's transparency removal does
// (a fully transparent pixel shows its colour).
QImage Opaque(const QImage& picture) {
    // The step through ARGB32 turns premultiplied colours back into plain ones before the alpha is
    // dropped.
    if (picture.isNull()) {
        return {};
    }
    return picture.convertToFormat(QImage::Format_ARGB32).convertToFormat(QImage::Format_RGB32);
}

// A rectangle from exclusive edges, or none when an edge lies outside the int range (offsets
// are free 32-bit values, so sums can leave it).
std::optional<QRect> FromEdges(std::int64_t left, std::int64_t top, std::int64_t right,
                               std::int64_t bottom) {
    // Half the int range is allowed, so that the differences below fit as well: 1073741823 -
    // (-1073741824) is exactly 2147483647.
    constexpr std::int64_t lo = std::numeric_limits<int>::min() / 2;
    constexpr std::int64_t hi = std::numeric_limits<int>::max() / 2;
    for (std::int64_t v : {left, top, right, bottom}) {
        if (v < lo || v > hi) {
            return std::nullopt;
        }
    }
    return QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                 static_cast<int>(bottom - top));
}

}  // namespace

ImageProgressBar::ImageProgressBar(QWidget* parent) : QWidget(parent) {
    // The buffer is opaque and covers the whole control.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Qt delays the resize event of a hidden widget until it is shown, so the buffer is composed
    // here by hand to be valid from the start.
    resize(200, 20);
    Compose();
}

ImageProgressBar::~ImageProgressBar() = default;

void ImageProgressBar::SetBackground(const QImage& picture) {
    // Stored before the resize, because a resize event may compose straight away and must find the
    // new picture. Paint is still needed afterwards: a picture of the same size causes no resize
    // event.
    background_ = Opaque(picture);
    if (!background_.isNull()) {
        resize(background_.size());
    }
    Paint();
}

void ImageProgressBar::SetBar(const QImage& picture) {
    Store(bar_, Opaque(picture));
}

void ImageProgressBar::SetPeak(const QImage& picture) {
    Store(peak_, picture);
}

void ImageProgressBar::SetDecoration(const QImage& picture) {
    Store(decoration_, picture);
}

void ImageProgressBar::SetPeakOffsetX(std::int32_t value) {
    Store(peakOffsetX_, value);
}

void ImageProgressBar::SetPeakOffsetY(std::int32_t value) {
    Store(peakOffsetY_, value);
}

void ImageProgressBar::SetDecorationOffsetX(std::int32_t value) {
    Store(decorationOffsetX_, value);
}

void ImageProgressBar::SetDecorationOffsetY(std::int32_t value) {
    Store(decorationOffsetY_, value);
}

void ImageProgressBar::SetMin(std::int64_t value) {
    Store(min_, value);
}

void ImageProgressBar::SetMax(std::int64_t value) {
    Store(max_, value);
}

void ImageProgressBar::SetPosition(std::int64_t value) {
    Store(position_, value);
}

void ImageProgressBar::SetDirection(ProgressDirection value) {
    Store(direction_, value);
}

void ImageProgressBar::SetDirectionValue(qint32 value) {
    // Values such as -1 or 4 are ignored without a repaint, which keeps direction_ on one of the
    // four enumerators that the switches in Compose handle.
    if (value >= static_cast<qint32>(ProgressDirection::LeftToRight) &&
        value <= static_cast<qint32>(ProgressDirection::TopToBottom)) {
        SetDirection(static_cast<ProgressDirection>(value));
    }
}

std::int64_t ImageProgressBar::FilledLength(std::int64_t position, std::int64_t min,
                                            std::int64_t max, std::int64_t extent) {
    if (!(position > min && max > min) || extent <= 0) {
        return 0;
    }
    // Widened before subtracting, since the span from the lowest to the highest 64-bit value needs
    // 64 unsigned bits. Position 30 in 0 to 100 over 200 pixels gives 60; position 1 in 0 to 3
    // gives 66, the fraction being cut.
    const Wide filled = (Wide{position} - min) * extent / (Wide{max} - min);
    // A position past max gives more than the extent, such as 500 for position 250 in 0 to 100
    // over 200 pixels, and is capped at 200.
    return filled > extent ? extent : static_cast<std::int64_t>(filled);
}

void ImageProgressBar::Paint() {
    Compose();
    repaint();  // synchronous; does nothing while the control is hidden
}

void ImageProgressBar::Compose() {
    const int w = width();
    const int h = height();
    // The buffer is reallocated only when the size has changed; otherwise its memory is reused.
    if (buffer_.size() != QSize(w, h)) {
        buffer_ = QImage(w, h, QImage::Format_RGB32);
    }
    // A control with no width or height gives a null image, on which a painter cannot work.
    if (buffer_.isNull()) {
        return;
    }
    // Outside the background the buffer shows black, not the previous paint: a bar that shrinks
    // over a small background must not leave its old pixels behind.
    buffer_.fill(Qt::black);
    QPainter painter(&buffer_);
    if (!background_.isNull()) {
        painter.drawImage(QPoint(0, 0), background_);
    }

    // At or below min, or with an empty range, neither bar nor peak is drawn. Just above min the
    // length can still round to 0: the bar is then empty, but the peak is drawn at the starting
    // edge.
    if (position_ > min_ && max_ > min_) {
        const bool horizontal = direction_ == ProgressDirection::LeftToRight ||
                                direction_ == ProgressDirection::RightToLeft;
        const std::int64_t extent = horizontal ? w : h;
        const std::int64_t m = FilledLength(position_, min_, max_, extent);

        QRect barRect;
        switch (direction_) {
            case ProgressDirection::LeftToRight:
                barRect = QRect(0, 0, static_cast<int>(m), h);
                break;
            case ProgressDirection::RightToLeft:
                // The rectangle serves as source and target alike, so progress uncovers the bar
                // picture in place instead of sliding it. With w 200 and m 60 it shows columns 140
                // to 199.
                barRect = QRect(static_cast<int>(w - m), 0, static_cast<int>(m), h);
                break;
            case ProgressDirection::BottomToTop:
                barRect = QRect(0, static_cast<int>(h - m), w, static_cast<int>(m));
                break;
            case ProgressDirection::TopToBottom:
                barRect = QRect(0, 0, w, static_cast<int>(m));
                break;
        }
        // A plain unscaled copy of the bar picture's pixels in the same rectangle.
        const QRect source = barRect & bar_.rect();
        if (!source.isEmpty()) {
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(source.topLeft(), bar_, source);
            // Blending is restored because the peak and the decoration keep their alpha.
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }

        // The peak marks a moving edge, so it disappears once the position reaches max.
        if (!peak_.isNull() && position_ < max_) {
            const std::int64_t pw = peak_.width();
            const std::int64_t ph = peak_.height();
            const std::int64_t px = peakOffsetX_;
            const std::int64_t py = peakOffsetY_;
            std::optional<QRect> peakRect;
            switch (direction_) {
                case ProgressDirection::LeftToRight:
                    // Centred on the bar's edge along the direction and on the control across it,
                    // then shifted by the offsets. With m 60, h 20 and a 10x10 peak it spans 55 to
                    // 65 across and 5 to 15 down.
                    peakRect = FromEdges(m - pw / 2 + px, (h - ph) / 2 + py, m + pw / 2 + px,
                                         (h + ph) / 2 + py);
                    break;
                case ProgressDirection::RightToLeft:
                    peakRect = FromEdges(w - m - pw / 2 + px, (h - ph) / 2 + py,
                                         w - m + pw / 2 + px, (h + ph) / 2 + py);
                    break;
                case ProgressDirection::BottomToTop:
                    // Growth from the bottom puts the edge at h - m: with h 100, m 30 and a peak
                    // 10 high, the peak spans rows 65 to 75 before the offset.
                    peakRect = FromEdges((w - pw) / 2 + px, h - m - ph / 2 + py, (w + pw) / 2 + px,
                                         h - m + ph / 2 + py);
                    break;
                case ProgressDirection::TopToBottom:
                    peakRect = FromEdges((w - pw) / 2 + px, m - ph / 2 + py, (w + pw) / 2 + px,
                                         m + ph / 2 + py);
                    break;
            }
            // No value means that an offset moved an edge out of range; the peak is then left out
            // and the rest is still painted.
            if (peakRect && !peakRect->isEmpty()) {
                painter.drawImage(*peakRect, peak_);  // scaled into the rectangle, alpha-blended
            }
        }
    }

    if (!decoration_.isNull()) {
        const std::optional<QRect> rect =
            FromEdges(decorationOffsetX_, decorationOffsetY_,
                      std::int64_t{decorationOffsetX_} + decoration_.width(),
                      std::int64_t{decorationOffsetY_} + decoration_.height());
        if (rect) {
            painter.drawImage(*rect, decoration_);
        }
    }
}

void ImageProgressBar::paintEvent(QPaintEvent*) {
    // Covers a paint that arrives with a buffer of another size; otherwise exposing the widget
    // only copies the finished image.
    if (buffer_.size() != size()) {
        Compose();
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), buffer_);  // the finished image in one copy
}

// Composing is enough here, since Qt follows the resize with a paint event that copies the new
// buffer.
void ImageProgressBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Compose();
}

}  // namespace controls
