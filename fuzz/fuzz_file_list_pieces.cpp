// The update list read in pieces against the whole document's parse: for any body and piece
// size (the first byte), both readings give the same answer, field by field.
#include "fuzz_folder.h"

#include "engine/list/file_list.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const qsizetype pieceBytes = 1 + data[0] % 64;
    const QByteArray body(reinterpret_cast<const char*>(data + 1),
                          static_cast<qsizetype>(size - 1));
    const engine::UpdateList whole = engine::ReadFileListWhole(body);
    const engine::UpdateList shared = engine::ReadFileListInPieces(body, pieceBytes);
    FUZZ_CHECK(shared == whole, QStringLiteral("pieces of %1 bytes").arg(pieceBytes));
    QByteArray only = body;
    only.detach();
    const engine::UpdateList alone = engine::ReadFileListInPieces(std::move(only), pieceBytes);
    FUZZ_CHECK(alone == whole, QStringLiteral("pieces of %1 bytes, held alone").arg(pieceBytes));
    return 0;
}
