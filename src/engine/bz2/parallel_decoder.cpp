#include "engine/bz2/parallel_decoder.h"

#include "engine/bz2/bits.h"
#include "engine/bz2/bz_stream.h"
#include "engine/bz2/work_pool.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace engine {

namespace {

constexpr std::size_t FeedChunk = 65536;
// How long after the expected end the open piece is probed at every call.
constexpr std::uint64_t ProbeSlack = 1u << 20;

// For each byte value, the (magic, bit offset) pairs whose pattern has that byte right after
// the byte it starts in: bit 8 * kind + offset. A byte that is not here starts no magic one
// byte earlier, so most bytes cost one look-up.
struct MagicTable {
    std::array<std::uint16_t, 256> masks{};
    MagicTable() {
        const std::uint64_t magics[2] = {bz2::BlockMagic, bz2::EndMagic};
        for (int kind = 0; kind < 2; ++kind) {
            for (int offset = 0; offset < 8; ++offset) {
                const auto key = static_cast<unsigned>((magics[kind] >> (32 + offset)) & 0xFF);
                masks[key] |= static_cast<std::uint16_t>(1u << (8 * kind + offset));
            }
        }
    }
};

const MagicTable& Magics() {
    static const MagicTable table;
    return table;
}

}  // namespace

// A cut piece: bits [bit, endBit) of bytes, starting with a block magic. The pool's thread
// writes `result` and `done` under the board's mutex; everything else is the caller's.
struct ParallelBz2Decoder::Piece {
    std::vector<unsigned char> bytes;
    std::uint64_t origin = 0;  // stream byte of bytes[0]
    std::uint64_t bit = 0;
    std::uint64_t endBit = 0;
    bool endsAtEndMagic = false;
    JobGroup job;  // dropped when the piece is no longer wanted
    bool done = false;
    bz2::DecodedBlock result;

    bz2::BitSpan span() const { return {bytes.data(), bit, endBit - bit}; }
};

struct ParallelBz2Decoder::Board {
    std::mutex mutex;
    std::condition_variable done;
};

// A block whose output was too long to keep, decoded again while it is handed on.
class ParallelBz2Decoder::HeadStream {
public:
    HeadStream(char level, bz2::BitSpan span)
        : input_(bz2::OneBlockStream(level, span.bytes, span.bit, span.count)) {
        stream_.SetInput(input_.data(), input_.size());
    }

    // Output into `output`; `ended` once the block is out.
    int Read(char* output, std::size_t size, std::size_t& produced) {
        stream_.SetOutput(output, size);
        const int status = stream_.Decompress();
        produced = size - stream_.outputLeft();
        return status;
    }

private:
    std::vector<char> input_;
    bz2::DecompressStream stream_;
};

ParallelBz2Decoder::ParallelBz2Decoder(WorkPool& pool, std::size_t piecesInFlight)
    : pool_(pool), piecesInFlight_(piecesInFlight) {}

ParallelBz2Decoder::~ParallelBz2Decoder() {
    End();
}

void ParallelBz2Decoder::Start(std::uint64_t expectedSize) {
    End();
    board_ = std::make_shared<Board>();
    active_ = true;
    error_ = 0;
    expected_ = expectedSize;
    taken_ = 0;
    held_ = false;
    headerBytes_ = 0;
    level_ = '9';
    firstMagic_ = 0;
    firstChecked_ = 0;
    open_.clear();
    openBit_ = 0;
    scanFrom_ = 1;
    trailerPending_ = false;
    lastProbe_ = 0;
    openOrigin_ = 4;
    extraCuts_.clear();
    nextCut_ = 0;
    headReady_ = false;
    headPos_ = 0;
    combinedCrc_ = 0;
    limit_ =
        piecesInFlight_ > 0 ? std::max<std::size_t>(piecesInFlight_, 2) : pool_.threadCount() + 1;
}

void ParallelBz2Decoder::End() {
    for (const auto& piece : closed_) {
        piece->job.Drop();
    }
    closed_.clear();
    headStream_.reset();
    open_ = {};
    active_ = false;
}

void ParallelBz2Decoder::CutAlsoAt(std::vector<Cut> cuts) {
    extraCuts_ = std::move(cuts);
    nextCut_ = 0;
}

std::uint64_t ParallelBz2Decoder::BoundBytes() const {
    return bz2::MaxBlockBits(level_ - '0') / 8 + 16;
}

// Also while an end magic waits for its CRC: that magic may be one by chance, and the pieces
// before it must be judged before the caller runs out of input.
bool ParallelBz2Decoder::ProbeDue() const {
    return expected_ > 0 && taken_ >= expected_ && open_.size() > lastProbe_ &&
           (taken_ < expected_ + ProbeSlack || open_.size() >= lastProbe_ + lastProbe_ / 4);
}

