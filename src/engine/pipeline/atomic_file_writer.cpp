#include "engine/pipeline/atomic_file_writer.h"

#include "engine/pipeline/batch_commit.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

QString FolderForTemp(const QString& target) {
    const QString folder = platform::FolderOf(target);
    if (!folder.isEmpty()) {
        return folder;
    }
    return target.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QStringLiteral(".");
}

// The files a user starts: native programs and scripts. A Windows program ("MZ") is started
// through a runner and needs no mode of its own.
bool StartsLikeProgram(const char* head, std::size_t size) {
    constexpr char ElfMagic[] = {'\x7f', 'E', 'L', 'F'};
    return (size >= sizeof ElfMagic && std::memcmp(head, ElfMagic, sizeof ElfMagic) == 0) ||
           (size >= 2 && head[0] == '#' && head[1] == '!');
}

}  // namespace

int AtomicFileWriter::Open(const QString& target, const QString& modeFrom, bool program) {
    Abandon();
    // The server cannot make links; one at the target is the user's, who put the file
    // elsewhere (another disk): the new content goes where it leads, and the link stays.
    target_ = platform::LinkTarget(target).value_or(target);
    keptMode_ = platform::FileMode(modeFrom.isEmpty() ? target : modeFrom);
    program_ = program;
    headSize_ = 0;
    written_ = 0;
    writtenBack_ = 0;
    file_ = platform::FileHandle::CreateUnique(FolderForTemp(target_), TempPrefix);
    error_ = file_.valid() ? 0 : file_.error();
    return error_;
}

bool AtomicFileWriter::Write(const char* data, std::size_t size) {
    const std::size_t take = std::min(size, sizeof head_ - headSize_);
    std::memcpy(head_ + headSize_, data, take);
    headSize_ += take;
    if (file_.WriteAll(data, size)) {
        // A large file goes to the disk as it grows, so its flush before the rename waits
        // for its last part only.
        written_ += size;
        if (written_ >= writtenBack_ + WriteBackEvery) {
            file_.StartWriteBack(writtenBack_, written_ - writtenBack_);
            writtenBack_ = written_;
        }
        return true;
    }
    error_ = file_.error();
    return false;
}

int AtomicFileWriter::Commit() {
    const QString temp = file_.path();
    // The data reaches the disk before the name does, so a crash cannot leave an empty target.
    int error = file_.Sync() ? 0 : file_.error();
    if (!file_.Close() && error == 0) {
        error = file_.error();
    }
    if (error == 0) {
        error = SetFinalMode();
    }
    if (error == 0) {
        error = platform::RenameReplace(temp, target_);
    }
    if (error != 0) {
        platform::RemoveFile(temp);
    }
    file_ = platform::FileHandle();
    error_ = error;
    return error;
}

int AtomicFileWriter::SetFinalMode() {
    const unsigned created = program_ || StartsLikeProgram(head_, headSize_) ? 0777u : 0666u;
    return platform::SetFileMode(file_.path(),
                                 keptMode_.value_or(created & ~platform::CreationMask()));
}

int AtomicFileWriter::CommitInto(BatchCommit& batch, std::uint64_t bytes) {
    if (const int error = SetFinalMode(); error != 0) {
        Abandon();
        error_ = error;
        return error;
    }
    batch.Add(std::move(file_), target_, bytes);
    file_ = platform::FileHandle();
    error_ = 0;
    return 0;
}

void AtomicFileWriter::Abandon() {
    if (!file_.valid()) {
        return;
    }
    const QString temp = file_.path();
    file_.Close();
    platform::RemoveFile(temp);
    file_ = platform::FileHandle();
}

}  // namespace engine
