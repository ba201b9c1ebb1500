#pragma once
// The one reader of byte-order marks: which encoding a text file's first bytes name. UTF-8
// (EF BB BF), UTF-16 LE (FF FE) or BE (FE FF); without a mark, UTF-8. Any thread.

#include <QByteArrayView>
#include <QStringConverter>

namespace engine {

struct ByteOrderMark {
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    qsizetype length = 0;  // bytes of the mark, to skip before decoding
};

ByteOrderMark DetectByteOrderMark(QByteArrayView bytes);

}  // namespace engine
