#include "support/bunzip.h"

#include <bzlib.h>

namespace testing_support {

QByteArray Bunzip(const QByteArray& bytes, int* streams) {
    QByteArray text("");
    int count = 0;
    qsizetype offset = 0;
    char buffer[65536];
    while (offset < bytes.size()) {
        bz_stream stream{};
        if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
            return {};
        }
        stream.next_in = const_cast<char*>(bytes.constData() + offset);
        stream.avail_in = static_cast<unsigned>(bytes.size() - offset);
        int status = BZ_OK;
        while (status == BZ_OK) {
            stream.next_out = buffer;
            stream.avail_out = sizeof buffer;
            status = BZ2_bzDecompress(&stream);
            text.append(buffer, static_cast<qsizetype>(sizeof buffer - stream.avail_out));
            if (status == BZ_OK && stream.avail_in == 0 && stream.avail_out != 0) {
                status = BZ_UNEXPECTED_EOF;
            }
        }
        offset = bytes.size() - stream.avail_in;
        BZ2_bzDecompressEnd(&stream);
        if (status != BZ_STREAM_END) {
            return {};
        }
        ++count;
    }
    if (streams != nullptr) {
        *streams = count;
    }
    return text;
}

}  // namespace testing_support
