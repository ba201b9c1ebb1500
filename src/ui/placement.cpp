#include "ui/placement.h"

#include <algorithm>

namespace ui {

namespace {

// One axis: the window's start for free span [freeStart, freeStart + freeLength) and window
// length `length`, whose drag areas span [dragStart, dragStart + dragLength) inside it.
int Place(int freeStart, int freeLength, int length, int dragStart, int dragLength) {
    int start = freeStart + (freeLength - length) / 2;
    if (length <= freeLength) {
        return std::clamp(start, freeStart, freeStart + freeLength - length);
    }
    if (dragLength <= 0) {
        return start;
    }
    // Shift the least that brings the drag areas inside; when they are wider than the free
    // span, their start is kept on screen.
    const int freeEnd = freeStart + freeLength;
    if (start + dragStart + dragLength > freeEnd) {
        start = freeEnd - dragStart - dragLength;
    }
    if (start + dragStart < freeStart) {
        start = freeStart - dragStart;
    }
    return start;
}

}  // namespace

QPoint WindowPlacement(const QRect& available, QSize size, const QRect& dragAreas) {
    return {
        Place(available.x(), available.width(), size.width(), dragAreas.x(), dragAreas.width()),
        Place(available.y(), available.height(), size.height(), dragAreas.y(), dragAreas.height())};
}

}  // namespace ui
