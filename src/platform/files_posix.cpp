/*
 * Implements the file layer on Linux system calls, turning QString paths into native ones and
 * failures into errno values. Calls that take a PathInFolder pass its descriptor and name to the
 * system's "at" variants, so the same code serves names in an open folder and whole paths. Handles
 * own their descriptors, and FileHandle keeps the errno of a failed call for error(). Content and
 * links are replaced by one pattern: build the new one under a temporary name, then rename it over
 * the target.
 */
#include "platform/files.h"

#include <QList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <utility>

namespace platform {

std::string NativePath(const QString& path) {
    QString native = path;
    // A backslash is an ordinary character in a file name on this system, so a file whose real
    // name holds one cannot be named through this function.
    native.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return native.toStdString();
}

// The source gives up its descriptor and holds -1 afterwards, so only one of the two objects
// closes it.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), path_(std::move(other.path_)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
        path_ = std::move(other.path_);
    }
    return *this;
}

FolderHandle::~FolderHandle() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

FolderHandle FolderHandle::Open(const QString& path) {
    // O_DIRECTORY makes a path to a file fail with ENOTDIR, and O_CLOEXEC keeps the descriptor out
    // of programs this process starts. errno means something only after a failure, so a successful
    // open stores 0.
    const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return FolderHandle(fd, fd < 0 ? errno : 0, path);
}

PathInFolder::PathInFolder(const QString& path) : name_(NativePath(path)), path_(path) {}

// path_ is the whole path, name_ what the system resolves from folder_. Folder "Data" and name
// "a.bin" give path_ "Data/a.bin" and name_ "a.bin". If that folder is invalid, it is dropped once
// path_ has been built from it, and name_ becomes "Data/a.bin" as well.
PathInFolder::PathInFolder(std::shared_ptr<const FolderHandle> folder, const QString& name)
    : folder_(std::move(folder)) {
    if (folder_ == nullptr) {
        path_ = name;
    } else if (folder_->path().endsWith(QLatin1Char('/'))) {
        path_ = folder_->path() + name;
    } else {
        path_ = folder_->path() + QLatin1Char('/') + name;
    }
    // A folder that could not be opened leaves the whole path to the system.
    if (folder_ != nullptr && !folder_->valid()) {
        folder_.reset();
    }
    name_ = NativePath(folder_ != nullptr ? name : path_);
}

// Swaps the last part of both names and keeps the folder. The two are cut separately, because
// name_ may be relative to the folder and path_ may still hold backslashes: from path_
// "Data\a.bin", Beside("b.tmp") makes path_ "Data\b.tmp" and name_ "Data/b.tmp".
PathInFolder PathInFolder::Beside(const QString& fileName) const {
    PathInFolder beside = *this;
    const std::size_t slash = name_.rfind('/');
    beside.name_ =
        name_.substr(0, slash == std::string::npos ? 0 : slash + 1) + NativePath(fileName);
    const qsizetype pathSlash =
        std::max(path_.lastIndexOf(QLatin1Char('/')), path_.lastIndexOf(QLatin1Char('\\')));
    beside.path_ = path_.left(pathSlash + 1) + fileName;
    return beside;
}

// For "a.bin" in the open folder "Data", name_ becomes ".", which the descriptor resolves to the
// folder itself, while path_ becomes "Data". Without an open folder, "a.bin" gives "." for both.
PathInFolder PathInFolder::Folder() const {
    PathInFolder folder = *this;
    const std::size_t slash = name_.rfind('/');
    folder.name_ = slash == std::string::npos ? std::string(".")
                   : slash == 0               ? std::string("/")
                                              : name_.substr(0, slash);
    const qsizetype pathSlash =
        std::max(path_.lastIndexOf(QLatin1Char('/')), path_.lastIndexOf(QLatin1Char('\\')));
    folder.path_ = pathSlash < 0    ? QStringLiteral(".")
                   : pathSlash == 0 ? QStringLiteral("/")
                                    : path_.left(pathSlash);
    return folder;
}

