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
    if (picture.isNull()) {
        return {};
    }
    return picture.convertToFormat(QImage::Format_ARGB32).convertToFormat(QImage::Format_RGB32);
}

// A rectangle from exclusive edges, or none when an edge lies outside the int range (offsets
// are free 32-bit values, so sums can leave it).
std::optional<QRect> FromEdges(std::int64_t left, std::int64_t top, std::int64_t right,
                               std::int64_t bottom) {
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
    resize(200, 20);
    Compose();
}

ImageProgressBar::~ImageProgressBar() = default;

void ImageProgressBar::SetBackground(const QImage& picture) {
    background = Opaque(picture);
    if (!background.isNull()) {
        resize(background.size());
    }
    Paint();
}

void ImageProgressBar::SetBar(const QImage& picture) {
    bar = Opaque(picture);
    Paint();
}

void ImageProgressBar::SetPeak(const QImage& picture) {
    peak = picture;
    Paint();
}

void ImageProgressBar::SetDecoration(const QImage& picture) {
    decoration = picture;
    Paint();
}

void ImageProgressBar::SetPeakX(std::int32_t value) {
    peakOffsetX = value;
    Paint();
}

void ImageProgressBar::SetPeakY(std::int32_t value) {
    peakOffsetY = value;
    Paint();
}

void ImageProgressBar::SetDecorX(std::int32_t value) {
    decorationOffsetX = value;
    Paint();
}

void ImageProgressBar::SetDecorY(std::int32_t value) {
    decorationOffsetY = value;
    Paint();
}

void ImageProgressBar::SetMin(std::int64_t value) {
    min = value;
    Paint();
}

void ImageProgressBar::SetMax(std::int64_t value) {
    max = value;
    Paint();
}

void ImageProgressBar::SetPosition(std::int64_t value) {
    position = value;
    Paint();
}

void ImageProgressBar::SetProgressDirection(ProgressDirection value) {
    direction = value;
    Paint();
}

void ImageProgressBar::SetDirectionValue(qint32 value) {
    if (value >= pdLeftToRight && value <= pdTopToBottom) {
        SetProgressDirection(static_cast<ProgressDirection>(value));
    }
}

std::int64_t ImageProgressBar::FilledLength(std::int64_t position, std::int64_t min,
                                            std::int64_t max, std::int64_t extent) {
    if (!(position > min && max > min) || extent <= 0) {
        return 0;
    }
    const Wide filled = (Wide{position} - min) * extent / (Wide{max} - min);
    return filled > extent ? extent : static_cast<std::int64_t>(filled);
}

void ImageProgressBar::Paint() {
    Compose();
    repaint();  // synchronous; does nothing while the control is hidden
}

void ImageProgressBar::Compose() {
    const int w = width();
    const int h = height();
    if (buffer.size() != QSize(w, h)) {
        buffer = QImage(w, h, QImage::Format_RGB32);
    }
    if (buffer.isNull()) {
        return;
    }
    // Outside the background the buffer shows black, not the previous paint: a bar that shrinks
    // over a small background must not leave its old pixels behind.
    buffer.fill(Qt::black);
    QPainter painter(&buffer);
    if (!background.isNull()) {
        painter.drawImage(QPoint(0, 0), background);
    }

    if (position > min && max > min) {
        const bool horizontal = direction == pdLeftToRight || direction == pdRightToLeft;
        const std::int64_t extent = horizontal ? w : h;
        const std::int64_t m = FilledLength(position, min, max, extent);

        QRect barRect;
        switch (direction) {
            case pdLeftToRight:
                barRect = QRect(0, 0, static_cast<int>(m), h);
                break;
            case pdRightToLeft:
                barRect = QRect(static_cast<int>(w - m), 0, static_cast<int>(m), h);
                break;
            case pdBottomToTop:
                barRect = QRect(0, static_cast<int>(h - m), w, static_cast<int>(m));
                break;
            case pdTopToBottom:
                barRect = QRect(0, 0, w, static_cast<int>(m));
                break;
        }
        // A plain unscaled copy of the bar picture's pixels in the same rectangle.
        const QRect source = barRect & bar.rect();
        if (!source.isEmpty()) {
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(source.topLeft(), bar, source);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }

        if (!peak.isNull() && position < max) {
            const std::int64_t pw = peak.width();
            const std::int64_t ph = peak.height();
            const std::int64_t px = peakOffsetX;
            const std::int64_t py = peakOffsetY;
            std::optional<QRect> peakRect;
            switch (direction) {
                case pdLeftToRight:
                    peakRect = FromEdges(m - pw / 2 + px, (h - ph) / 2 + py, m + pw / 2 + px,
                                         (h + ph) / 2 + py);
                    break;
                case pdRightToLeft:
                    peakRect = FromEdges(w - m - pw / 2 + px, (h - ph) / 2 + py,
                                         w - m + pw / 2 + px, (h + ph) / 2 + py);
                    break;
                case pdBottomToTop:
                    peakRect = FromEdges((w - pw) / 2 + px, h - m - ph / 2 + py, (w + pw) / 2 + px,
                                         h - m + ph / 2 + py);
                    break;
                case pdTopToBottom:
                    peakRect = FromEdges((w - pw) / 2 + px, m - ph / 2 + py, (w + pw) / 2 + px,
                                         m + ph / 2 + py);
                    break;
            }
            if (peakRect && !peakRect->isEmpty()) {
                painter.drawImage(*peakRect, peak);  // scaled into the rectangle, alpha-blended
            }
        }
    }

    if (!decoration.isNull()) {
        const std::optional<QRect> rect =
            FromEdges(decorationOffsetX, decorationOffsetY,
                      std::int64_t{decorationOffsetX} + decoration.width(),
                      std::int64_t{decorationOffsetY} + decoration.height());
        if (rect) {
            painter.drawImage(*rect, decoration);
        }
    }
}

void ImageProgressBar::paintEvent(QPaintEvent*) {
    if (buffer.size() != size()) {
        Compose();
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), buffer);  // the finished image in one copy
}

void ImageProgressBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Compose();
}

}  // namespace controls
