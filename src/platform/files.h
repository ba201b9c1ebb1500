#pragma once
// Files and folders as the engine needs them. The only place that calls the operating system's
// file interface; every other layer goes through here.
//
// Paths are QStrings as the update list gives them: either separator. `\` becomes `/` before the
// system sees a path, so "Data\a.bin" and "Data/a.bin" name the same file.
// Error numbers are `errno` values (a missing file is 2, as callers show it to the user).
// All functions may be called from any thread; a FileHandle belongs to one thread at a time.

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// The path the system gets: `\` turned into `/`, encoded in the platform's encoding (UTF-8).
std::string NativePath(const QString& path);

// An open folder that files are named from: a call on a name in it makes the system walk only
// the name, not the folder's path again. Move-only; calls on names in it may come from several
// threads at once.
class FolderHandle {
public:
    FolderHandle() = default;
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    ~FolderHandle();

    // Opens `path` (following links). On failure the handle is invalid and error() says why.
    static FolderHandle Open(const QString& path);
    bool valid() const { return fd_ >= 0; }
    int error() const { return error_; }
    const QString& path() const { return path_; }

private:
    friend class PathInFolder;
    FolderHandle(int fd, int error, QString path)
        : fd_(fd), error_(error), path_(std::move(path)) {}
    int fd_ = -1;
    int error_ = 0;
    QString path_;
};

// A file named relative to an open folder (which it shares: the folder stays open while a name
// in it does), with the whole path it stands for, which boxes show and callers compare. Made
// from a path alone, it names the file by that path; so every call that takes one takes a path
// as well. Copyable; any thread.
class PathInFolder {
public:
    PathInFolder() = default;
    PathInFolder(const QString& path);  // NOLINT(google-explicit-constructor): a path is one
    // `name` in `folder` (either separator; it may lead through folders below it); an invalid
    // or missing folder names it from the current folder.
    PathInFolder(std::shared_ptr<const FolderHandle> folder, const QString& name);

    const QString& path() const { return path_; }
    operator const QString&() const { return path_; }  // NOLINT(google-explicit-constructor)
    // The file `fileName` in the same folder as this one.
    PathInFolder Beside(const QString& fileName) const;
    // The folder this one is in ("." for a name without a folder, "/" for one at the root).
    PathInFolder Folder() const;

    // For the calls of this layer: the folder's descriptor (or the current folder's) and the
    // name the system gets.
    int folderDescriptor() const;
    const std::string& nativeName() const { return name_; }

private:
    std::shared_ptr<const FolderHandle> folder_;
    std::string name_;  // relative to folder_, or the whole path without one
    QString path_;
};

// An open file descriptor, closed when the handle goes. Move-only.
class FileHandle {
public:
    FileHandle() = default;
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    // Opens an existing file for reading. On failure the handle is invalid and error() says why.
    static FileHandle OpenRead(const QString& path);
    // Creates the file or empties an existing one, for writing.
    static FileHandle CreateTruncate(const QString& path, unsigned mode = 0644);
    // Opens the file for writing at its end, creating it (0600) when it is not there; its
    // content stays.
    static FileHandle OpenAppend(const PathInFolder& path);
    // Creates a new file with a unique name "<prefix>XXXXXX" (six letters and digits) in
    // `folder`, readable and writable by the user alone (used for temporary files that are
    // renamed into place). The chosen name is in path().
    static FileHandle CreateUnique(const QString& folder, const QString& prefix);
    // The same beside `file` (in its folder, named from the same open folder), created with the
    // permission bits `mode` less the umask, so that it needs no change of mode later.
    static FileHandle CreateUniqueBeside(const PathInFolder& file, const QString& prefix,
                                         unsigned mode);

    bool valid() const { return fd_ >= 0; }
    int error() const { return error_; }
    const QString& path() const { return where_.path(); }
    // Where the file was opened or created, named as it was.
    const PathInFolder& where() const { return where_; }

