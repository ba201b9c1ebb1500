/*
 * Keeps two numbers in a small file beside the game and decides how they change. ReadDataRecord
 * and WriteDataRecord share one byte layout through the little-endian helpers, so reading and
 * writing must change together. RecordAfterRun computes what to store after a run, and
 * QuickCheckAllowed weighs the stored stamp against a new list.
 */
#include "engine/list/data_file.h"

#include "engine/list/entry_path.h"
#include "platform/files.h"

#include <QByteArray>

#include <algorithm>

namespace engine {

namespace {

constexpr qsizetype StampBytes = 8;

std::int64_t LittleEndian(const QByteArray& bytes, qsizetype offset) {
    std::uint64_t value = 0;
    for (qsizetype i = StampBytes - 1; i >= 0; --i) {
        // Starts at the highest byte, so 01 02 and six zeros give 513. The unsigned cast stops
        // bytes from 0x80 up from spreading their sign over the value.
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    }
    return static_cast<std::int64_t>(value);
}

void AppendLittleEndian(QByteArray& bytes, std::int64_t stamp) {
    auto value = static_cast<std::uint64_t>(stamp);
    for (qsizetype i = 0; i < StampBytes; ++i) {
        bytes.append(static_cast<char>(value & 0xFF));
        value >>= 8;
    }
}

}  // namespace

QString DataFilePath(const QString& gamePath) {
    // Without a separator LastSeparator gives -1, so the left part is empty and the bare file name
    // remains.
    return gamePath.left(LastSeparator(gamePath) + 1) + QStringLiteral("data.dat");
}

DataRecord ReadDataRecord(const QString& gamePath) {
    DataRecord record;
    const auto bytes = platform::ReadFileBytes(DataFilePath(gamePath), 2 * StampBytes);
    if (!bytes || bytes->size() < StampBytes) {
        return record;
    }
    record.stamp = LittleEndian(*bytes, 0);
    // With 9 to 15 bytes the stamp is used and the floor stays unset.
    if (bytes->size() == 2 * StampBytes) {
        record.floor = LittleEndian(*bytes, StampBytes);
    }
    return record;
}

std::int64_t ReadDataFile(const QString& gamePath) {
    return ReadDataRecord(gamePath).stamp;
}

int WriteDataRecord(const QString& gamePath, const DataRecord& record) {
    QByteArray bytes;
    AppendLittleEndian(bytes, record.stamp);
    if (record.floor) {
        AppendLittleEndian(bytes, *record.floor);
    }
    // A torn data.dat would turn into a wrong stamp and a quick check that trusts stale files:
    // write beside it and rename over it.
    return platform::WriteFileAtomically(DataFilePath(gamePath), bytes);
}

DataRecord RecordAfterRun(const DataRecord& before, std::int64_t listNewest, bool listVerified) {
    DataRecord after{listNewest, before.floor};
    if (listVerified) {
        // With a floor of 50, a verified list at 40 stores stamp 40 and keeps 50.
        after.floor = before.floor ? std::max(*before.floor, listNewest) : listNewest;
    }
    return after;
}

bool QuickCheckAllowed(bool fullCheck, std::int64_t stored, std::int64_t listNewest) {
    return !fullCheck && stored != 0 && listNewest >= stored;
}

}  // namespace engine
