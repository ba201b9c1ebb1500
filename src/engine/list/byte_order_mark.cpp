/*
 * Compares the leading bytes with three marks; when none matches, the struct's defaults stand:
 * UTF-8 with nothing to skip.
 */
#include "engine/list/byte_order_mark.h"

namespace engine {

ByteOrderMark DetectByteOrderMark(QByteArrayView bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return {QStringConverter::Utf8, 3};
    }
    if (bytes.startsWith("\xFF\xFE")) {
        return {QStringConverter::Utf16LE, 2};
    }
    if (bytes.startsWith("\xFE\xFF")) {
        return {QStringConverter::Utf16BE, 2};
    }
    return {};
}

}  // namespace engine
