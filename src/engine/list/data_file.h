#pragma once
// data.dat in the game client's folder. Bytes 0-7: the stamp of the list applied last, signed
// little-endian, which a quick check trusts (a reader that knows only the stamp reads only these).
// Bytes 8-15, when present: the rollback floor, the newest stamp of a list whose signature
// verified, below which a signing launcher refuses a list. The two are apart so that no unsigned
// run can move the floor. Stamps are opaque numbers the server hands out: they are compared only
// with each other. Any thread; a relative game path resolves against the current folder, so
// the run passes it in its client folder (InFolder, entry_path.h).

#include <QString>

#include <cstdint>
#include <optional>

namespace engine {

struct DataRecord {
    std::int64_t stamp = 0;             // 0: none, the next check is a full one
    std::optional<std::int64_t> floor;  // nothing: no signed list applied yet
    bool operator==(const DataRecord&) const = default;
};

// The folder part of `gamePath` (up to and including its last separator) followed by data.dat.
QString DataFilePath(const QString& gamePath);
// The stored time stamp; 0 when the file is missing or shorter than 8 bytes.
std::int64_t ReadDataFile(const QString& gamePath);
// Both values; a file shorter than 16 bytes has no floor.
DataRecord ReadDataRecord(const QString& gamePath);
// Writes 8 bytes, or 16 with a floor, replacing the file in one step. Answers 0 or the error
// number; the file is then as it was.
int WriteDataRecord(const QString& gamePath, const DataRecord& record);

// The record a successful run leaves: the stamp is the list's newest (also when it went back,
// since the run then checked every file by its digest); the floor rises to the list's newest when
// its signature verified, and never goes down.
DataRecord RecordAfterRun(const DataRecord& before, std::int64_t listNewest, bool listVerified);
// Whether a run may trust stamps: no full check asked for, a stamp stored, and the list's newest
// not below it (a server whose stamps went back is met with a full check).
bool QuickCheckAllowed(bool fullCheck, std::int64_t stored, std::int64_t listNewest);

}  // namespace engine
