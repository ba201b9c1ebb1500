#include "engine/pipeline/bulk_entry_decoder.h"

#include "engine/bz2/decoder.h"
#include "engine/bz2/run_executor.h"
#include "engine/bz2/stream_decoder.h"
#include "engine/digest/md5_digest.h"
#include "engine/digest/sha256_digest.h"
#include "engine/net/fetch_plan.h"

#include <bzlib.h>

#include <algorithm>

namespace engine {

namespace {

// The output of one bzip2 block at level 9, as the publisher writes: how many blocks an entry
// holds, for the threads its blocks alone would keep busy.
constexpr std::uint64_t BlockOutput = 900000;

// One entry's stream where it lies in the kept blocks.
struct Slice {
    std::shared_ptr<const std::string> block;
    std::size_t from = 0;
    std::size_t size = 0;
};

struct JobInput {
    std::vector<Slice> stream;
    std::uint64_t length = 0;
    std::size_t outputRoom = 0;
    std::optional<Sha256> sha256;
};

// One whole stream through libbz2 and the digests. Clean only when the stream ends exactly at
// the input's last byte and the output stays within its room.
BulkEntryDecoder::Decoded DecodeWhole(const JobInput& input) {
    BulkEntryDecoder::Decoded decoded;
    // One byte more than the room, so that output beyond it shows. Its pages count only once
    // written.
    platform::PageBuffer output(input.outputRoom + 1);
    if (!output.valid()) {
        return {};  // no memory now: the sequence decodes it
    }
    Bz2Decoder decoder;
    decoder.Start();
    std::uint64_t taken = 0;
    std::size_t used = 0;
    std::size_t slice = 0;
    std::size_t at = 0;  // in the slice
    for (;;) {
        while (slice < input.stream.size() && at == input.stream[slice].size) {
            ++slice;
            at = 0;
        }
        const bool more = slice < input.stream.size();
        const Bz2Decoder::Step step = decoder.Decompress(
            more ? input.stream[slice].block->data() + input.stream[slice].from + at : nullptr,
            more ? input.stream[slice].size - at : 0, output.data() + used,
            output.capacity() - used);
        taken += step.consumed;
        at += step.consumed;
        used += step.produced;
        if (used > input.outputRoom) {
            return {};
        }
        if (step.status == BZ_STREAM_END) {
            if (taken != input.length) {
                return {};
            }
            break;
        }
        // Input used up with the stream still open, or damage: the pipeline decides.
        if (step.status != BZ_OK || (taken == input.length && step.produced == 0)) {
            return {};
        }
    }
    output.resize(used);
    Md5Digest md5;
    md5.Start();
    md5.Update(output.data(), used);
    decoded.md5 = md5.Finish();
    if (input.sha256) {
        decoded.sha256Matches = Sha256Of(output.data(), used) == *input.sha256;
    }
    decoded.output = std::move(output);
    decoded.clean = true;
    return decoded;
}

}  // namespace

BulkEntryDecoder::BulkEntryDecoder(RunExecutor& executor)
    : pool_(executor.decodingPool()),
      threads_(std::max(executor.decodingThreads(), 1u)),
      // One job per thread and two more keep the pool busy while the oldest is handed on.
      jobLimit_(static_cast<std::size_t>(threads_) + 2),
      // An entry of a few MiB a thread, in and out. Beside it an entry decoded in sequence may
      // hold its block-parallel pieces (parallel_decoder.h): the run stays within about 256 MB
      // on 15 threads and 64 MB on two.
      heldBound_(
          std::clamp<std::uint64_t>(std::uint64_t{threads_} * (6u << 20), 16u << 20, 80u << 20)) {}

BulkEntryDecoder::~BulkEntryDecoder() {
    Clear();
}

std::uint64_t BulkEntryDecoder::OutputRoom(const File& entry) const {
    if (entry.unpackedSize >= 0) {
        return static_cast<std::uint64_t>(entry.unpackedSize);
    }
    return std::max<std::uint64_t>(OutputCap, 4 * static_cast<std::uint64_t>(entry.size));
}

bool BulkEntryDecoder::Eligible(const File& entry) const {
    if (entry.size <= 0 || IsSingleFetch(entry)) {
        return false;
    }
    const auto size = static_cast<std::uint64_t>(entry.size);
    const std::uint64_t room = OutputRoom(entry);
    // Entries of this size that fit side by side within the bound.
    const std::uint64_t sideBySide = room >= heldBound_ ? 0 : heldBound_ / (size + room);
    // The threads the sequence keeps busy with it: its blocks on the block-parallel decoder, or
    // one for a stream that decodes in sequence whatever its blocks. Without a declared size
    // the output is taken as twice the stream, as game data compresses.
    const std::uint64_t expected = entry.unpackedSize >= 0 ? room : 2 * size;
    const std::uint64_t alone =
        entry.size >= Bz2StreamDecoder::ParallelFrom ? expected / BlockOutput + 1 : 1;
    return sideBySide >= 2 && std::min<std::uint64_t>(sideBySide, threads_) >=
                                  std::min<std::uint64_t>(alone, threads_);
}

void BulkEntryDecoder::Begin(const std::vector<File>& entries, std::size_t first) {
    Clear();
    entries_ = &entries;
    nextIndex_ = first;
    nextStart_ = 0;
    end_ = 0;
    mostHeld_ = 0;
    ahead_ = true;
}

void BulkEntryDecoder::Clear() {
    StopAhead();
    blocks_.clear();
    entries_ = nullptr;
}

void BulkEntryDecoder::StopAhead() {
    ahead_ = false;
    // A future of a queued task does not wait when it goes; the tasks not begun never run, and
    // what they hold goes as the pool passes them.
    group_.Drop();
    group_ = JobGroup();
    jobs_.clear();
    jobsRoom_ = 0;
}

void BulkEntryDecoder::Append(const char* data, std::size_t size, std::int64_t receivedBefore) {
    blocks_.push_back(Block{std::make_shared<const std::string>(data, size), end_, receivedBefore});
    end_ += size;
    mostHeld_ = std::max(mostHeld_, heldBytes());
}

std::uint64_t BulkEntryDecoder::KeptBytes() const {
    return blocks_.empty() ? 0 : end_ - blocks_.front().start;
}

std::uint64_t BulkEntryDecoder::heldBytes() const {
    return KeptBytes() + jobsRoom_;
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
        if (Eligible(entry)) {
            if (nextStart_ + length > end_ || blocks_.empty() ||
                nextStart_ < blocks_.front().start) {
                return;  // not all here yet (or no longer kept)
            }
            // The oldest job always goes: it is what the pipeline waits for.
            if (!jobs_.empty() && heldBytes() + OutputRoom(entry) > heldBound_) {
                return;
            }
            Queue(entry, length);
        }
        ++nextIndex_;
        nextStart_ += length;
    }
}

