#include "controls/image_button.h"

#include "controls/animation_strip.h"
#include "controls/errors.h"
#include "platform/dialogs.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

namespace controls {

void ButtonPicture::SetImage(const QImage& image) {
    image_ = image;
    Q_EMIT changed();
}

namespace {

// The order in which the looks are split at a tick (and their boxes shown).
constexpr ButtonState RebuildOrder[] = {ButtonState::Over, ButtonState::Down, ButtonState::Up,
                                        ButtonState::Disabled};

}  // namespace

ImageButton::ImageButton(QWidget* parent) : QWidget(parent) {
    for (LookFrames& look : looks_) {
        ButtonPicture* picture = &look.picture;
        connect(picture, &ButtonPicture::changed, this, [this, picture] { LookChanged(picture); });
    }
    connect(&timer_, &QTimer::timeout, this, &ImageButton::Tick);
    timer_.setInterval(1000);
    timer_.start();
}

ImageButton::~ImageButton() {
    timer_.stop();
}

void ImageButton::SetPicture(const QImage& image) {
    picture_ = image;
    if (autoSize_ && !picture_.isNull()) {
        resize(picture_.size());
    }
    update();
}

void ImageButton::SetAutoSize(bool value) {
    autoSize_ = value;
    if (autoSize_ && !picture_.isNull()) {
        resize(picture_.size());
    }
}

void ImageButton::SetEnabled(bool enabled) {
    setEnabled(enabled);
    // Also when the widget already had that state: the look is put back in any case.
    ApplyEnabled(isEnabled());
}

void ImageButton::ApplyEnabled(bool enabled) {
    state_ = enabled ? ButtonState::Up : ButtonState::Disabled;
    SetPicture(Look(state_).picture.image());
}

void ImageButton::SetFramesCount(std::uint32_t value) {
    frame_ = 0;
    if (value != 0) {
        framesCount_ = value;
        framesReady_ = false;
    } else {
        framesCount_ = 1;
    }
}

void ImageButton::SetInterval(std::uint32_t milliseconds) {
    interval_ = milliseconds;
    timer_.setInterval(static_cast<int>(std::min<std::uint32_t>(milliseconds, INT32_MAX)));
}

void ImageButton::ShowLook(ButtonState look) {
    const LookFrames& shown = Look(look);
    // A list built for an earlier framesCount may be shorter than the index until the next
    // rebuild; the whole picture stands in for it.
    SetPicture(frame_ < shown.frames.size() ? shown.frames[frame_] : shown.picture.image());
}

void ImageButton::BuildFrames(LookFrames& look) {
    look.frames.clear();
    const QImage& strip = look.picture.image();
    if (strip.isNull()) {
        return;
    }
    const int w = width();
    const int h = height();
    if (strip.size() == QSize(w, h)) {
        return;  // a still look, shown whole
    }
    const std::int64_t stripHeight = std::int64_t{framesCount_} * h;
    if (strip.width() == w && strip.height() == stripHeight) {
        look.frames = DecodeAnimationStrip(strip, w, h, framesCount_);
        return;
    }
    platform::ShowBox(QStringLiteral(u"Wymiarowości się nie zgadzają w \"%1\".").arg(objectName()),
                      QStringLiteral("%1x%2; %3x%4")
                          .arg(strip.width())
                          .arg(strip.height())
                          .arg(w)
                          .arg(stripHeight));
}

void ImageButton::LookChanged(const QObject* sender) {
    for (LookFrames& look : looks_) {
        if (sender == &look.picture) {
            BuildFrames(look);
            return;
        }
    }
    throw ControlsError(QStringLiteral("Invalid picture!"));
}

void ImageButton::Tick() {
    if (!framesReady_) {
        // Set first: a box shown while rebuilding lets further ticks through.
        framesReady_ = true;
        for (const ButtonState look : RebuildOrder) {
            BuildFrames(Look(look));
        }
    }
    ShowLook(state_);
    frame_ = (frame_ + 1) % framesCount_;
}

void ImageButton::HandlePress(Qt::MouseButton button) {
    if (button == Qt::LeftButton && isEnabled()) {
        state_ = ButtonState::Down;
        ShowLook(state_);
        pressed_ = true;
    }
}

void ImageButton::HandleRelease(Qt::MouseButton button, const QPoint& at) {
    const bool wasPressed = pressed_;
    pressed_ = false;
    if (button == Qt::LeftButton && isEnabled()) {
        state_ = ButtonState::Up;
        ShowLook(state_);
        if (wasPressed && rect().contains(at)) {
            Q_EMIT clicked();
        }
    }
}

void ImageButton::HandleEnter() {
    if (isEnabled() && !pressed_) {
        state_ = ButtonState::Over;
        ShowLook(state_);
    }
}

void ImageButton::HandleLeave() {
    if (isEnabled() && !pressed_) {
        state_ = ButtonState::Up;
        ShowLook(state_);
    }
}

bool ImageButton::event(QEvent* event) {
    // Qt hands a disabled widget no mouse events, but a release must still end a press that the
    // button was disabled during, or enter and leave would stay blocked.
    if (event->type() == QEvent::MouseButtonRelease && !isEnabled()) {
        pressed_ = false;
    }
    return QWidget::event(event);
}

void ImageButton::paintEvent(QPaintEvent*) {
    if (!picture_.isNull()) {
        QPainter painter(this);
        painter.drawImage(QPoint(0, 0), picture_);
    }
}

// Presses and releases stay with the button (accepted), so a parent that drags its window on a
// press never sees a click on a button.
void ImageButton::mousePressEvent(QMouseEvent* event) {
    HandlePress(event->button());
    event->accept();
}

void ImageButton::mouseReleaseEvent(QMouseEvent* event) {
    HandleRelease(event->button(), event->position().toPoint());
    event->accept();
}

void ImageButton::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    HandleEnter();
}

void ImageButton::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    HandleLeave();
}

void ImageButton::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        ApplyEnabled(isEnabled());
    }
}

}  // namespace controls