bool ParallelBz2Decoder::TrailerComplete() const {
    return trailerPending_ && open_.size() * 8 >= openBit_ + bz2::MagicBits + 32;
}

void ParallelBz2Decoder::TakeHeaderByte(unsigned char byte) {
    static constexpr char Expected[3] = {'B', 'Z', 'h'};
    header_[headerBytes_] = static_cast<char>(byte);
    const bool sound = headerBytes_ < 3 ? byte == static_cast<unsigned char>(Expected[headerBytes_])
                                        : byte >= '1' && byte <= '9';
    ++headerBytes_;
    if (!sound) {
        error_ = BZ_DATA_ERROR_MAGIC;
    } else if (headerBytes_ == 4) {
        level_ = static_cast<char>(byte);
    }
}

// The body opens with a block magic or, for an empty stream, the end magic; anything else is
// refused as the sequential decoder refuses it, byte by byte.
void ParallelBz2Decoder::CheckFirstMagic() {
    while (error_ == 0 && firstChecked_ < 6 &&
           static_cast<std::size_t>(firstChecked_) < open_.size()) {
        const unsigned char byte = open_[static_cast<std::size_t>(firstChecked_)];
        if (firstChecked_ == 0) {
            firstMagic_ = byte == (bz2::EndMagic >> 40) ? bz2::EndMagic : bz2::BlockMagic;
        }
        if (byte != ((firstMagic_ >> (40 - 8 * firstChecked_)) & 0xFF)) {
            error_ = BZ_DATA_ERROR;
            return;
        }
        ++firstChecked_;
        if (firstChecked_ == 6 && firstMagic_ == bz2::EndMagic) {
            trailerPending_ = true;
        }
    }
}

std::size_t ParallelBz2Decoder::Feed(const unsigned char* input, std::size_t size) {
    std::size_t taken = 0;
    while (taken < size && error_ == 0 && !TrailerComplete()) {
        if (headerBytes_ < 4) {
            TakeHeaderByte(input[taken++]);
            ++taken_;
            continue;
        }
        if (closed_.size() >= limit_) {
            break;
        }
        if (open_.size() > BoundBytes()) {
            // No block is this long: unless a piece before it still decodes, it is refused.
            if (!closed_.empty()) {
                break;
            }
            ProbeOpen();
            if (error_ == 0) {
                error_ = BZ_DATA_ERROR;
            }
            break;
        }
        std::size_t chunk = std::min(size - taken, FeedChunk);
        if (trailerPending_) {
            const std::size_t trailerEnd = (openBit_ + bz2::MagicBits + 32 + 7) / 8;
            chunk = std::min(chunk, trailerEnd - open_.size());
        }
        open_.insert(open_.end(), input + taken, input + taken + chunk);
        taken += chunk;
        taken_ += chunk;
        if (firstChecked_ < 6) {
            CheckFirstMagic();
        }
        if (firstChecked_ == 6 && !trailerPending_) {
            Scan();
        }
        // Bytes behind the end magic's CRC belong to whatever follows the stream; they are
        // given back (and come again if that magic turns out to be one by chance).
        if (trailerPending_) {
            const std::size_t trailerEnd = (openBit_ + bz2::MagicBits + 32 + 7) / 8;
            if (open_.size() > trailerEnd) {
                const std::size_t excess = open_.size() - trailerEnd;
                open_.resize(trailerEnd);
                taken -= excess;
                taken_ -= excess;
                break;
            }
        }
    }
    return taken;
}

void ParallelBz2Decoder::Scan() {
    const MagicTable& table = Magics();
    std::size_t i = std::max<std::size_t>(scanFrom_, 1);
    // A magic found at byte i - 1 needs bytes up to i + 5.
    while (i + 5 < open_.size()) {
        const std::uint16_t mask = table.masks[open_[i]];
        bool split = false;
        const std::uint64_t first = 8 * (openOrigin_ + i - 1);
        while (nextCut_ < extraCuts_.size() && extraCuts_[nextCut_].bit < first) {
            ++nextCut_;
        }
        if (nextCut_ < extraCuts_.size() && extraCuts_[nextCut_].bit < first + 8) {
            // Like a real magic, a cut is met again when a scan passes it again.
            const Cut cut = extraCuts_[nextCut_];
            const std::uint64_t bit = cut.bit - 8 * openOrigin_;
            if (bit >= openBit_ + bz2::BlockHeadBits) {
                Split(bit, cut.endMagic);
                if (trailerPending_) {
                    return;
                }
                i = scanFrom_;
                continue;
            }
        }
        if (mask != 0) {
            for (int offset = 0; offset < 8 && !split; ++offset) {
                for (int kind = 0; kind < 2; ++kind) {
                    if ((mask & (1u << (8 * kind + offset))) == 0) {
                        continue;
                    }
                    const std::uint64_t bit = 8 * (i - 1) + static_cast<std::uint64_t>(offset);
                    const std::uint64_t magic = kind == 0 ? bz2::BlockMagic : bz2::EndMagic;
                    if (bit < openBit_ + bz2::BlockHeadBits ||
                        bz2::ReadBits(open_.data(), bit, bz2::MagicBits) != magic) {
                        continue;
                    }
                    Split(bit, kind == 1);
                    split = true;
                    break;
                }
            }
        }
        if (split) {
            if (trailerPending_) {
                return;
            }
            i = scanFrom_;
            continue;
        }
        ++i;
    }
    scanFrom_ = i;
}

