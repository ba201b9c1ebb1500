#pragma once
// The controls tests' application object and pictures.

#include "controls/test_application.h"

#include <QColor>
#include <QImage>

#include <ostream>

// Size, format and a few pixels of an image, so a failed comparison says what differs.
inline void PrintTo(const QImage& image, std::ostream* out) {
    *out << image.width() << "x" << image.height() << " format " << int(image.format());
    if (!image.isNull()) {
        *out << std::hex << " pixels (0,0)=" << image.pixel(0, 0)
             << " centre=" << image.pixel(image.width() / 2, image.height() / 2)
             << " last=" << image.pixel(image.width() - 1, image.height() - 1) << std::dec;
    }
}

namespace controls_test {

inline void EnsureApplication() {
    widget_test::EnsureApplication("controls_tests");
}

inline QImage Solid(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

}  // namespace controls_test
