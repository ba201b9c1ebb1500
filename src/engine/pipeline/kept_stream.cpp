/*
 * Keeps the leading part of one entry's compressed stream in a data file, next to a small text
 * record that says whose bytes they are and how many of them count. Claim checks that pair against
 * the entry and leaves the data open, cut to the recorded count; ReadBack then replays those
 * bytes, and Append carries on behind them or starts anew at offset 0. length_ counts what was
 * written and durable_ what was flushed, so durable_ trails length_ between checkpoints. A failed
 * write, flush or record during appending removes both files and turns later appends into no-ops.
 */
#include "engine/pipeline/kept_stream.h"

#include "engine/digest/hex_text.h"
#include "engine/list/entry_path.h"

#include <QList>

#include <algorithm>
#include <memory>

namespace engine {

namespace {

constexpr char Heading[] = "brelmar-kept 1";
// A record is a few lines; anything longer is no record.
constexpr std::size_t MostRecordBytes = 1 << 16;
constexpr std::size_t ReadBackBlock = 1 << 20;

QString FileNameOf(const QString& path) {
    // Without a separator both searches give -1, so the cut below starts at 0 and keeps the whole
    // path; "data/a.pak" gives 4 and the name starts at 5.
    const qsizetype slash =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(slash + 1);
}

QString Beside(const QString& local, const QString& name) {
    const QString folder = platform::FolderOf(local);
    // An empty folder must not get a slash, or the name would point at the root directory.
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// Nothing for text that is not wholly a number, such as "12x", and for negative counts, so a
// caller can tell a bad value from a real 0.
std::optional<std::int64_t> ReadCount(const QByteArray& text) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    return ok && value >= 0 ? std::optional<std::int64_t>(value) : std::nullopt;
}

}  // namespace

QByteArray KeptRecordText(const KeptRecord& record) {
    QByteArray text = Heading;
    text += "\npath=" + record.path.toUtf8();
    text += "\nmd5=" + QByteArray(reinterpret_cast<const char*>(record.md5.data()),
                                  static_cast<qsizetype>(record.md5.size()))
                           .toHex();
    text += "\nsize=" + QByteArray::number(static_cast<qlonglong>(record.size));
    text += "\nvalidator=" + QByteArray::fromStdString(record.validator);
    text += "\ndurable=" + QByteArray::number(static_cast<qlonglong>(record.durable));
    text += '\n';
    return text;
}

// The heading must be the first line; the fields may follow in any order, unknown keys are passed
// over, and the last of a repeated key wins. The validator may be missing, the other four fields
// may not.
std::optional<KeptRecord> ParseKeptRecord(const QByteArray& text) {
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || lines.front() != Heading) {
        return std::nullopt;
    }
    KeptRecord record;
    bool path = false, md5 = false, size = false, durable = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype equals = line.indexOf('=');
        if (equals < 0) {
            continue;
        }
        const QByteArray key = line.left(equals);
        // Only the first '=' separates, so "path=a=b.pak" still reads as the path "a=b.pak".
        const QByteArray value = line.mid(equals + 1);
        if (key == "path") {
            record.path = QString::fromUtf8(value);
            path = !record.path.isEmpty();
        } else if (key == "md5") {
            md5 = value.size() == 32 && ReadHexBytes(value.toStdString(), record.md5.data(), 16);
        } else if (key == "size") {
            const std::optional<std::int64_t> count = ReadCount(value);
            record.size = count.value_or(0);
            size = count.has_value();
        } else if (key == "validator") {
            record.validator = value.toStdString();
        } else if (key == "durable") {
            const std::optional<std::int64_t> count = ReadCount(value);
            record.durable = count.value_or(0);
            durable = count.has_value();
        }
    }
    if (!path || !md5 || !size || !durable) {
        return std::nullopt;
    }
    return record;
}

bool RecordClaims(const KeptRecord& record, const File& entry) {
    return record.path == entry.path && record.md5 == entry.hash && record.size == entry.size;
}

QString KeptDataNameOf(const QString& recordName) {
    if (!recordName.startsWith(KeptPrefix) || !recordName.endsWith(KeptRecordSuffix)) {
        return {};
    }
    return recordName.left(recordName.size() - KeptRecordSuffix.size()) + KeptDataSuffix;
}

KeptStream::KeptStream(const QString& folder, const File& entry) : entry_(entry) {
    const QString local = InFolder(folder, entry.path);
    const QString name = KeptPrefix + FileNameOf(local);
    dataPath_ = Beside(local, name + KeptDataSuffix);
    recordPath_ = Beside(local, name + KeptRecordSuffix);
}