int PathInFolder::folderDescriptor() const {
    // AT_FDCWD makes the system resolve a relative name from the current folder; an absolute name
    // ignores the descriptor.
    return folder_ != nullptr ? folder_->fd_ : AT_FDCWD;
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_), where_(std::move(other.where_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        // An error of this close is lost, since error_ is overwritten below; the destructor drops
        // it too. Where a late write failure matters, call Close and look at its answer first.
        Close();
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
        where_ = std::move(other.where_);
    }
    return *this;
}

FileHandle::~FileHandle() {
    Close();
}

FileHandle FileHandle::OpenRead(const QString& path) {
    const int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    return FileHandle(fd, fd < 0 ? errno : 0, path);
}

FileHandle FileHandle::CreateTruncate(const QString& path, unsigned mode) {
    // `mode`, less the umask, counts only when the file is created; an existing file is emptied
    // and keeps its own bits.
    const int fd = ::open(NativePath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    return FileHandle(fd, fd < 0 ? errno : 0, path);
}

FileHandle FileHandle::OpenAppend(const PathInFolder& path) {
    // O_APPEND puts each write at the end the file has at that moment, even if another handle has
    // made it longer meanwhile.
    const int fd = ::openat(path.folderDescriptor(), path.nativeName().c_str(),
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    return FileHandle(fd, fd < 0 ? errno : 0, path);
}

namespace {

// Six letters and digits, as mkstemp makes them, from a generator of the calling thread seeded
// once: a name costs no call to the system.
QString UniqueSuffix() {
    static constexpr char Letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uint64_t bits = generator();
    QString suffix(6, Qt::Uninitialized);
    for (QChar& letter : suffix) {
        // The draw is read as digits in base 62: the remainder picks a letter, the division moves
        // on to the next digit. The array's size counts its closing zero byte, hence the - 1. Six
        // letters make 62^6, about 57 billion names, which 64 bits cover easily.
        letter = QLatin1Char(Letters[bits % (sizeof Letters - 1)]);
        bits /= sizeof Letters - 1;
    }
    return suffix;
}

}  // namespace

FileHandle FileHandle::CreateUnique(const QString& folder, const QString& prefix) {
    QString name = folder;
    // An empty folder gets no slash, which would turn the current folder into the root.
    if (!name.isEmpty() && !name.endsWith(QLatin1Char('/')) && !name.endsWith(QLatin1Char('\\'))) {
        name += QLatin1Char('/');
    }
    // A name beside a file of that folder is one in it.
    return CreateUniqueBeside(PathInFolder(name + QLatin1Char('x')), prefix, 0600);
}

FileHandle FileHandle::CreateUniqueBeside(const PathInFolder& file, const QString& prefix,
                                          unsigned mode) {
    // As mkstemp: a name that is taken is drawn again; so many taken ones mean none is free.
    constexpr int Tries = 100;
    // Starting from EEXIST lets the first try run. Any other error, such as a missing folder, ends
    // the loop at once, because a different name would not help.
    int error = EEXIST;
    for (int i = 0; i < Tries && error == EEXIST; ++i) {
        PathInFolder where = file.Beside(prefix + UniqueSuffix());
        // O_EXCL makes a name that exists, even as a dangling link, fail with EEXIST instead of
        // being opened, so a valid handle means a file created here.
        const int fd = ::openat(where.folderDescriptor(), where.nativeName().c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            return FileHandle(fd, 0, std::move(where));
        }
        error = errno;
    }
    // The failed handle still carries the folder and prefix, so a message can say where the file
    // was wanted.
    return FileHandle(-1, error, file.Beside(prefix + QStringLiteral("XXXXXX")));
}

std::ptrdiff_t FileHandle::Read(void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) {
            return n;
        }
        // EINTR means a signal came before any byte was read, so the call is simply repeated.
        if (errno != EINTR) {
            error_ = errno;
            return -1;
        }
    }
}

