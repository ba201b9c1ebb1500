/*
 * Runs a button drawn from pictures, with one look each for up, down, over and disabled. A change
 * to a look picture emits a signal that leads to preprocess, which splits a matching animation
 * strip into frames or leaves the list empty. Mouse, enable and timer events set or read the
 * shared state and go through ShowLook or SetPicture, which stores the image that paintEvent
 * draws. One frame index serves all the looks, so a change of look does not restart the animation.
 * The button needs its final size before pictures are assigned, because strips are measured
 * against it.
 */
#include "controls/ImgBtn.h"

#include "controls/animation_strip.h"
#include "controls/errors.h"
#include "platform/dialogs.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

namespace controls {

// The image is stored before the signal goes out, because the connected handler reads it back
// through Graphic().
void TPicture::Assign(const QImage& image) {
    graphic = image;
    Q_EMIT OnChange();
}

TImgBtn::TImgBtn(QWidget* parent) : QWidget(parent) {
    // Each lambda captures the address of its picture, which OnChange compares to find the frame
    // list to rebuild.
    for (TPicture* look : {&overPict, &downPict, &upPict, &disPict}) {
        connect(look, &TPicture::OnChange, this, [this, look] { OnChange(look); });
    }
    connect(&timer, &QTimer::timeout, this, &TImgBtn::OnTimer);
    timer.setInterval(1000);
    timer.start();
}

TImgBtn::~TImgBtn() {
    timer.stop();
}

// A null picture keeps the current size even with autoSize on, and paintEvent then draws nothing.
void TImgBtn::SetPicture(const QImage& image) {
    picture = image;
    if (autoSize && !picture.isNull()) {
        resize(picture.size());
    }
    update();
}

void TImgBtn::SetAutoSize(bool value) {
    autoSize = value;
    if (autoSize && !picture.isNull()) {
        resize(picture.size());
    }
}

// Passes on isEnabled() rather than the argument: under a disabled parent, setEnabled(true) leaves
// the widget disabled, and the look must follow that.
void TImgBtn::SetEnabled(bool enabled) {
    setEnabled(enabled);
    // Also when the widget already had that state: the look is put back in any case.
    ApplyEnabled(isEnabled());
}

// Puts up the whole picture, not a frame. Painting starts at the top-left corner, so a strip shows
// its frame 0 there until ShowLook next runs.
void TImgBtn::ApplyEnabled(bool enabled) {
    state = enabled ? ButtonState::Up : ButtonState::Disabled;
    SetPicture(LookPicture(state).Graphic());
}

// The index restarts because the old one may not exist under the new count, such as frame 7 when
// the count becomes 4. Zero becomes 1, which keeps the modulo in OnTimer valid.
void TImgBtn::SetFramesCount(std::uint32_t value) {
    frame = 0;
    if (value != 0) {
        framesCount = value;
        framesReady = false;
    } else {
        framesCount = 1;
    }
}

void TImgBtn::SetInterval(std::uint32_t milliseconds) {
    interval = milliseconds;
    // QTimer takes an int, so 3000000000 is cut to 2147483647 here, while interval keeps the value
    // as given.
    timer.setInterval(static_cast<int>(std::min<std::uint32_t>(milliseconds, INT32_MAX)));
}

const std::vector<QImage>& TImgBtn::Frames(ButtonState look) const {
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

const TPicture& TImgBtn::LookPicture(ButtonState look) const {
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

// With frame 2, a list of four gives frames[2]; an empty list gives the whole picture.
void TImgBtn::ShowLook(ButtonState look) {
    const std::vector<QImage>& frames = Frames(look);
    // A list built for an earlier FramesCount may be shorter than the index until the next
    // rebuild; the whole picture stands in for it.
    SetPicture(frame < frames.size() ? frames[frame] : LookPicture(look).Graphic());
}

// Refills one look's list for the present size and framesCount. The list is emptied first, so the
// early returns and the mismatch leave no old frames behind.
void TImgBtn::preprocess(const TPicture& look, std::vector<QImage>& frames) {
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
    // Computed in 64 bits so that a large count cannot wrap into a false match. A 30x20 button
    // with framesCount 4 needs a strip of 30x80.
    const std::int64_t stripHeight = std::int64_t{framesCount} * h;
    if (strip.width() == w && strip.height() == stripHeight) {
        frames = DecodeAnimationStrip(strip, w, h, framesCount);
        return;
    }
    // The picture's size comes first and the expected strip size second, for example "30x60;
    // 30x80".
    platform::ShowMessage(
        QStringLiteral(u"Wymiarowości się nie zgadzają w \"%1\".").arg(objectName()),
        QStringLiteral("%1x%2; %3x%4")
            .arg(strip.width())
            .arg(strip.height())
            .arg(w)
            .arg(stripHeight));
}

void TImgBtn::OnChange(const QObject* sender) {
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

void TImgBtn::OnTimer() {
    if (!framesReady) {
        // Set first: a box shown while rebuilding lets further ticks through.
        framesReady = true;
        preprocess(overPict, overFrames);
        preprocess(downPict, downFrames);
        preprocess(upPict, upFrames);
        preprocess(disPict, disFrames);
    }
    // Shown before the index advances, so frame 0 gets its turn after a restart. With framesCount
    // 4 the index runs 0, 1, 2, 3, 0.
    ShowLook(state);
    frame = (frame + 1) % framesCount;
}

// The look changes at once instead of at the next tick. The pressed flag then keeps enter and
// leave from replacing it.
void TImgBtn::MouseDown(Qt::MouseButton button) {
    if (button == Qt::LeftButton && isEnabled()) {
        state = ButtonState::Down;
        ShowLook(state);
        pressed = true;
    }
}

void TImgBtn::MouseUp(Qt::MouseButton button, const QPoint& at) {
    const bool wasPressed = pressed;
    pressed = false;
    if (button == Qt::LeftButton && isEnabled()) {
        state = ButtonState::Up;
        ShowLook(state);
        // A click needs a press that began here and a release inside: in a 30x20 button (29, 19)
        // counts and (30, 19) does not. The signal comes last, so its handlers find state and
        // pressed already updated.
        if (wasPressed && rect().contains(at)) {
            Q_EMIT clicked();
        }
    }
}

void TImgBtn::OnMouseEnter() {
    if (isEnabled() && !pressed) {
        state = ButtonState::Over;
        ShowLook(state);
    }
}

void TImgBtn::OnMouseLeave() {
    if (isEnabled() && !pressed) {
        state = ButtonState::Up;
        ShowLook(state);
    }
}

bool TImgBtn::event(QEvent* event) {
    // Qt hands a disabled widget no mouse events, but a release must still end a press that the
    // button was disabled during, or enter and leave would stay blocked.
    if (event->type() == QEvent::MouseButtonRelease && !isEnabled()) {
        pressed = false;
    }
    return QWidget::event(event);
}

void TImgBtn::paintEvent(QPaintEvent*) {
    if (!picture.isNull()) {
        QPainter painter(this);
        painter.drawImage(QPoint(0, 0), picture);
    }
}

// Presses and releases stay with the button (accepted), so a parent that drags its window on a
// press never sees a click on a button.
void TImgBtn::mousePressEvent(QMouseEvent* event) {
    MouseDown(event->button());
    event->accept();
}

void TImgBtn::mouseReleaseEvent(QMouseEvent* event) {
    MouseUp(event->button(), event->position().toPoint());
    event->accept();
}

void TImgBtn::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    OnMouseEnter();
}

void TImgBtn::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    OnMouseLeave();
}

// Also reached when a parent's enabled state changes this widget's, so the look follows without a
// call to SetEnabled.
void TImgBtn::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        ApplyEnabled(isEnabled());
    }
}

}  // namespace controls
