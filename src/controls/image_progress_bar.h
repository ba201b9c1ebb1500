#pragma once
// ImageProgressBar: a progress bar drawn from pictures. A background, the part of a bar picture
// that matches the progress, an optional peak picture riding on the bar's moving edge and an
// optional decoration on top. It fills in one of four directions over a signed 64-bit range.
//
// Window thread only. Every setter recomposes the whole image at once and repaints the widget
// synchronously (when it is visible); there is no deferred repaint. No range is enforced:
// Position may lie outside [Min, Max] and Max may not exceed Min; the bar then shows what the
// painting rules say (nothing, or full).

#include <QImage>
#include <QWidget>

#include <cstdint>

namespace controls {

enum ProgressDirection : std::int32_t {
    pdLeftToRight = 0,
    pdRightToLeft = 1,
    pdBottomToTop = 2,
    pdTopToBottom = 3,
};

class ImageProgressBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qint32 Direction READ Direction WRITE SetDirectionValue)
    Q_PROPERTY(QImage Background READ Background WRITE SetBackground)
    Q_PROPERTY(QImage Bar READ Bar WRITE SetBar)
    Q_PROPERTY(QImage Decoration READ Decoration WRITE SetDecoration)
    Q_PROPERTY(qint32 DecorationOffsetX READ DecorationOffsetX WRITE SetDecorX)
    Q_PROPERTY(qint32 DecorationOffsetY READ DecorationOffsetY WRITE SetDecorY)
    Q_PROPERTY(qint64 Min READ Min WRITE SetMin)
    Q_PROPERTY(qint64 Max READ Max WRITE SetMax)
    Q_PROPERTY(QImage Peak READ Peak WRITE SetPeak)
    Q_PROPERTY(qint32 PeakOffsetX READ PeakOffsetX WRITE SetPeakX)
    Q_PROPERTY(qint32 PeakOffsetY READ PeakOffsetY WRITE SetPeakY)
    Q_PROPERTY(qint64 Position READ Position WRITE SetPosition)

public:
    // 200 × 20 pixels, Min 0, Max 100, Position 0, left to right, no pictures.
    explicit ImageProgressBar(QWidget* parent = nullptr);
    ~ImageProgressBar() override;

    const QImage& Background() const { return background; }
    // Stores an opaque copy (alpha dropped, colours kept) and resizes the control to the
    // picture. An empty picture leaves the size as it is.
    void SetBackground(const QImage& picture);

    const QImage& Bar() const { return bar; }
    // Stores an opaque copy. Where the bar rectangle reaches past a smaller picture, or the
    // picture is empty, what lies beneath (background) stays visible.
    void SetBar(const QImage& picture);

    const QImage& Peak() const { return peak; }
    void SetPeak(const QImage& picture);  // transparency kept
    const QImage& Decoration() const { return decoration; }
    void SetDecoration(const QImage& picture);  // transparency kept

    std::int32_t PeakOffsetX() const { return peakOffsetX; }
    std::int32_t PeakOffsetY() const { return peakOffsetY; }
    void SetPeakX(std::int32_t value);
    void SetPeakY(std::int32_t value);
    std::int32_t DecorationOffsetX() const { return decorationOffsetX; }
    std::int32_t DecorationOffsetY() const { return decorationOffsetY; }
    void SetDecorX(std::int32_t value);
    void SetDecorY(std::int32_t value);

    std::int64_t Min() const { return min; }
    std::int64_t Max() const { return max; }
    std::int64_t Position() const { return position; }
    void SetMin(std::int64_t value);
    void SetMax(std::int64_t value);
    void SetPosition(std::int64_t value);

    ProgressDirection Direction() const { return direction; }
    void SetProgressDirection(ProgressDirection value);

    // Composes the whole image into the buffer and shows it at once.
    void Paint();

    // The composed image (opaque, the control's size), as last painted.
    const QImage& Buffer() const { return buffer; }

    // The filled length along the direction of growth, E the extent: ((P - Lo) × E) / (Hi - Lo),
    // truncated, at most E; 0 unless P > Lo and Hi > Lo. Exact over the whole 64-bit range.
    static std::int64_t FilledLength(std::int64_t position, std::int64_t min, std::int64_t max,
                                     std::int64_t extent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetDirectionValue(qint32 value);
    void Compose();

    QImage bar;
    QImage background;
    QImage peak;
    QImage decoration;
    // Kept for the control's life and only resized, so painting allocates nothing.
    QImage buffer;
    std::int32_t peakOffsetX = 0;
    std::int32_t peakOffsetY = 0;
    std::int32_t decorationOffsetX = 0;
    std::int32_t decorationOffsetY = 0;
    std::int64_t position = 0;
    std::int64_t min = 0;
    std::int64_t max = 100;
    ProgressDirection direction = pdLeftToRight;
};

}  // namespace controls
