#include "engine/atomic_file_writer.h"

namespace engine {

namespace {

QString FolderForTemp(const QString& target) {
    const QString folder = platform::FolderOf(target);
    if (!folder.isEmpty()) {
        return folder;
    }
    return target.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QStringLiteral(".");
}

}  // namespace

int AtomicFileWriter::Open(const QString& target, const QString& modeFrom) {
    Abandon();
    // The server cannot make links; one at the target is the user's, who put the file
    // elsewhere (another disk): the new content goes where it leads, and the link stays.
    target_ = platform::LinkTarget(target).value_or(target);
    mode_ = platform::FileMode(modeFrom.isEmpty() ? target : modeFrom).value_or(0644);
    file_ = platform::FileHandle::CreateUnique(FolderForTemp(target_), TempPrefix);
    error_ = file_.valid() ? 0 : file_.error();
    return error_;
}

bool AtomicFileWriter::Write(const char* data, std::size_t size) {
    if (file_.WriteAll(data, size)) {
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
        error = platform::SetFileMode(temp, mode_);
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