bool FileHandle::WriteAll(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    // One write may take only a part: if 4096 of 10000 bytes go out, the pointer moves on by 4096
    // and 5904 remain. A size of 0 answers true without a call. After false, some of the bytes may
    // already be in the file.
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error_ = errno;
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FileHandle::Sync() {
    if (::fsync(fd_) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

bool FileHandle::SyncData() {
    if (::fdatasync(fd_) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

bool FileHandle::Truncate(std::uint64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

void FileHandle::StartWriteBack(std::uint64_t offset, std::uint64_t length) {
    (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                            SYNC_FILE_RANGE_WRITE);
}

bool FileHandle::SyncFileSystem() {
    if (::syncfs(fd_) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

bool FileHandle::SetMode(unsigned mode) {
    if (::fchmod(fd_, mode) != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

bool FileHandle::Close() {
    if (fd_ < 0) {
        return true;
    }
    // fd_ is given up before the result is known: Linux frees the descriptor even when close
    // reports an error, and closing the number again could hit a file another thread has opened
    // since. A later Close, or one on an invalid handle, answers true.
    const int result = ::close(std::exchange(fd_, -1));
    if (result != 0) {
        error_ = errno;
        return false;
    }
    return true;
}

int CreateFolder(const QString& path) {
    // Creates the last part of the path only; a missing parent gives ENOENT. The umask is taken
    // off the 0755.
    return ::mkdir(NativePath(path).c_str(), 0755) == 0 ? 0 : errno;
}

int RemoveFile(const PathInFolder& path) {
    // With flags of 0 a symbolic link is removed itself, not what it leads to, and a folder is
    // refused.
    return ::unlinkat(path.folderDescriptor(), path.nativeName().c_str(), 0) == 0 ? 0 : errno;
}

int RenameReplace(const PathInFolder& from, const PathInFolder& to) {
    // Across file systems this fails with EXDEV; nothing is copied instead.
    return ::renameat(from.folderDescriptor(), from.nativeName().c_str(), to.folderDescriptor(),
                      to.nativeName().c_str()) == 0
               ? 0
               : errno;
}

int SyncFolder(const PathInFolder& folder) {
    const std::string& name = folder.nativeName();
    // An empty name would fail with ENOENT, so it is replaced by ".", the folder of the
    // descriptor.
    const int fd = ::openat(folder.folderDescriptor(), name.empty() ? "." : name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // The error is taken before the close, which may overwrite errno.
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

bool FileExists(const QString& path) {
    struct stat st {};
    // False also covers a path that cannot be looked at, such as one below a folder this process
    // may not enter.
    return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const QString& path) {
    struct stat st {};
    return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int FolderUsable(const QString& path) {
    const std::string native = NativePath(path);
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) {
        return errno;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ENOTDIR;
    }
    // On a folder, X_OK asks for the right to pass through it, not to list it or create files in
    // it. access judges by the real user, not the effective one.
    return ::access(native.c_str(), X_OK) == 0 ? 0 : errno;
}

std::optional<unsigned> FileMode(const QString& path) {
    struct stat st {};
    if (::stat(NativePath(path).c_str(), &st) != 0) {
        return std::nullopt;
    }
    // 07777 drops the file type and keeps the permissions with the set-user-ID, set-group-ID and
    // sticky bits.
    return static_cast<unsigned>(st.st_mode & 07777);
}

std::optional<NameInfo> LookAtName(const PathInFolder& path) {
    struct stat st {};
    if (::fstatat(path.folderDescriptor(), path.nativeName().c_str(), &st, AT_SYMLINK_NOFOLLOW) !=
        0) {
        return std::nullopt;
    }
    return NameInfo{S_ISLNK(st.st_mode), static_cast<unsigned>(st.st_mode & 07777)};
}

int SetFileMode(const QString& path, unsigned mode) {
    return ::chmod(NativePath(path).c_str(), mode) == 0 ? 0 : errno;
}

unsigned CreationMask() {
    // Setting the mask to read it back would let another thread create a file under the wrong
    // mask in between; the kernel shows it in the status file instead.
    if (const std::optional<QByteArray> status =
            ReadFileBytes(QStringLiteral("/proc/self/status"), 65536)) {
        for (const QByteArray& line : status->split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The line looks like "Umask:", a tab and "0022". Past the six characters of the
                // label and the trimmed tab, 0022 read in base 8 is 18, the same value as the
                // literal 022.
                const unsigned mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) {
                    return mask & 0777;
                }
            }
        }
    }
    // Without a readable status line the customary mask is assumed, which takes write permission
    // from group and others.
    return 022;
}

std::optional<std::int64_t> FileSize(const QString& path) {
    struct stat st {};
    if (::stat(NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(st.st_size);
}

std::optional<std::int64_t> SecondsSinceModified(const PathInFolder& path) {
    struct stat info {};
    if (::fstatat(path.folderDescriptor(), path.nativeName().c_str(), &info, 0) != 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(std::time(nullptr)) -
           static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

QHash<QString, std::int64_t> FileSizesIn(const QString& folder, const QSet<QString>& names) {
    QHash<QString, std::int64_t> sizes;
    if (names.isEmpty()) {
        return sizes;
    }
    DIR* dir = ::opendir(NativePath(folder.isEmpty() ? QStringLiteral(".") : folder).c_str());
    if (dir == nullptr) {
        return sizes;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QString::fromUtf8(entry->d_name);
        struct stat info {};
        // The set is asked first, so a name nobody wants costs no fstatat. Looking up by the open
        // folder's descriptor keeps the answers to the folder being read, even if its path is
        // renamed meanwhile.
        if (names.contains(name) && ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 &&
            S_ISREG(info.st_mode)) {
            sizes.insert(name, static_cast<std::int64_t>(info.st_size));
        }
    }
    ::closedir(dir);
    return sizes;
}

std::optional<std::int64_t> FreeSpace(const QString& folder) {
    struct statvfs st {};
    if (::statvfs(NativePath(folder.isEmpty() ? QStringLiteral(".") : folder).c_str(), &st) != 0) {
        return std::nullopt;
    }
    // f_bavail counts the blocks left to ordinary users in units of f_frsize: 1000 blocks of 4096
    // bytes give 4096000. Both are widened before the multiplication.
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

std::optional<QByteArray> ReadFileBytes(const QString& path, std::size_t limit) {
    FileHandle file = FileHandle::OpenRead(path);
    if (!file.valid()) {
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[65536];
    // With a limit of 100000 the first read asks for 65536 bytes and, if it gets them, the second
    // for 34464. A short read just leads to another; only 0 means the end. A longer file is cut
    // without a sign, so a result of exactly `limit` bytes may be incomplete.
    while (static_cast<std::size_t>(bytes.size()) < limit) {
        const std::size_t want =
            std::min(sizeof buffer, limit - static_cast<std::size_t>(bytes.size()));
        const std::ptrdiff_t n = file.Read(buffer, want);
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, n);
    }
    return bytes;
}

QString FolderOf(const QString& path) {
    const qsizetype slash =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    // In "Data/sub\a.bin" the last separator is at index 8, so the first 8 characters, "Data/sub",
    // are the answer.
    return slash < 0 ? QString() : path.left(slash);
}

QStringList FileNamesWithPrefix(const QString& folder, const QString& prefix) {
    QStringList names;
    const std::string path = NativePath(folder.isEmpty() ? QStringLiteral(".") : folder);
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return names;
    }
    const std::string wanted = prefix.toStdString();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The comparison is by bytes and heeds case. A name shorter than the prefix does not
        // match, and an empty prefix matches every name. It comes before fstatat to spare that
        // call for the rest.
        if (name.compare(0, wanted.size(), wanted) != 0) {
            continue;
        }
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
            names.append(QString::fromStdString(name));
        }
    }
    ::closedir(dir);
    return names;
}

std::optional<QString> LinkTarget(const QString& path) {
    const std::string native = NativePath(path);
    struct stat info {};
    if (::lstat(native.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return std::nullopt;
    }
    // realpath succeeds only if everything on the way exists, the final target included. Given no
    // buffer it allocates the result, which has to be freed here.
    if (char* resolved = ::realpath(native.c_str(), nullptr)) {
        QString target = QString::fromStdString(resolved);
        std::free(resolved);
        return target;
    }
    // A link to a file not there yet: its own text, against the link's folder.
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(native.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) {
        return std::nullopt;
    }
    // readlink writes no closing zero byte, so the string is built from the count it returned.
    const std::string text(buffer, static_cast<std::size_t>(n));
    if (text.front() == '/') {
        return QString::fromStdString(text);
    }
    const std::size_t slash = native.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : native.substr(0, slash);
    char* base = ::realpath(folder.c_str(), nullptr);
    if (base == nullptr) {
        return std::nullopt;
    }
    // A link "Data/cur" holding "v2/a.bin" gives the absolute path of "Data" followed by
    // "/v2/a.bin". A ".." in the link's text stays as written.
    QString target = QString::fromStdString(std::string(base) + "/" + text);
    std::free(base);
    return target;
}

int WriteFileAtomically(const QString& path, const QByteArray& bytes, unsigned mode) {
    QString folder = FolderOf(path);
    if (folder.isEmpty() && !path.startsWith(QLatin1Char('/'))) {
        folder = QStringLiteral(".");
    }
    FileHandle temp = FileHandle::CreateUnique(folder, QStringLiteral(".brelmar-tmp-"));
    if (!temp.valid()) {
        return temp.error();
    }
    const QString tempPath = temp.path();
    // The content is flushed before the rename; otherwise a power loss could leave the new name on
    // an empty or partial file. Making the rename itself last takes a SyncFolder on the folder.
    const bool written =
        temp.WriteAll(bytes.constData(), static_cast<std::size_t>(bytes.size())) && temp.Sync();
    int error = written ? 0 : temp.error();
    // Close can report a late write failure, which must stop the rename. An earlier error is kept,
    // as it is the first cause.
    if (!temp.Close() && error == 0) {
        error = temp.error();
    }
    // The temporary file was created with 0600. The wanted bits are set before the rename, so the
    // new file does not appear at `path` with the narrower ones; chmod applies no umask.
    if (error == 0 && ::chmod(NativePath(tempPath).c_str(), mode) != 0) {
        error = errno;
    }
    if (error == 0) {
        error = RenameReplace(tempPath, path);
    }
    if (error != 0) {
        RemoveFile(tempPath);
    }
    return error;
}

int CreateHardLink(const QString& from, const QString& to) {
    // link does not replace: an existing `to` gives EEXIST.
    return ::link(NativePath(from).c_str(), NativePath(to).c_str()) == 0 ? 0 : errno;
}

std::optional<QString> SymbolicLinkTarget(const QString& path) {
    std::string buffer(4096, '\0');
    const ssize_t length = ::readlink(NativePath(path).c_str(), buffer.data(), buffer.size());
    // readlink cuts a long text without saying so. A completely filled buffer may therefore be a
    // cut one and counts as failure, which leaves 4095 bytes as the longest text answered.
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return std::nullopt;
    }
    buffer.resize(static_cast<std::size_t>(length));
    return QString::fromLocal8Bit(buffer.data(), static_cast<qsizetype>(buffer.size()));
}

int ReplaceWithSymbolicLink(const QString& path, const QString& target) {
    // A fresh link under a name of its own, then renamed over the old one.
    const std::string temporary = NativePath(path) + ".link-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    // symlink fails on a name that exists, hence the unlink before it, which clears a leftover
    // under the same name. The target need not exist.
    if (::symlink(NativePath(target).c_str(), temporary.c_str()) != 0) {
        return errno;
    }
    if (::rename(temporary.c_str(), NativePath(path).c_str()) != 0) {
        // Saved first, because the unlink that clears the temporary link may change errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        return error;
    }
    return 0;
}

}  // namespace platform
