#include "engine/pipeline/bulk_entry_decoder.h"

#include "engine/bz2/decoder.h"
#include "engine/bz2/run_executor.h"
#include "engine/digest/md5_digest.h"
#include "engine/digest/sha256_digest.h"

#include <bzlib.h>

#include <algorithm>

namespace engine {

namespace {

constexpr std::size_t DecodePiece = 65536;

struct JobInput {
    std::string stream;
    std::int64_t unpackedSize;
    std::optional<Sha256> sha256;
};

// One whole stream through libbz2 and the digests. Clean only when the stream ends exactly at
// the input's last byte and the output stays within both bounds.
BulkEntryDecoder::Decoded DecodeWhole(const JobInput& input) {
    BulkEntryDecoder::Decoded decoded;
    const std::size_t bound =
        input.unpackedSize < 0
            ? BulkEntryDecoder::OutputCap
            : std::min(BulkEntryDecoder::OutputCap, static_cast<std::size_t>(input.unpackedSize));
    Bz2Decoder decoder;
    decoder.Start();
    std::size_t taken = 0;
    for (;;) {
        // One piece more than the bound may hold, so that output beyond it shows.
        const std::size_t used = decoded.output.size();
        decoded.output.resize(used + DecodePiece);
        const Bz2Decoder::Step step =
            decoder.Decompress(input.stream.data() + taken, input.stream.size() - taken,
                               decoded.output.data() + used, DecodePiece);
        taken += step.consumed;
        decoded.output.resize(used + step.produced);
        if (decoded.output.size() > bound) {
            return {};
        }
        if (step.status == BZ_STREAM_END) {
            if (taken != input.stream.size()) {
                return {};
            }
            break;
        }
        // Input used up with the stream still open, or damage: the pipeline decides.
        if (step.status != BZ_OK || (taken == input.stream.size() && step.produced == 0)) {
            return {};
        }
    }
    Md5Digest md5;
    md5.Start();
    md5.Update(decoded.output.data(), decoded.output.size());
    decoded.md5 = md5.Finish();
    if (input.sha256) {
        decoded.sha256Matches =
            Sha256Of(decoded.output.data(), decoded.output.size()) == *input.sha256;
    }
    decoded.clean = true;
    return decoded;
}

}  // namespace

bool BulkEntryDecoder::Eligible(const File& entry, std::int64_t largeFrom) {
    return entry.size > 0 && entry.size < largeFrom &&
           (entry.unpackedSize < 0 || entry.unpackedSize <= static_cast<std::int64_t>(OutputCap));
}

BulkEntryDecoder::BulkEntryDecoder(RunExecutor& executor, std::int64_t largeFrom)
    : pool_(executor.decodingPool()),
      // One job per thread and two more keep the pool busy while the oldest is handed on; with
      // the blocks kept from the waiting entry on (a few MiB per thread, at most 32 MiB) and a
      // large entry's pieces decoding beside them, memory stays within a few blocks per thread.
      jobLimit_(static_cast<std::size_t>(std::max(executor.decodingThreads(), 1u)) + 2),
      keptLimit_(std::clamp<std::uint64_t>(std::uint64_t{executor.decodingThreads()} * (2u << 20),
                                           4u << 20, 32u << 20)),
      largeFrom_(largeFrom) {}

BulkEntryDecoder::~BulkEntryDecoder() {
    Clear();
}

void BulkEntryDecoder::Begin(const std::vector<File>& entries, std::size_t first) {
    Clear();
    entries_ = &entries;
    nextIndex_ = first;
    nextStart_ = 0;
    end_ = 0;
    ahead_ = true;
}

void BulkEntryDecoder::Clear() {
    StopAhead();
    blocks_.clear();
    entries_ = nullptr;
}

void BulkEntryDecoder::StopAhead() {
    ahead_ = false;
    // A future of a queued task does not wait when it goes; the tasks not begun never run.
    group_.Drop();
    group_ = JobGroup();
    jobs_.clear();
}

void BulkEntryDecoder::Append(const char* data, std::size_t size, std::int64_t receivedBefore) {
    blocks_.push_back(Block{std::string(data, size), end_, receivedBefore});
    end_ += size;
}

void BulkEntryDecoder::Dispatch() {
    if (!ahead_ || entries_ == nullptr) {
        return;
    }
    const std::size_t last = entries_->size() - 1;
    while (nextIndex_ < last && jobs_.size() < jobLimit_) {
        const File& entry = (*entries_)[nextIndex_];
        if (entry.settled) {
            ++nextIndex_;  // settled: not in the reply
            continue;
        }
        if (entry.size < 0) {
            ahead_ = false;  // where the next stream begins is unknown
            return;
        }
        const auto length = static_cast<std::uint64_t>(entry.size);
        if (Eligible(entry, largeFrom_)) {
            if (nextStart_ + length > end_ || blocks_.empty() ||
                nextStart_ < blocks_.front().start) {
                return;  // not all here yet (or no longer kept)
            }
            auto input = std::make_shared<JobInput>();
            input->stream.reserve(length);
            for (const Block& block : blocks_) {
                const std::uint64_t blockEnd = block.start + block.bytes.size();
                if (blockEnd <= nextStart_ || block.start >= nextStart_ + length) {
                    continue;
                }
                const std::uint64_t from = std::max(block.start, nextStart_);
                const std::uint64_t to = std::min(blockEnd, nextStart_ + length);
                input->stream.append(block.bytes, from - block.start, to - from);
            }
            input->unpackedSize = entry.unpackedSize;
            input->sha256 = entry.sha256;
            auto task = std::make_shared<std::packaged_task<Decoded()>>(
                [input] { return DecodeWhole(*input); });
            jobs_.push_back(Job{nextIndex_, task->get_future()});
            pool_.Queue(group_, [task] { (*task)(); });
        }
        ++nextIndex_;
        nextStart_ += length;
    }
}

bool BulkEntryDecoder::Expects(std::size_t index) const {
    return ahead_ && entries_ != nullptr && nextIndex_ <= index &&
           Eligible((*entries_)[index], largeFrom_);
}

bool BulkEntryDecoder::HasJob(std::size_t index) const {
    return !jobs_.empty() && jobs_.front().index == index;
}

bool BulkEntryDecoder::JobReady() const {
    return !jobs_.empty() &&
           jobs_.front().result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

BulkEntryDecoder::Decoded BulkEntryDecoder::TakeJob() {
    Decoded decoded = jobs_.front().result.get();
    jobs_.pop_front();
    return decoded;
}

bool BulkEntryDecoder::Full() const {
    const std::uint64_t kept = blocks_.empty() ? 0 : end_ - blocks_.front().start;
    return jobs_.size() >= jobLimit_ || kept > keptLimit_;
}

std::int64_t BulkEntryDecoder::ReceivedBefore(std::uint64_t position) const {
    for (const Block& block : blocks_) {
        if (position < block.start + block.bytes.size()) {
            return block.receivedBefore;
        }
    }
    return blocks_.empty() ? 0 : blocks_.back().receivedBefore;
}

void BulkEntryDecoder::Release(std::uint64_t position) {
    while (!blocks_.empty() && blocks_.front().start + blocks_.front().bytes.size() <= position) {
        blocks_.pop_front();
    }
}

}  // namespace engine
