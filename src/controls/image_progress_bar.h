#pragma once
// ImageProgressBar: a progress bar drawn from pictures. A background, the part of a bar picture
// that matches the progress, an optional peak picture riding on the bar's moving edge and an
// optional decoration on top. It fills in one of four directions over a signed 64-bit range.
//
// Window thread only. Every setter recomposes the whole image at once and repaints the widget
// synchronously (when it is visible); there is no deferred repaint. No range is enforced:
// the position may lie outside [min, max] and max may not exceed min; the bar then shows what
// the painting rules say (nothing, or full).

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <utility>

namespace controls {

enum class ProgressDirection : std::int32_t {
    LeftToRight = 0,
    RightToLeft = 1,
    BottomToTop = 2,
    TopToBottom = 3,
};

class ImageProgressBar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qint32 direction READ directionValue WRITE SetDirectionValue)
    Q_PROPERTY(QImage background READ background WRITE SetBackground)
    Q_PROPERTY(QImage bar READ bar WRITE SetBar)
    Q_PROPERTY(QImage decoration READ decoration WRITE SetDecoration)
    Q_PROPERTY(qint32 decorationOffsetX READ decorationOffsetX WRITE SetDecorationOffsetX)
    Q_PROPERTY(qint32 decorationOffsetY READ decorationOffsetY WRITE SetDecorationOffsetY)
    Q_PROPERTY(qint64 min READ min WRITE SetMin)
    Q_PROPERTY(qint64 max READ max WRITE SetMax)
    Q_PROPERTY(QImage peak READ peak WRITE SetPeak)
    Q_PROPERTY(qint32 peakOffsetX READ peakOffsetX WRITE SetPeakOffsetX)
    Q_PROPERTY(qint32 peakOffsetY READ peakOffsetY WRITE SetPeakOffsetY)
    Q_PROPERTY(qint64 position READ position WRITE SetPosition)

public:
    // 200 × 20 pixels, min 0, max 100, position 0, left to right, no pictures.
    explicit ImageProgressBar(QWidget* parent = nullptr);
    ~ImageProgressBar() override;

    const QImage& background() const { return background_; }
    // Stores an opaque copy (alpha dropped, colours kept) and resizes the control to the
    // picture. An empty picture leaves the size as it is.
    void SetBackground(const QImage& picture);

    const QImage& bar() const { return bar_; }
    // Stores an opaque copy. Where the bar rectangle reaches past a smaller picture, or the
    // picture is empty, what lies beneath (background) stays visible.
    void SetBar(const QImage& picture);

    const QImage& peak() const { return peak_; }
    void SetPeak(const QImage& picture);  // transparency kept
    const QImage& decoration() const { return decoration_; }
    void SetDecoration(const QImage& picture);  // transparency kept

    std::int32_t peakOffsetX() const { return peakOffsetX_; }
    std::int32_t peakOffsetY() const { return peakOffsetY_; }
    void SetPeakOffsetX(std::int32_t value);
    void SetPeakOffsetY(std::int32_t value);
    std::int32_t decorationOffsetX() const { return decorationOffsetX_; }
    std::int32_t decorationOffsetY() const { return decorationOffsetY_; }
    void SetDecorationOffsetX(std::int32_t value);
    void SetDecorationOffsetY(std::int32_t value);

    std::int64_t min() const { return min_; }
    std::int64_t max() const { return max_; }
    std::int64_t position() const { return position_; }
    void SetMin(std::int64_t value);
    void SetMax(std::int64_t value);
    void SetPosition(std::int64_t value);

    ProgressDirection direction() const { return direction_; }
    void SetDirection(ProgressDirection value);

    // Composes the whole image into the buffer and shows it at once.
    void Paint();

    // The composed image (opaque, the control's size), as last painted.
    const QImage& buffer() const { return buffer_; }

    // The filled length along the direction of growth, E the extent: ((P - Lo) × E) / (Hi - Lo),
    // truncated, at most E; 0 unless P > Lo and Hi > Lo. Exact over the whole 64-bit range.
    static std::int64_t FilledLength(std::int64_t position, std::int64_t min, std::int64_t max,
                                     std::int64_t extent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    qint32 directionValue() const { return static_cast<qint32>(direction_); }
    void SetDirectionValue(qint32 value);
    // Stores `value` in `field` and paints: what every setter does.
    template <class T>
    void Store(T& field, T value) {
        field = std::move(value);
        Paint();
    }
    void Compose();

    QImage bar_;
    QImage background_;
    QImage peak_;
    QImage decoration_;
    // Kept for the control's life and only resized, so painting allocates nothing.
    QImage buffer_;
    std::int32_t peakOffsetX_ = 0;
    std::int32_t peakOffsetY_ = 0;
    std::int32_t decorationOffsetX_ = 0;
    std::int32_t decorationOffsetY_ = 0;
    std::int64_t position_ = 0;
    std::int64_t min_ = 0;
    std::int64_t max_ = 100;
    ProgressDirection direction_ = ProgressDirection::LeftToRight;
};

}  // namespace controls