// A job for the entry at nextIndex_, whose stream lies in the kept blocks from nextStart_ on.
void BulkEntryDecoder::Queue(const File& entry, std::uint64_t length) {
    auto input = std::make_shared<JobInput>();
    for (const Block& block : blocks_) {
        const std::uint64_t blockEnd = block.start + block.size();
        if (blockEnd <= nextStart_ || block.start >= nextStart_ + length) {
            continue;
        }
        const std::uint64_t from = std::max(block.start, nextStart_);
        const std::uint64_t to = std::min(blockEnd, nextStart_ + length);
        input->stream.push_back(Slice{block.bytes, static_cast<std::size_t>(from - block.start),
                                      static_cast<std::size_t>(to - from)});
    }
    input->length = length;
    const std::uint64_t room = OutputRoom(entry);
    input->outputRoom = static_cast<std::size_t>(room);
    input->sha256 = entry.sha256;
    auto task = std::make_shared<std::packaged_task<Decoded()>>(
        [input = std::move(input)] { return DecodeWhole(*input); });
    jobs_.push_back(Job{nextIndex_, room, task->get_future()});
    jobsRoom_ += room;
    mostHeld_ = std::max(mostHeld_, heldBytes());
    pool_.Queue(group_, [task] { (*task)(); });
}

bool BulkEntryDecoder::Expects(std::size_t index) const {
    return ahead_ && entries_ != nullptr && nextIndex_ <= index && Eligible((*entries_)[index]);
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
    jobsRoom_ -= jobs_.front().outputRoom;
    jobs_.pop_front();
    return decoded;
}

bool BulkEntryDecoder::Full() const {
    return jobs_.size() >= jobLimit_ || heldBytes() > heldBound_;
}

std::int64_t BulkEntryDecoder::ReceivedBefore(std::uint64_t position) const {
    for (const Block& block : blocks_) {
        if (position < block.start + block.size()) {
            return block.receivedBefore;
        }
    }
    return blocks_.empty() ? 0 : blocks_.back().receivedBefore;
}

void BulkEntryDecoder::Release(std::uint64_t position) {
    while (!blocks_.empty() && blocks_.front().start + blocks_.front().size() <= position) {
        blocks_.pop_front();
    }
}

}  // namespace engine
