/*
 * Decodes the input stream by stream, with a fresh decompressor for each, and returns the joined
 * text only when the last one also ends properly.
 */
#include "support/bunzip.h"

#include "engine/bz2/bz_stream.h"

namespace testing_support {

QByteArray Bunzip(const QByteArray& bytes, int* streams) {
    // Not null, so empty input differs from the null array returned on failure.
    QByteArray text("");
    int count = 0;
    qsizetype offset = 0;
    char buffer[65536];
    while (offset < bytes.size()) {
        engine::bz2::DecompressStream stream;
        stream.SetInput(bytes.constData() + offset,
                        static_cast<std::size_t>(bytes.size() - offset));
        int status = BZ_OK;
        while (status == BZ_OK) {
            stream.SetOutput(buffer, sizeof buffer);
            status = stream.Decompress();
            text.append(buffer, static_cast<qsizetype>(sizeof buffer - stream.outputLeft()));
            // With no input left and room still in the buffer the decoder can get no further: the
            // stream is cut short.
            if (status == BZ_OK && stream.inputLeft() == 0 && stream.outputLeft() != 0) {
                status = BZ_UNEXPECTED_EOF;
            }
        }
        offset = bytes.size() - stream.inputLeft();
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
