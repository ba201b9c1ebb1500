#include "engine/bz2/run_executor.h"

#include <algorithm>

namespace engine {

RunExecutor::RunExecutor(unsigned decodingThreads)
    : decodingThreads_(decodingThreads > 0 ? decodingThreads : WorkPool::LogicalProcessors()) {}

RunExecutor::~RunExecutor() {
    // Each pool runs what is queued (jobs of dropped groups return at once) and joins.
    decoding_.reset();
    flush_.reset();
}

WorkPool& RunExecutor::decodingPool() {
    const std::lock_guard lock(mutex_);
    if (decoding_ == nullptr) {
        decoding_ = std::make_unique<WorkPool>(decodingThreads_);
    }
    return *decoding_;
}

WorkPool& RunExecutor::flushPool() {
    const std::lock_guard lock(mutex_);
    if (flush_ == nullptr) {
        flush_ =
            std::make_unique<WorkPool>(std::min(MostFlushThreads, WorkPool::LogicalProcessors()));
    }
    return *flush_;
}

}  // namespace engine
