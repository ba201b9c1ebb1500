#include "engine/pipeline/atomic_file_writer.h"

#include "engine/pipeline/batch_commit.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

// The files a user starts: native programs and scripts. A Windows program ("MZ") is started
// through a runner and needs no mode of its own.
bool StartsLikeProgram(const char* head, std::size_t size) {
    constexpr char ElfMagic[] = {'\x7f', 'E', 'L', 'F'};
    return (size >= sizeof ElfMagic && std::memcmp(head, ElfMagic, sizeof ElfMagic) == 0) ||
           (size >= 2 && head[0] == '#' && head[1] == '!');
}

}  // namespace

int AtomicFileWriter::Open(const platform::PathInFolder& target, const QString& modeFrom,
                           bool program) {
    Abandon();
    target_ = target;
    headSize_ = 0;
    written_ = 0;
    writtenBack_ = 0;
    // One look tells a new file, a file to replace (whose mode it keeps) and a link.
    const std::optional<platform::NameInfo> there = platform::LookAtName(target);
    std::optional<unsigned> keptMode;
    if (there && there->symbolicLink) {
        // The server cannot make links; one at the target is the user's, who put the file
        // elsewhere (another disk): the new content goes where it leads, and the link stays.
        target_ = platform::LinkTarget(target).value_or(target.path());
        keptMode = platform::FileMode(target_);
    } else if (there) {
        keptMode = there->mode;
    }
    if (!modeFrom.isEmpty()) {
        keptMode = platform::FileMode(modeFrom);
    }
    // The umask applies to a new file's mode as it is created; a kept mode is set exactly.
    const unsigned created = program ? 0777u : 0666u;
    file_ =
        platform::FileHandle::CreateUniqueBeside(target_, TempPrefix, keptMode.value_or(created));
    modeSet_ = keptMode.has_value() || program;
    error_ = file_.valid() ? 0 : file_.error();
    if (error_ == 0 && keptMode && !file_.SetMode(*keptMode)) {
        error_ = file_.error();
        Abandon();
    }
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
    const platform::PathInFolder temp = file_.where();
    int error = SetFinalMode();
    // The data reaches the disk before the name does, so a crash cannot leave an empty target.
    if (error == 0 && !file_.Sync()) {
        error = file_.error();
    }
    if (!file_.Close() && error == 0) {
        error = file_.error();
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

// Only a file that shows itself a program by its first bytes changes its mode now: it was
// created as an ordinary one.
int AtomicFileWriter::SetFinalMode() {
    if (modeSet_ || !StartsLikeProgram(head_, headSize_)) {
        return 0;
    }
    modeSet_ = true;
    return file_.SetMode(0777u & ~platform::CreationMask()) ? 0 : file_.error();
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
    const platform::PathInFolder temp = file_.where();
    file_.Close();
    platform::RemoveFile(temp);
    file_ = platform::FileHandle();
}

}  // namespace engine
