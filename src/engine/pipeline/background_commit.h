#pragma once
// Puts one batch of checked files in place on a thread of its own while the pipeline fills the
// next one, so that the waits for the disk overlap the transfer instead of stopping it. At most
// one batch is in flight; the files of a batch are renamed only after their own flush, so the
// order that makes a crash safe holds per batch, and whoever needs every file in place (before
// a box, at the end of a fetch, before data.dat) waits for it.
//
// One thread (the pipeline's) calls it.

#include "engine/pipeline/batch_commit.h"

#include <cstddef>
#include <future>
#include <memory>
#include <optional>

namespace engine {

class BackgroundCommit {
public:
    // Batches are flushed on `executor`'s flush pool; the executor belongs to the caller and must
    // outlive this.
    explicit BackgroundCommit(RunExecutor& executor);
    // Waits for the batch in flight; its temporary files that were not renamed go.
    ~BackgroundCommit();
    BackgroundCommit(const BackgroundCommit&) = delete;
    BackgroundCommit& operator=(const BackgroundCommit&) = delete;

    // Starts committing `batch`, which must hold files, and hands back an empty batch in its
    // place. Call only after Wait.
    void Start(std::unique_ptr<BatchCommit>& batch);
    // Waits for the batch in flight, if any: its failure, or nothing.
    std::optional<BatchCommit::Failure> Wait();
    // Files of the batch in flight; 0 when none is.
    std::size_t files() const { return files_; }

private:
    std::unique_ptr<BatchCommit> inFlight_;
    std::future<std::optional<BatchCommit::Failure>> result_;
    std::size_t files_ = 0;
};

}  // namespace engine
