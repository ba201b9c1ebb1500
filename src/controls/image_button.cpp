#include "controls/image_button.h"

#include "controls/animation_strip.h"
#include "controls/errors.h"
#include "platform/dialogs.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

namespace controls {

void ButtonPicture::Assign(const QImage& image) {
    graphic = image;
    Q_EMIT OnChange();
}

ImageButton::ImageButton(QWidget* parent) : QWidget(parent) {
    for (ButtonPicture* look : {&overPict, &downPict, &upPict, &disPict}) {
        connect(look, &ButtonPicture::OnChange, this, [this, look] { OnChange(look); });
    }
    connect(&timer, &QTimer::timeout, this, &ImageButton::OnTimer);
    timer.setInterval(1000);
    timer.start();
}

ImageButton::~ImageButton() {
    timer.stop();
}

void ImageButton::SetPicture(const QImage& image) {
    picture = image;
    if (autoSize && !picture.isNull()) {
        resize(picture.size());
    }
    update();
}

void ImageButton::SetAutoSize(bool value) {
    autoSize = value;
    if (autoSize && !picture.isNull()) {
        resize(picture.size());
    }
}

void ImageButton::SetEnabled(bool enabled) {
    setEnabled(enabled);
    // Also when the widget already had that state: the look is put back in any case.
    ApplyEnabled(isEnabled());
}

void ImageButton::ApplyEnabled(bool enabled) {
    state = enabled ? ButtonState::Up : ButtonState::Disabled;
    SetPicture(LookPicture(state).Graphic());
}

void ImageButton::SetFramesCount(std::uint32_t value) {
    frame = 0;
    if (value != 0) {
        framesCount = value;
        framesReady = false;
    } else {
        framesCount = 1;
    }
}

void ImageButton::SetInterval(std::uint32_t milliseconds) {
    interval = milliseconds;
    timer.setInterval(static_cast<int>(std::min<std::uint32_t>(milliseconds, INT32_MAX)));
}

const std::vector<QImage>& ImageButton::Frames(ButtonState look) const {
    switch (look) {
        case ButtonState::Disabled:
            return disFrames;
        case ButtonState::Down:
            return downFrames;
        case ButtonState::Over:
            return overFrames;
        case ButtonState::Up:
            break;
    }
    return upFrames;
}

const ButtonPicture& ImageButton::LookPicture(ButtonState look) const {
    switch (look) {
        case ButtonState::Disabled:
            return disPict;
        case ButtonState::Down:
            return downPict;
        case ButtonState::Over:
            return overPict;
        case ButtonState::Up:
            break;
    }
    return upPict;
}

void ImageButton::ShowLook(ButtonState look) {
    const std::vector<QImage>& frames = Frames(look);
    // A list built for an earlier FramesCount may be shorter than the index until the next
    // rebuild; the whole picture stands in for it.
    SetPicture(frame < frames.size() ? frames[frame] : LookPicture(look).Graphic());
}

void ImageButton::preprocess(const ButtonPicture& look, std::vector<QImage>& frames) {
    frames.clear();
    const QImage& strip = look.Graphic();
    if (strip.isNull()) {
        return;
    }
    const int w = width();
    const int h = height();
    if (strip.size() == QSize(w, h)) {
        return;  // a still look, shown whole
    }
    const std::int64_t stripHeight = std::int64_t{framesCount} * h;
    if (strip.width() == w && strip.height() == stripHeight) {
        frames = DecodeAnimationStrip(strip, w, h, framesCount);
        return;
    }
    platform::ShowMessage(
        QStringLiteral(u"Wymiarowości się nie zgadzają w \"%1\".").arg(objectName()),
        QStringLiteral("%1x%2; %3x%4")
            .arg(strip.width())
            .arg(strip.height())
            .arg(w)
            .arg(stripHeight));
}

void ImageButton::OnChange(const QObject* sender) {
    if (sender == &overPict) {
        preprocess(overPict, overFrames);
    } else if (sender == &downPict) {
        preprocess(downPict, downFrames);
    } else if (sender == &upPict) {
        preprocess(upPict, upFrames);
    } else if (sender == &disPict) {
        preprocess(disPict, disFrames);
    } else {
        throw ControlsError(QStringLiteral("Invalid picture!"));
    }
}

void ImageButton::OnTimer() {
    if (!framesReady) {
        // Set first: a box shown while rebuilding lets further ticks through.
        framesReady = true;
        preprocess(overPict, overFrames);
        preprocess(downPict, downFrames);
        preprocess(upPict, upFrames);
        preprocess(disPict, disFrames);
    }
    ShowLook(state);
    frame = (frame + 1) % framesCount;
}

void ImageButton::MouseDown(Qt::MouseButton button) {
    if (button == Qt::LeftButton && isEnabled()) {
        state = ButtonState::Down;
        ShowLook(state);
        pressed = true;
    }
}

void ImageButton::MouseUp(Qt::MouseButton button, const QPoint& at) {
    const bool wasPressed = pressed;
    pressed = false;
    if (button == Qt::LeftButton && isEnabled()) {
        state = ButtonState::Up;
        ShowLook(state);
        if (wasPressed && rect().contains(at)) {
            Q_EMIT clicked();
        }
    }
}

void ImageButton::OnMouseEnter() {
    if (isEnabled() && !pressed) {
        state = ButtonState::Over;
        ShowLook(state);
    }
}

void ImageButton::OnMouseLeave() {
    if (isEnabled() && !pressed) {
        state = ButtonState::Up;
        ShowLook(state);
    }
}

bool ImageButton::event(QEvent* event) {
    // Qt hands a disabled widget no mouse events, but a release must still end a press that the
    // button was disabled during, or enter and leave would stay blocked.
    if (event->type() == QEvent::MouseButtonRelease && !isEnabled()) {
        pressed = false;
    }
    return QWidget::event(event);
}

void ImageButton::paintEvent(QPaintEvent*) {
    if (!picture.isNull()) {
        QPainter painter(this);
        painter.drawImage(QPoint(0, 0), picture);
    }
}

// Presses and releases stay with the button (accepted), so a parent that drags its window on a
// press never sees a click on a button.
void ImageButton::mousePressEvent(QMouseEvent* event) {
    MouseDown(event->button());
    event->accept();
}

void ImageButton::mouseReleaseEvent(QMouseEvent* event) {
    MouseUp(event->button(), event->position().toPoint());
    event->accept();
}

void ImageButton::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    OnMouseEnter();
}

void ImageButton::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    OnMouseLeave();
}

void ImageButton::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        ApplyEnabled(isEnabled());
    }
}

}  // namespace controls
