/*
 * Paints the controls window into an opaque picture, adds the news views shown over it, and then
 * replaces each pixel's alpha with the artwork's. The thumbnail and the PNG writer both start from
 * that picture: one shrinks it to a computed size, the other encodes it for a file. The waiting
 * loop stands apart and keeps events flowing until a caller's condition holds.
 */
#include "ui/preview.h"

#include "platform/files.h"
#include "ui/news_view.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstdint>

namespace ui {

QImage BuildPreview(QWidget& foreground, const QImage& artwork, QSize size) {
    if (size.isEmpty()) {
        return {};
    }
    // Painting into an opaque picture first gives the controls on the window's own backdrop,
    // as they are seen; only then does the artwork decide what is see-through.
    QImage painted(size, QImage::Format_RGB32);
    painted.fill(Qt::white);
    // The whole window, not only what its mask leaves on the screen: the artwork's alpha
    // gives the picture its shape.
    foreground.render(&painted, QPoint(0, 0), QRegion(),
                      QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
    // The news page lies in a window of its own over the window's news area.
    for (NewsView* view : ShownNewsViews(foreground)) {
        view->render(&painted, view->bounds().topLeft());
    }

    QImage preview = painted.convertToFormat(QImage::Format_ARGB32);
    const QImage alpha = artwork.convertToFormat(QImage::Format_ARGB32);
    const int width = preview.width();
    for (int y = 0; y < preview.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(preview.scanLine(y));
        // Rows below the artwork have no source line, and columns past its width are not read;
        // both get alpha 0. With a preview 1064 wide and artwork 1000 wide, columns 1000 to 1063
        // become transparent.
        const auto* source =
            y < alpha.height() ? reinterpret_cast<const QRgb*>(alpha.constScanLine(y)) : nullptr;
        const int covered = source != nullptr ? std::min(width, alpha.width()) : 0;
        for (int x = 0; x < width; ++x) {
            const int a = x < covered ? qAlpha(source[x]) : 0;
            row[x] = qRgba(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), a);
        }
    }
    return preview;
}

QSize ThumbnailSize(QSize size, QSize limit) {
    const std::int64_t w = size.width();
    const std::int64_t h = size.height();
    const std::int64_t maxW = limit.width();
    const std::int64_t maxH = limit.height();
    if (w <= 0 || h <= 0 || (w <= maxW && h <= maxH)) {
        return size;
    }
    // The sizes are positive here, so neither division is by zero, and 64 bits keep the products
    // from overflowing. For 400 x 1000 under 200 x 200, scaledH is 500 and scaledW is 80; 80 fits,
    // so the result is 80 x 200.
    const std::int64_t scaledH = h * maxW / w;
    const std::int64_t scaledW = w * maxH / h;
    if (scaledW > maxW) {
        return QSize(static_cast<int>(maxW), static_cast<int>(scaledH));
    }
    return QSize(static_cast<int>(scaledW), static_cast<int>(maxH));
}

QImage BuildThumbnail(QWidget& foreground, const QImage& artwork, QSize size, QSize limit) {
    QImage preview = BuildPreview(foreground, artwork, size);
    const QSize target = ThumbnailSize(size, limit);
    if (preview.isNull() || target == size) {
        return preview;
    }
    // Truncation can take a side to zero: 1000 x 2 under 200 x 200 gives 200 x 0.
    if (target.isEmpty()) {
        return {};
    }
    return preview.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

bool WriteLivePreview(QWidget& foreground, const QImage& artwork, const QString& path) {
    const QImage preview = BuildPreview(foreground, artwork, foreground.size());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encoding goes to memory first, so a failure here leaves the file at the path untouched.
    if (preview.isNull() || !preview.save(&buffer, "PNG")) {
        return false;
    }
    return platform::WriteFileAtomically(path, png) == 0;
}

bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    while (!ready()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // processEvents does not deliver deleteLater requests by itself, so without this line such
        // objects would pile up during the wait.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
    return true;
}

}  // namespace ui
