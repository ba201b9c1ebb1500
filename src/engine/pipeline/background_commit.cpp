/*
 * Two batches take turns: Start swaps the filled one for the empty one and commits it on a new
 * thread, and Wait collects the result once Commit has emptied it for the next swap.
 */
#include "engine/pipeline/background_commit.h"

#include "engine/assertion.h"

#include <utility>

namespace engine {

BackgroundCommit::BackgroundCommit(RunExecutor& executor)
    : inFlight_(std::make_unique<BatchCommit>(executor)) {}

BackgroundCommit::~BackgroundCommit() {
    Wait();
}

void BackgroundCommit::Start(std::unique_ptr<BatchCommit>& batch) {
    ENGINE_ASSERT(!result_.valid());
    std::swap(batch, inFlight_);
    files_ = inFlight_->size();
    BatchCommit& committing = *inFlight_;
    result_ = std::async(std::launch::async, [&committing] { return committing.Commit(); });
}

std::optional<BatchCommit::Failure> BackgroundCommit::Wait() {
    if (!result_.valid()) {
        return std::nullopt;
    }
    // get() rethrows what the commit threw and leaves result_ invalid, so a repeated Wait answers
    // nothing and Start's assertion holds again.
    std::optional<BatchCommit::Failure> failure = result_.get();
    files_ = 0;
    return failure;
}

}  // namespace engine
