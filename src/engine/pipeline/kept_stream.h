#pragma once
// The compressed bytes of a large file kept on disk while they arrive, so that a run stopped or
// killed mid-way lets the next one go on from them instead of from the file's first byte.
//
// Beside the entry's target lie two files of this program's own prefix (KeptPrefix): the data
// ("<prefix><name>.bz2", the entry's compressed stream from its first byte, appended as it comes)
// and its record ("<prefix><name>.rec": the entry's path, listed MD5 and compressed size, the
// server's validator, and how many bytes of the data are known to be on the device). The data
// is flushed (fdatasync) at least every SyncEveryBytes and SyncEverySeconds and whenever the
// owner calls Checkpoint; only then is the record rewritten (a temporary file and one rename), so
// the record never counts more than the device holds. A run that finds a record for the same
// entry reads the kept bytes back through its pipeline, whose decoder and digest thus see every
// byte of the file, and asks the server for the rest (Range, If-Range with the validator).
//
// Keeping is a help, never a condition: a data file that cannot be written or flushed is dropped
// and the transfer goes on without it. One thread at a time (the transfer's).

#include "engine/list/file_entry.h"
#include "platform/files.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace engine {

// Kept files start with this; the sweep tells them from the pipeline's temporary files.
inline const QString KeptPrefix = QStringLiteral(".brelmar-keep-");
inline const QString KeptDataSuffix = QStringLiteral(".bz2");
inline const QString KeptRecordSuffix = QStringLiteral(".rec");
// A record older than this is dropped with its data, whatever the list says.
inline constexpr std::int64_t KeptRecordMostSeconds = 7 * 24 * 3600;

struct KeptRecord {
    QString path;  // as the list spells it
    Digest md5{};
    std::int64_t size = 0;  // the compressed size the list declares
    std::string validator;  // StreamTransfer::validator() of the reply the bytes came in
    std::int64_t durable = 0;
};

// The record's text and its reading; nothing for a text that is no record.
QByteArray KeptRecordText(const KeptRecord& record);
std::optional<KeptRecord> ParseKeptRecord(const QByteArray& text);
// The record was made for `entry` as the list names it now: same path, MD5 and size.
bool RecordClaims(const KeptRecord& record, const File& entry);
// "<prefix>a.pak.rec" -> "<prefix>a.pak.bz2"; empty for a name that is no record's.
QString KeptDataNameOf(const QString& recordName);

class KeptStream {
public:
    static constexpr std::int64_t SyncEveryBytes = std::int64_t{64} << 20;
    static constexpr std::chrono::seconds SyncEverySeconds{1};

    // The kept files of `entry` in the client folder `folder` ("" the current folder). Nothing
    // is touched until Claim or Append.
    KeptStream(const QString& folder, const File& entry);
    KeptStream(const KeptStream&) = delete;
    KeptStream& operator=(const KeptStream&) = delete;

    // The kept bytes of an earlier run for this very entry: how many there are on the device
    // (then validator() is their reply's), or 0 after removing whatever record and data do not
    // match the entry (or cannot be opened).
    std::int64_t Claim();
    const std::string& validator() const { return validator_; }
    // Hands the claimed bytes to `take` in order, in blocks; false when they could not be read
    // or `take` answered false.
    bool ReadBack(const std::function<bool(const char*, std::size_t)>& take);

    // Bytes [offset, offset + size) of the entry's stream, as they are taken, from the reply
    // whose validator is `validator`. An offset below what is kept cuts the rest first (0: the
    // entry started again); one beyond it leaves a gap, and the data is dropped.
    void Append(std::int64_t offset, const char* data, std::size_t size,
                const std::string& validator);
    // Flushes what was appended and records it (at a stop, a failure, the end of an attempt).
    void Checkpoint();
    // Removes the data and its record (the entry is in place, or its bytes are worthless).
    void Drop();

    std::int64_t durable() const { return durable_; }
    const QString& dataPath() const { return dataPath_; }
    const QString& recordPath() const { return recordPath_; }

private:
    bool WriteRecord();
    void Disable();

    File entry_;
    QString dataPath_;
    QString recordPath_;
    platform::FileHandle file_;
    std::string validator_;
    std::int64_t length_ = 0;   // bytes in the data file
    std::int64_t durable_ = 0;  // of them, flushed and recorded
    std::chrono::steady_clock::time_point lastSync_{};
    bool disabled_ = false;  // the data could not be kept: nothing more is written
};

}  // namespace engine
