#pragma once
// ImageButton: a button made of pictures, one per look (up, over, down, disabled), each of which
// may be an XOR-coded animation strip (animation_strip.h) that the button splits into frames and
// steps through on its timer. All four looks share one frame index, so a change of look goes on
// at the same frame.
//
// Window thread only. Set the button's size before its look pictures: strips are split for the
// size the button has when a list is rebuilt (at a picture change, and at the first tick after
// construction or after a non-zero FramesCount).
//
// A look picture that is neither the button's size nor a strip of W × (FramesCount × H) shows
// the box "Wymiarowości się nie zgadzają w "NAME"." (NAME is the objectName) through
// platform::ShowMessage each time its list is rebuilt; the look then shows the picture whole.

#include <QImage>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace controls {

// A look picture: a raster image that tells its button when it changes, so a picture given in
// place (OverPict().Assign(...)) is split into frames like one given through the setters.
class ButtonPicture : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    const QImage& Graphic() const { return graphic; }
    // Stores a copy of `image` and emits OnChange.
    void Assign(const QImage& image);

Q_SIGNALS:
    void OnChange();

private:
    QImage graphic;
};

enum class ButtonState : std::int32_t { Disabled = 0, Down = 1, Over = 2, Up = 3 };

class ImageButton : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(quint32 FramesCount READ FramesCount WRITE SetFramesCount)
    Q_PROPERTY(quint32 Interval READ Interval WRITE SetInterval)

public:
    // Up, enabled, FramesCount 1, Interval 1000 ms, the timer running.
    explicit ImageButton(QWidget* parent = nullptr);
    ~ImageButton() override;

    // The picture on show, drawn unscaled at the top-left corner. The button overwrites it with
    // its looks; callers may set it directly too (a first look before the first tick).
    const QImage& Picture() const { return picture; }
    void SetPicture(const QImage& image);

    // With AutoSize on, the button takes the size of every picture it shows.
    bool AutoSize() const { return autoSize; }
    void SetAutoSize(bool value);

    ButtonPicture& OverPict() { return overPict; }
    ButtonPicture& DownPict() { return downPict; }
    ButtonPicture& UpPict() { return upPict; }
    ButtonPicture& DisPict() { return disPict; }
    // Each copies the image into the look picture and rebuilds that look's frames once.
    void SetOverPict(const QImage& image) { overPict.Assign(image); }
    void SetDownPict(const QImage& image) { downPict.Assign(image); }
    void SetUpPict(const QImage& image) { upPict.Assign(image); }
    void SetDisPict(const QImage& image) { disPict.Assign(image); }

    // The widget's enabled state. Enabling shows the whole up picture (state Up), disabling the
    // whole disabled picture (state Disabled); QWidget::setEnabled and a parent's enable change
    // do the same.
    bool Enabled() const { return isEnabled(); }
    void SetEnabled(bool enabled);

    std::uint32_t FramesCount() const { return framesCount; }
    // Restarts at frame 0. A non-zero value is stored and makes the next tick rebuild all frame
    // lists; 0 stores 1 and keeps the lists.
    void SetFramesCount(std::uint32_t value);

    std::uint32_t Interval() const { return interval; }
    void SetInterval(std::uint32_t milliseconds);  // also the timer's period

    ButtonState State() const { return state; }
    std::uint32_t Frame() const { return frame; }
    bool Pressed() const { return pressed; }
    // The frames of a look; empty when it shows its whole picture.
    const std::vector<QImage>& Frames(ButtonState look) const;

    // One animation step: rebuilds the lists if they are due, shows the current look at the
    // current frame and advances the frame index modulo FramesCount.
    void OnTimer();
    // The change handler of the four look pictures. Throws ControlsError "Invalid picture!" for
    // any other sender.
    void OnChange(const QObject* sender);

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
    void MouseDown(Qt::MouseButton button);
    void MouseUp(Qt::MouseButton button, const QPoint& at);
    void OnMouseEnter();
    void OnMouseLeave();
    void ApplyEnabled(bool enabled);
    void preprocess(const ButtonPicture& look, std::vector<QImage>& frames);
    void ShowLook(ButtonState look);
    const ButtonPicture& LookPicture(ButtonState look) const;

    ButtonPicture overPict;
    ButtonPicture downPict;
    ButtonPicture upPict;
    ButtonPicture disPict;
    bool pressed = false;
    bool framesReady = false;
    QTimer timer{this};  // a child of the button, like its other parts
    std::uint32_t framesCount = 1;
    std::uint32_t frame = 0;
    std::uint32_t interval = 1000;
    std::vector<QImage> overFrames;
    std::vector<QImage> downFrames;
    std::vector<QImage> upFrames;
    std::vector<QImage> disFrames;
    ButtonState state = ButtonState::Up;
    QImage picture;
    bool autoSize = false;
};

}  // namespace controls