// Cuts the open piece where a magic begins at `bit`: what lies before goes to the pool.
void ParallelBz2Decoder::Split(std::uint64_t bit, bool endMagic) {
    auto piece = std::make_shared<Piece>();
    const std::size_t endByte = static_cast<std::size_t>((bit + 7) / 8);
    piece->bytes.assign(open_.begin(), open_.begin() + static_cast<std::ptrdiff_t>(endByte));
    piece->origin = openOrigin_;
    openOrigin_ += bit / 8;
    piece->bit = openBit_;
    piece->endBit = bit;
    piece->endsAtEndMagic = endMagic;
    open_.erase(open_.begin(), open_.begin() + static_cast<std::ptrdiff_t>(bit / 8));
    openBit_ = bit % 8;
    scanFrom_ = 1;
    lastProbe_ = 0;
    trailerPending_ = endMagic;
    closed_.push_back(piece);
    Submit(piece);
}

void ParallelBz2Decoder::Submit(const std::shared_ptr<Piece>& piece) {
    pool_.Queue(piece->job, [board = board_, piece, level = level_] {
        bz2::DecodedBlock result = bz2::DecodeBlock(level, piece->span(), OutputCap);
        const std::lock_guard lock(board->mutex);
        piece->result = std::move(result);
        piece->done = true;
        board->done.notify_all();
    });
}

bool ParallelBz2Decoder::HeadDone() const {
    const std::lock_guard lock(board_->mutex);
    return closed_.front()->done;
}

void ParallelBz2Decoder::WaitHead() const {
    std::unique_lock lock(board_->mutex);
    const Piece& head = *closed_.front();
    board_->done.wait(lock, [&head] { return head.done; });
}

void ParallelBz2Decoder::ResolveHead() {
    for (;;) {
        Piece& head = *closed_.front();
        switch (head.result.outcome) {
            case bz2::BlockOutcome::Decoded:
                headReady_ = true;
                headPos_ = 0;
                combinedCrc_ = bz2::CombineCrc(combinedCrc_, head.result.crc);
                if (!head.result.outputKept) {
                    headStream_ = std::make_unique<HeadStream>(level_, head.span());
                }
                return;
            case bz2::BlockOutcome::Broken:
                error_ = BZ_DATA_ERROR;
                return;
            case bz2::BlockOutcome::Unsure:
                Rejoin();
                if (error_ != 0 || closed_.empty()) {
                    return;
                }
                break;
        }
    }
}

namespace {

// Bits of `a` followed by bits of `b`, where b's first bit is the bit after a's last.
void Join(const std::vector<unsigned char>& aBytes, std::uint64_t aBit, std::uint64_t aEnd,
          const std::vector<unsigned char>& bBytes, std::vector<unsigned char>& out,
          std::uint64_t& outBit, std::size_t& shift) {
    shift = static_cast<std::size_t>(aEnd / 8);
    out.reserve(shift + bBytes.size());
    out.assign(aBytes.begin(), aBytes.begin() + static_cast<std::ptrdiff_t>(shift));
    out.insert(out.end(), bBytes.begin(), bBytes.end());
    outBit = aBit;
}

}  // namespace

