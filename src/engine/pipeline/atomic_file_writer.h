#pragma once
// The writing stage of the download pipeline. Bytes go to a temporary file in the target's
// folder; only Commit puts them in place, with one rename, so the target holds either its old
// content or the whole new one. Abandoning (or destroying) the writer removes the temporary
// file and leaves the target as it was. One thread.
//
// A target named in an open folder (platform::PathInFolder) is looked at, created beside and
// renamed into from that folder: one look at the target, the temporary file made with its final
// mode, no change of mode afterwards but for a file that shows itself a program by its first
// bytes.

#include "platform/files.h"

#include <cstdint>

#include <QString>

#include <cstddef>
#include <optional>

namespace engine {

class BatchCommit;

class AtomicFileWriter {
public:
    // Temporary files start with this, so a sweep can find what a crash left behind.
    static inline const QString TempPrefix = QStringLiteral(".brelmar-tmp-");

    AtomicFileWriter() = default;
    ~AtomicFileWriter() { Abandon(); }
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Abandons any file in progress, then creates the temporary file for `target` (for where it
    // leads, when it is a symbolic link, in that file's folder; the link stays). The file will
    // get the permission bits of `modeFrom` when that exists (an empty text: the target's own).
    // A new file gets 0666 less the umask, or 0777 less the umask (executable) when `program`
    // is set (the game's program, the launcher) or its first bytes are an ELF header or "#!".
    // Answers 0 or the error number.
    int Open(const platform::PathInFolder& target, const QString& modeFrom = {},
             bool program = false);
    bool isOpen() const { return file_.valid(); }
    const QString& target() const { return target_.path(); }
    const QString& tempPath() const { return file_.path(); }

    // Writes all bytes; false on error, then error() says why.
    bool Write(const char* data, std::size_t size);
    int error() const { return error_; }

    // Flushes, closes and renames the temporary file over the target. Answers 0, or the error
    // number after removing the temporary file (the target is then untouched).
    int Commit();
    // Like Commit, but the flush and the rename are left to `batch`, which does them together
    // with the other files of its batch; `bytes` is what was written. The writer is closed
    // afterwards. Answers 0, or the error number after removing the temporary file.
    int CommitInto(BatchCommit& batch, std::uint64_t bytes);
    // Closes and removes the temporary file, if any.
    void Abandon();

private:
    int SetFinalMode();

    platform::FileHandle file_;
    platform::PathInFolder target_;
    bool modeSet_ = false;  // the file has its final mode: kept, or a program's from the start
    char head_[4] = {};     // the first bytes written, to tell a program by its content
    std::size_t headSize_ = 0;
    // Writing to the device starts after every WriteBackEvery bytes.
    static constexpr std::uint64_t WriteBackEvery = std::uint64_t{32} << 20;
    std::uint64_t written_ = 0;
    std::uint64_t writtenBack_ = 0;
    int error_ = 0;
};

}  // namespace engine