// Data shorter than the recorded count cannot be resumed and goes together with its record; longer
// data is cut back. With a count of 100, a file of 90 bytes is dropped and one of 130 is truncated
// to 100.
std::int64_t KeptStream::Claim() {
    const std::optional<QByteArray> text = platform::ReadFileBytes(recordPath_, MostRecordBytes);
    const std::optional<KeptRecord> record =
        text ? ParseKeptRecord(*text) : std::optional<KeptRecord>();
    const std::optional<std::int64_t> size = platform::FileSize(dataPath_);
    if (!record || !RecordClaims(*record, entry_) || record->durable == 0 || !size ||
        *size < record->durable) {
        Drop();
        disabled_ = false;  // a new stream may still be kept
        return 0;
    }
    file_ = platform::FileHandle::OpenAppend(dataPath_);
    // Bytes past the durable count may be anything a crash left: they go.
    if (!file_.valid() || !file_.Truncate(static_cast<std::uint64_t>(record->durable))) {
        Drop();
        disabled_ = false;
        return 0;
    }
    validator_ = record->validator;
    length_ = durable_ = record->durable;
    lastSync_ = std::chrono::steady_clock::now();
    return durable_;
}

// Reads through a handle of its own, so the append handle stays open for the bytes that follow. A
// file that ends before durable_ bytes makes it false, though `take` may already have received
// some blocks by then.
bool KeptStream::ReadBack(const std::function<bool(const char*, std::size_t)>& take) {
    platform::FileHandle source = platform::FileHandle::OpenRead(dataPath_);
    if (!source.valid()) {
        return false;
    }
    const auto buffer = std::make_unique<char[]>(ReadBackBlock);
    std::int64_t left = durable_;
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(left, static_cast<std::int64_t>(ReadBackBlock)));
        const std::ptrdiff_t got = source.Read(buffer.get(), want);
        if (got <= 0) {
            return false;
        }
        if (!take(buffer.get(), static_cast<std::size_t>(got))) {
            return false;
        }
        left -= got;
    }
    return true;
}

void KeptStream::Append(std::int64_t offset, const char* data, std::size_t size,
                        const std::string& validator) {
    if (disabled_ || size == 0) {
        return;
    }
    if (!file_.valid()) {
        if (offset != 0) {
            return;  // the bytes before these were never kept
        }
        file_ = platform::FileHandle::OpenAppend(dataPath_);
        // Opening for append keeps what an earlier stream left there, so the file is emptied
        // before offset 0 is written.
        if (!file_.valid() || !file_.Truncate(0)) {
            Disable();
            return;
        }
        length_ = durable_ = 0;
        lastSync_ = std::chrono::steady_clock::now();
    }
    if (offset > length_) {
        Disable();
        return;
    }
    // Handles both a step back and a new validator. With 100 bytes written, 80 of them durable,
    // offset 50 lowers durable_ to 50, while offset 90 leaves it at 80; either way the file is cut
    // to the offset. When only the validator differs, the offset equals length_ and the cut
    // removes nothing.
    if (offset < length_ || (!validator.empty() && validator != validator_)) {
        // The record goes down first: it never counts bytes the data no longer holds.
        durable_ = std::min(durable_, offset);
        if (!validator.empty()) {
            validator_ = validator;
        }
        if (!WriteRecord() || !file_.Truncate(static_cast<std::uint64_t>(offset))) {
            Disable();
            return;
        }
        length_ = offset;
    }
    if (!file_.WriteAll(data, size)) {
        Disable();
        return;
    }
    length_ += static_cast<std::int64_t>(size);
    const auto now = std::chrono::steady_clock::now();
    // The clock is looked at only when bytes arrive, so during a pause in the transfer nothing is
    // flushed unless the owner calls Checkpoint.
    if (length_ - durable_ >= SyncEveryBytes || now - lastSync_ >= SyncEverySeconds) {
        Checkpoint();
    }
}

void KeptStream::Checkpoint() {
    if (disabled_ || !file_.valid()) {
        return;
    }
    // Set even when there is nothing to flush, so the interval runs from the latest checkpoint,
    // not from the latest flush.
    lastSync_ = std::chrono::steady_clock::now();
    if (length_ == durable_) {
        return;
    }
    // The flush must precede the new count: a crash between the two leaves the older, lower count
    // with longer data, which Claim cuts back.
    if (!file_.SyncData()) {
        Disable();
        return;
    }
    durable_ = length_;
    if (!WriteRecord()) {
        Disable();
    }
}

// Writes the members as they stand, so callers set durable_ and validator_ first.
bool KeptStream::WriteRecord() {
    KeptRecord record;
    record.path = entry_.path;
    record.md5 = entry_.hash;
    record.size = entry_.size;
    record.validator = validator_;
    record.durable = durable_;
    return platform::WriteFileAtomically(recordPath_, KeptRecordText(record), 0600) == 0;
}

// The flag is set after both files are gone and is cleared only by a Claim that finds nothing to
// resume.
void KeptStream::Disable() {
    Drop();
    disabled_ = true;
}

// Leaves disabled_ alone: after a plain Drop, an Append at offset 0 starts a new stream, while one
// at a later offset is ignored because no file is open.
void KeptStream::Drop() {
    file_ = platform::FileHandle();
    // The record first: data without a record is only ever swept.
    platform::RemoveFile(recordPath_);
    platform::RemoveFile(dataPath_);
    length_ = durable_ = 0;
    validator_.clear();
}

}  // namespace engine