// The front piece did not decode on its own: its end was a magic by chance, or it is damaged.
// It is joined with what follows until it decodes, or until the sequential decoder would have
// refused those bits, or until more bytes are needed.
void ParallelBz2Decoder::Rejoin() {
    std::shared_ptr<Piece> head = closed_.front();
    closed_.pop_front();
    if (!closed_.empty()) {
        const std::shared_ptr<Piece> next = closed_.front();
        closed_.pop_front();
        next->job.Drop();
        auto joined = std::make_shared<Piece>();
        std::size_t shift = 0;
        Join(head->bytes, head->bit, head->endBit, next->bytes, joined->bytes, joined->bit, shift);
        joined->endBit = 8 * shift + next->endBit;
        joined->origin = head->origin;
        joined->endsAtEndMagic = next->endsAtEndMagic;
        if (joined->endBit - joined->bit > bz2::MaxBlockBits(level_ - '0')) {
            error_ = BZ_DATA_ERROR;
            return;
        }
        joined->result = bz2::DecodeBlock(level_, joined->span(), OutputCap);
        joined->done = true;
        closed_.push_front(joined);
        return;
    }
    // Nothing cut follows: the head becomes the start of the open piece again.
    std::vector<unsigned char> bytes;
    std::uint64_t bit = 0;
    std::size_t shift = 0;
    Join(head->bytes, head->bit, head->endBit, open_, bytes, bit, shift);
    open_.swap(bytes);
    if (held_) {
        // The byte held back as the stream's last is not: the caller hands it again.
        open_.pop_back();
        --taken_;
        held_ = false;
    }
    openBit_ = bit;
    openOrigin_ = head->origin;
    // Scanning goes on behind the magic that proved false, which began in byte `shift`.
    scanFrom_ = std::max(scanFrom_ + shift, shift + 2);
    trailerPending_ = false;
    lastProbe_ = 0;
    ProbeOpen();
    if (error_ == 0) {
        Scan();
    }
}

// Refuses the stream now when the open piece, read from its block magic, already fails.
void ParallelBz2Decoder::ProbeOpen() {
    lastProbe_ = open_.size();
    if (bz2::FailsWithin(level_, {open_.data(), openBit_, open_.size() * 8 - openBit_})) {
        error_ = BZ_DATA_ERROR;
    }
}

std::size_t ParallelBz2Decoder::DeliverHead(char* output, std::size_t size) {
    Piece& head = *closed_.front();
    if (headStream_ != nullptr) {
        std::size_t produced = 0;
        const int status = headStream_->Read(output, size, produced);
        if (status == BZ_STREAM_END) {
            PopHead();
        } else if (status != BZ_OK || produced == 0) {
            // The block decoded once already; failing now would be a fault of the library.
            error_ = BZ_DATA_ERROR;
        }
        return produced;
    }
    const std::size_t n = std::min(size, head.result.output.size() - headPos_);
    std::copy_n(head.result.output.data() + headPos_, n, output);
    headPos_ += n;
    if (headPos_ == head.result.output.size()) {
        PopHead();
    }
    return n;
}

void ParallelBz2Decoder::PopHead() {
    closed_.pop_front();
    headStream_.reset();
    headReady_ = false;
    headPos_ = 0;
}

Bz2Decoder::Step ParallelBz2Decoder::EndStream(std::size_t consumed) {
    const auto stored =
        static_cast<std::uint32_t>(bz2::ReadBits(open_.data(), openBit_ + bz2::MagicBits, 32));
    const std::size_t given = consumed + (held_ ? 1 : 0);
    held_ = false;
    if (stored != combinedCrc_) {
        error_ = BZ_DATA_ERROR;
        return {error_, given, 0};
    }
    trailerPending_ = false;
    error_ = BZ_SEQUENCE_ERROR;  // as a finished library stream answers further calls
    return {BZ_STREAM_END, given, 0};
}

Bz2Decoder::Step ParallelBz2Decoder::Decompress(const char* input, std::size_t inputSize,
                                                char* output, std::size_t outputSize) {
    if (!active_) {
        return {BZ_PARAM_ERROR, 0, 0};
    }
    std::size_t consumed = 0;
    if (error_ == 0 && !held_) {
        consumed = Feed(reinterpret_cast<const unsigned char*>(input), inputSize);
        // The stream's last byte stays unread until all output is out, so that the caller
        // comes back for it. So does the last byte at the expected end, until the open piece
        // has been looked at.
        if ((TrailerComplete() || ProbeDue()) && consumed == inputSize && consumed > 0) {
            held_ = true;
            --consumed;
        }
    }
    for (;;) {
        if (error_ != 0) {
            return {error_, consumed, 0};
        }
        if (!closed_.empty()) {
            if (!headReady_) {
                if (!HeadDone()) {
                    if (consumed == inputSize) {
                        break;
                    }
                    WaitHead();
                }
                ResolveHead();
                continue;
            }
            const std::size_t produced = DeliverHead(output, outputSize);
            if (produced > 0) {
                return {BZ_OK, consumed, produced};
            }
            continue;
        }
        if (TrailerComplete()) {
            return EndStream(consumed);
        }
        break;
    }
    if (held_ && closed_.empty()) {
        // At the expected end with every piece out: damage in the open piece (such as a
        // broken end magic) is refused now, as the sequential decoder has refused it by now.
        ProbeOpen();
        if (error_ != 0) {
            return {error_, consumed, 0};
        }
        held_ = false;
        return {BZ_OK, consumed + 1, 0};
    }
    return {BZ_OK, consumed, 0};
}

}  // namespace engine
