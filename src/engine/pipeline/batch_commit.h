#pragma once
// Puts written files in place a batch at a time with few waits for the disk, in the order that
// makes a crash safe: the data of every file of the batch is flushed (a batch of many files by
// one flush of each file system it lies on, a few files side by side on a small pool), only then
// are the files renamed over their targets, in the order they were added, and then each folder that
// got a new name is flushed once (after a batch of many files: its file systems once more). A crash
// at any point leaves every target with its old content or the whole new one; once Commit has
// answered, the new names survive a power loss, so what is written after (data.dat) never runs
// ahead of them.
//
// One thread (the worker); the run's flush pool (run_executor.h) only flushes. Dropping (or
// destroying) the batch removes the temporary files it still holds.

#include "platform/files.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace engine {

class RunExecutor;

class BatchCommit {
public:
    // The file-system calls a commit makes, each answering 0 or the error number. Tests wrap the
    // platform's to see their order; syncFile may run on several threads at once.
    struct Steps {
        std::function<int(platform::FileHandle& file)> syncFile;
        std::function<int(const platform::PathInFolder& from, const platform::PathInFolder& to)>
            rename;
        std::function<int(const platform::PathInFolder& folder)> syncFolder;
        std::function<int(platform::FileHandle& file)> syncFileSystem;
    };
    // From this many files on, a batch is flushed by one flush of each file system it lies on:
    // on ext4 that is several times faster than one flush per file, even side by side.
    static constexpr std::size_t FileSystemFlushFrom = 16;
    static Steps PlatformSteps();

    // Why a commit failed: the error number and the target of the first file that could not be
    // put in place (files before it in the batch are in place, it and those after are not).
    struct Failure {
        int error = 0;
        QString target;
    };

    // A few files are flushed side by side on `executor`'s flush pool; the executor belongs to
    // the caller and must outlive the batch.
    explicit BatchCommit(RunExecutor& executor, Steps steps = PlatformSteps());
    ~BatchCommit();
    BatchCommit(const BatchCommit&) = delete;
    BatchCommit& operator=(const BatchCommit&) = delete;

    // Takes the open temporary file `file` (its bytes written, its mode set) that is to replace
    // `target` in the same folder; `bytes` is its size, for pendingBytes(). Both are renamed as
    // they are named (from the same open folder, when they are).
    void Add(platform::FileHandle file, const platform::PathInFolder& target, std::uint64_t bytes);
    std::size_t size() const { return pending_.size(); }
    std::uint64_t pendingBytes() const { return pendingBytes_; }

    // Flushes, renames and flushes the folders of every file added since the last commit.
    // Nothing on success. On failure every temporary file not renamed has been removed.
    std::optional<Failure> Commit();
    // Removes the temporary files of the batch; the targets stay as they were.
    void Drop();

private:
    struct Pending {
        platform::FileHandle file;
        platform::PathInFolder target;
        int error = 0;  // of flushing and closing it
    };
    static void CloseFile(Pending& entry);
    bool IsFolderFile(std::size_t index) const;
    void FlushAll();
    void FlushEach();
    void FlushFileSystems();

    RunExecutor& executor_;
    Steps steps_;
    std::vector<Pending> pending_;
    std::uint64_t pendingBytes_ = 0;
    std::map<QString, std::size_t> folderFile_;  // folder -> its first file, kept open
};

}  // namespace engine
