#include "engine/run/update_worker.h"
#include "engine/net/concurrent_fetch.h"
#include "engine/net/fetch_plan.h"

namespace engine {

// The large entries from the pipeline's current one on, side by side; the bulk entries then go
// on in the run's pipeline, which counts the bytes the transfers brought as its own.
bool UpdateWorker::FetchAtOnce(std::vector<File>& files) {
    const std::size_t first = pipeline_.currentIndex();
    std::size_t end = first;
    while (end < files.size() && IsSingleFetch(files[end])) {
        ++end;
    }
    if (end == first) {
        return true;
    }
    ConcurrentFetch fetch(settings, observer_, stop_, pipeline_.decodingPool());
    const ConcurrentFetch::Result result =
        fetch.Run(files, first, end, pipeline_.receivedBytes(), totalBytes);
    switch (result.outcome) {
        case ConcurrentFetch::Outcome::Delivered:
            pipeline_.ContinueAt(end, result.bytes);
            return true;
        case ConcurrentFetch::Outcome::DigestMismatch:
            return FailOnMismatch();
        case ConcurrentFetch::Outcome::Failed:
            break;
    }
    return FailFetch(result.failureText);
}

}  // namespace engine