    // Reads up to `size` bytes; answers the count, 0 at the end, -1 on error (see error()).
    std::ptrdiff_t Read(void* buffer, std::size_t size);
    // Writes all bytes, looping over short writes; false on error (see error()).
    bool WriteAll(const void* data, std::size_t size);
    // Flushes the file's data to the device; false on error.
    bool Sync();
    // Flushes the file's data (and the size that reaches it) but not its times: the cheaper
    // flush of a file that only grows. False on error.
    bool SyncData();
    // Cuts the file to `size` bytes (or lengthens it with zeros); false on error.
    bool Truncate(std::uint64_t size);
    // Starts writing `length` bytes from `offset` to the device without waiting, so that a
    // later Sync waits for little; a hint, whose failures (a file system without it) are
    // ignored.
    void StartWriteBack(std::uint64_t offset, std::uint64_t length);
    // Flushes everything written to the file system that holds the file (data and names of
    // every file): one wait for the device instead of one per file. It fails on a write
    // failure of any file there since this handle was opened. False on error.
    bool SyncFileSystem();
    // Sets the permission bits exactly (no umask); false on error.
    bool SetMode(unsigned mode);
    // Closes now; false when the close reported an error (a late write failure).
    bool Close();

private:
    FileHandle(int fd, int error, PathInFolder where)
        : fd_(fd), error_(error), where_(std::move(where)) {}
    int fd_ = -1;
    int error_ = 0;
    PathInFolder where_;
};

// Creates one folder. Answers 0, or the error number (EEXIST when something is there already).
int CreateFolder(const QString& path);
// Removes a file; answers 0 or the error number (ENOENT when it was not there).
int RemoveFile(const PathInFolder& path);
// Renames `from` to `to`, replacing `to` in one step when both lie on one file system.
int RenameReplace(const PathInFolder& from, const PathInFolder& to);
// Flushes a folder's entries (the names renamed or created in it) to the device, so that they
// survive a power loss. "" is the current folder. Answers 0 or the error number.
int SyncFolder(const PathInFolder& folder);

bool FileExists(const QString& path);    // a regular file (or a link to one) is there
bool FolderExists(const QString& path);  // a folder (or a link to one) is there
// 0 when `path` is a folder this process may go into; else the error number (ENOTDIR for a
// file, EACCES, ENOENT).
int FolderUsable(const QString& path);
// Permission bits of a file or folder (following links), or nothing when it is not there.
std::optional<unsigned> FileMode(const QString& path);
// What stands at `path` itself, a link not followed: its permission bits and whether it is a
// symbolic link; nothing when nothing is there (or it cannot be looked at). One look.
struct NameInfo {
    bool symbolicLink = false;
    unsigned mode = 0;
};
std::optional<NameInfo> LookAtName(const PathInFolder& path);
// Sets the permission bits; answers 0 or the error number.
int SetFileMode(const QString& path, unsigned mode);
// The process's file mode creation mask (umask), read without changing it.
unsigned CreationMask();
// Size of a regular file, or nothing when it cannot be read.
std::optional<std::int64_t> FileSize(const QString& path);
// How many seconds ago a file was last modified (negative for a time in the future), or nothing
// when it cannot be looked at.
std::optional<std::int64_t> SecondsSinceModified(const PathInFolder& path);
// The sizes of the regular files (links followed) among the file names `names` in `folder` ("" the
// current folder), by name: one reading of the folder and one look at each of the names that
// are there, so a name that is not there costs nothing. Empty when the folder cannot be read.
QHash<QString, std::int64_t> FileSizesIn(const QString& folder, const QSet<QString>& names);
// Bytes an ordinary user may still write on the file system of `folder` ("" the current
// folder), or nothing when the system cannot tell.
std::optional<std::int64_t> FreeSpace(const QString& folder);

// Reads at most `limit` bytes of a file. Nothing when it cannot be opened or read.
std::optional<QByteArray> ReadFileBytes(const QString& path, std::size_t limit);
// Writes `bytes` to a temporary file beside `path` and renames it over `path`, so readers see
// the old or the new content, never a part. Answers 0 or the error number.
int WriteFileAtomically(const QString& path, const QByteArray& bytes, unsigned mode = 0644);

// The folder part of a path ("" when there is none); either separator counts.
QString FolderOf(const QString& path);

// Names of the regular files (links not followed) in `folder` that begin with `prefix`; empty
// when the folder cannot be read.
QStringList FileNamesWithPrefix(const QString& folder, const QString& prefix);
// Where the symbolic link at `path` leads, as an absolute path (a chain of links followed);
// nothing when `path` is no link.
std::optional<QString> LinkTarget(const QString& path);
// A second name `to` for the file `from` (a hard link). Answers 0 or the error number (EXDEV
// across file systems, EPERM where the file system has no links).
int CreateHardLink(const QString& from, const QString& to);
// What the symbolic link `path` holds, as written; nothing when `path` is no symbolic link.
std::optional<QString> SymbolicLinkTarget(const QString& path);
// Makes `path` a symbolic link holding `target`, replacing what was at `path` (a link or a
// file, never a folder) in one step: a reader sees the old link or the new one, never none.
// Answers 0 or the error number.
int ReplaceWithSymbolicLink(const QString& path, const QString& target);

}  // namespace platform
