#include "engine/pipeline/batch_commit.h"

#include "engine/bz2/run_executor.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

namespace engine {

namespace {

QString FolderForTarget(const QString& target) {
    const QString folder = platform::FolderOf(target);
    if (!folder.isEmpty()) {
        return folder;
    }
    return target.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QStringLiteral(".");
}

}  // namespace

BatchCommit::Steps BatchCommit::PlatformSteps() {
    Steps steps;
    steps.syncFile = [](platform::FileHandle& file) { return file.Sync() ? 0 : file.error(); };
    steps.rename = &platform::RenameReplace;
    steps.syncFolder = &platform::SyncFolder;
    steps.syncFileSystem = [](platform::FileHandle& file) {
        return file.SyncFileSystem() ? 0 : file.error();
    };
    return steps;
}

BatchCommit::BatchCommit(RunExecutor& executor, Steps steps)
    : executor_(executor), steps_(std::move(steps)) {}

BatchCommit::~BatchCommit() {
    Drop();
}

void BatchCommit::Add(platform::FileHandle file, const platform::PathInFolder& target,
                      std::uint64_t bytes) {
    pending_.push_back(Pending{std::move(file), target, 0});
    pendingBytes_ += bytes;
    // The first file of each folder stays open: the file system is flushed through it, which
    // reports every write failure since it was opened, so none of the batch's is missed.
    folderFile_.emplace(FolderForTarget(target), pending_.size() - 1);
    // A batch flushed by its file systems needs no other descriptors: they are closed as they
    // come, so a batch may hold more files than a process may keep open.
    if (pending_.size() == FileSystemFlushFrom) {
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            if (!IsFolderFile(i)) {
                CloseFile(pending_[i]);
            }
        }
    } else if (pending_.size() > FileSystemFlushFrom && !IsFolderFile(pending_.size() - 1)) {
        CloseFile(pending_.back());
    }
}

bool BatchCommit::IsFolderFile(std::size_t index) const {
    const auto found = folderFile_.find(FolderForTarget(pending_[index].target));
    return found != folderFile_.end() && found->second == index;
}

void BatchCommit::CloseFile(Pending& entry) {
    // A close may report a late write failure.
    if (!entry.file.Close() && entry.error == 0) {
        entry.error = entry.file.error();
    }
}

void BatchCommit::FlushAll() {
    if (pending_.size() >= FileSystemFlushFrom) {
        FlushFileSystems();
    } else {
        FlushEach();
    }
}

void BatchCommit::FlushFileSystems() {
    // One flush per folder: folders on one file system cost one wait, the later ones find
    // nothing left to write.
    std::map<QString, int> errors;
    for (const auto& [folder, index] : folderFile_) {
        errors[folder] = steps_.syncFileSystem(pending_[index].file);
    }
    for (Pending& entry : pending_) {
        if (entry.error == 0) {
            entry.error = errors[FolderForTarget(entry.target)];
        }
    }
}

void BatchCommit::FlushEach() {
    const auto flush = [this](Pending& entry) {
        entry.error = steps_.syncFile(entry.file);
        CloseFile(entry);
    };
    if (pending_.size() == 1) {
        flush(pending_.front());
        return;
    }
    WorkPool& pool = executor_.flushPool();
    const std::size_t parts = std::min<std::size_t>(pool.threadCount(), pending_.size());
    std::mutex mutex;
    std::condition_variable done;
    std::size_t left = parts;
    for (std::size_t part = 0; part < parts; ++part) {
        pool.Queue([&, part] {
            for (std::size_t i = part; i < pending_.size(); i += parts) {
                flush(pending_[i]);
            }
            const std::lock_guard lock(mutex);
            if (--left == 0) {
                done.notify_one();
            }
        });
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return left == 0; });
}

std::optional<BatchCommit::Failure> BatchCommit::Commit() {
    if (pending_.empty()) {
        return std::nullopt;
    }
    const bool byFileSystem = pending_.size() >= FileSystemFlushFrom;
    FlushAll();
    std::optional<Failure> failure;
    std::map<QString, platform::PathInFolder> folders;  // by path, named as their files are
    for (Pending& entry : pending_) {
        const platform::PathInFolder temp = entry.file.where();
        if (!failure) {
            const int error = entry.error != 0 ? entry.error : steps_.rename(temp, entry.target);
            if (error == 0) {
                folders.try_emplace(FolderForTarget(entry.target), entry.target.Folder());
                continue;
            }
            failure = Failure{error, entry.target.path()};
        }
        platform::RemoveFile(temp);
    }
    // The renames that went through are made durable even when a later one failed: after a
    // large batch by one more flush of its file systems (it holds the new names of every
    // folder), else folder by folder.
    for (const auto& [path, folder] : folders) {
        const int error = byFileSystem ? steps_.syncFileSystem(pending_[folderFile_.at(path)].file)
                                       : steps_.syncFolder(folder);
        if (error != 0 && !failure) {
            failure = Failure{error, path};
        }
    }
    for (Pending& entry : pending_) {
        if (entry.file.valid()) {
            CloseFile(entry);
            if (entry.error != 0 && !failure) {
                failure = Failure{entry.error, entry.target.path()};
            }
        }
    }
    folderFile_.clear();
    pending_.clear();
    pendingBytes_ = 0;
    return failure;
}

void BatchCommit::Drop() {
    for (Pending& entry : pending_) {
        const platform::PathInFolder temp = entry.file.where();
        entry.file.Close();
        platform::RemoveFile(temp);
    }
    pending_.clear();
    folderFile_.clear();
    pendingBytes_ = 0;
}

}  // namespace engine
