#pragma once
// ImageButton: a button made of pictures, one per look (up, over, down, disabled), each of which
// may be an XOR-coded animation strip (animation_strip.h) that the button splits into frames and
// steps through on its timer. All four looks share one frame index, so a change of look goes on
// at the same frame.
//
// Window thread only. Set the button's size before its look pictures: strips are split for the
// size the button has when a list is rebuilt (at a picture change, and at the first tick after
// construction or after a non-zero framesCount).
//
// A look picture that is neither the button's size nor a strip of W × (framesCount × H) shows
// the box "Wymiarowości się nie zgadzają w "NAME"." (NAME is the objectName) through
// platform::ShowBox each time its list is rebuilt; the look then shows the picture whole.

#include <QImage>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace controls {

// A look picture: a raster image that tells its button when it changes, so a picture given in
// place (overLook().SetImage(...)) is split into frames like one given through the setters.
class ButtonPicture : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    const QImage& image() const { return image_; }
    // Stores a copy of `image` and emits changed.
    void SetImage(const QImage& image);

Q_SIGNALS:
    void changed();

private:
    QImage image_;
};

enum class ButtonState : std::int32_t { Disabled = 0, Down = 1, Over = 2, Up = 3 };

class ImageButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool autoSize READ autoSize WRITE SetAutoSize)
    Q_PROPERTY(quint32 framesCount READ framesCount WRITE SetFramesCount)
    Q_PROPERTY(quint32 interval READ interval WRITE SetInterval)

public:
    // Up, enabled, framesCount 1, interval 1000 ms, the timer running.
    explicit ImageButton(QWidget* parent = nullptr);
    ~ImageButton() override;

    // The picture on show, drawn unscaled at the top-left corner. The button overwrites it with
    // its looks; callers may set it directly too (a first look before the first tick).
    const QImage& picture() const { return picture_; }
    void SetPicture(const QImage& image);

    // With autoSize on, the button takes the size of every picture it shows.
    bool autoSize() const { return autoSize_; }
    void SetAutoSize(bool value);

    ButtonPicture& overLook() { return Look(ButtonState::Over).picture; }
    ButtonPicture& downLook() { return Look(ButtonState::Down).picture; }
    ButtonPicture& upLook() { return Look(ButtonState::Up).picture; }
    ButtonPicture& disabledLook() { return Look(ButtonState::Disabled).picture; }
    // Each copies the image into the look picture and rebuilds that look's frames once.
    void SetOverLook(const QImage& image) { overLook().SetImage(image); }
    void SetDownLook(const QImage& image) { downLook().SetImage(image); }
    void SetUpLook(const QImage& image) { upLook().SetImage(image); }
    void SetDisabledLook(const QImage& image) { disabledLook().SetImage(image); }

    // The widget's enabled state (isEnabled). Enabling shows the whole up picture (state Up),
    // disabling the whole disabled picture (state Disabled); QWidget::setEnabled and a parent's
    // enable change do the same.
    void SetEnabled(bool enabled);

    std::uint32_t framesCount() const { return framesCount_; }
    // Restarts at frame 0. A non-zero value is stored and makes the next tick rebuild all frame
    // lists; 0 stores 1 and keeps the lists.
    void SetFramesCount(std::uint32_t value);

    std::uint32_t interval() const { return interval_; }
    void SetInterval(std::uint32_t milliseconds);  // also the timer's period

    ButtonState state() const { return state_; }
    std::uint32_t frame() const { return frame_; }
    bool pressed() const { return pressed_; }
    // The frames of a look; empty when it shows its whole picture.
    const std::vector<QImage>& Frames(ButtonState look) const { return Look(look).frames; }

    // One animation step: rebuilds the lists if they are due, shows the current look at the
    // current frame and advances the frame index modulo framesCount.
    void Tick();
    // The change handler of the four look pictures. Throws ControlsError "Invalid picture!" for
    // any other sender.
    void LookChanged(const QObject* sender);

Q_SIGNALS:
    // A left press and release inside the enabled button.
    void clicked();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // A look: its picture and, for a strip, the frames split from it.
    struct LookFrames {
        ButtonPicture picture;
        std::vector<QImage> frames;
    };

    LookFrames& Look(ButtonState look) { return looks_[static_cast<std::size_t>(look)]; }
    const LookFrames& Look(ButtonState look) const {
        return looks_[static_cast<std::size_t>(look)];
    }
    void HandlePress(Qt::MouseButton button);
    void HandleRelease(Qt::MouseButton button, const QPoint& at);
    void HandleEnter();
    void HandleLeave();
    void ApplyEnabled(bool enabled);
    void BuildFrames(LookFrames& look);
    void ShowLook(ButtonState look);

    // Indexed by ButtonState.
    std::array<LookFrames, 4> looks_;
    bool pressed_ = false;
    bool framesReady_ = false;
    QTimer timer_{this};  // a child of the button, like its other parts
    std::uint32_t framesCount_ = 1;
    std::uint32_t frame_ = 0;
    std::uint32_t interval_ = 1000;
    ButtonState state_ = ButtonState::Up;
    QImage picture_;
    bool autoSize_ = false;
};

}  // namespace controls
