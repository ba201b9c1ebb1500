#pragma once
// Block-parallel decompression of one bzip2 stream, with the contract of Bz2Decoder: the same
// output bytes in the same order, BZ_STREAM_END after the same input byte, and a refusal for
// exactly the streams the sequential decoder refuses (BZ_DATA_ERROR_MAGIC for a wrong header,
// BZ_DATA_ERROR for damaged blocks, CRCs and magics).
//
// As bytes arrive they are cut where a block or end magic occurs at any bit offset; each piece
// is decoded on the pool by libbz2 as a one-block stream, and the output is handed on in order.
// A magic that occurs by chance inside compressed data only shows as a piece that does not
// decode: it is joined with the next piece and decoded again. A refusal can come a few blocks
// later than the sequential decoder gives it, never for a different stream.
//
// Memory stays bounded: at most threads + 1 pieces wait (each at most one block of input and a
// capped output; a block with more output is decoded again in order, piece by piece), and no
// more input is taken while they do.
//
// One thread calls it (the pipeline's worker); the pool's threads only decode pieces.

#include "engine/bz2/block_decode.h"
#include "engine/bz2/decoder.h"

#include <bzlib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace engine {

class WorkPool;

class ParallelBz2Decoder {
public:
    // `pool` belongs to the caller and must outlive the decoder. `piecesInFlight` bounds the
    // pieces that wait (at least 2); 0: the pool's threads + 1. Decoders that share a pool take
    // a share of that each, so that their memory together stays that of one.
    explicit ParallelBz2Decoder(WorkPool& pool, std::size_t piecesInFlight = 0);
    ~ParallelBz2Decoder();
    ParallelBz2Decoder(const ParallelBz2Decoder&) = delete;
    ParallelBz2Decoder& operator=(const ParallelBz2Decoder&) = delete;

    // Begins a new stream (ending the one in progress). `expectedSize` is the compressed length
    // the stream is believed to have (0 when unknown): once that much has come, damage at the
    // end of the stream is looked for at once instead of at the next magic.
    void Start(std::uint64_t expectedSize = 0);
    // Ends the stream in progress; pieces still on the pool are dropped.
    void End();
    bool active() const { return active_; }

    // As Bz2Decoder::Decompress. May wait for the pool while pieces are decoded.
    Bz2Decoder::Step Decompress(const char* input, std::size_t inputSize, char* output,
                                std::size_t outputSize);
    // Compressed bytes taken since the latest Start (kept after End, until the next Start).
    std::uint64_t totalIn() const { return taken_ - (held_ ? 1 : 0); }

    // Also cuts at these bit positions of the stream (ascending), as if a block magic (or, when
    // the flag is set, the end magic) began there by chance. Tests reach the rare path of a
    // false magic through it. Call after Start.
    struct Cut {
        std::uint64_t bit;
        bool endMagic;
    };
    void CutAlsoAt(std::vector<Cut> cuts);

    // Output above this per block is not kept while pieces wait; such a block is decoded again
    // when its turn comes.
    static constexpr std::size_t OutputCap = 4u << 20;

private:
    struct Piece;
    struct Board;
    class HeadStream;

    std::size_t Feed(const unsigned char* input, std::size_t size);
    void TakeHeaderByte(unsigned char byte);
    void CheckFirstMagic();
    void Scan();
    void Split(std::uint64_t bit, bool endMagic);
    void Submit(const std::shared_ptr<Piece>& piece);
    bool HeadDone() const;
    void WaitHead() const;
    void ResolveHead();
    void Rejoin();
    std::size_t DeliverHead(char* output, std::size_t size);
    void PopHead();
    bool TrailerComplete() const;
    bool ProbeDue() const;
    Bz2Decoder::Step EndStream(std::size_t consumed);
    void ProbeOpen();
    std::uint64_t BoundBytes() const;

    WorkPool& pool_;
    std::size_t piecesInFlight_;
    std::shared_ptr<Board> board_;
    bool active_ = false;
    int error_ = 0;
    std::uint64_t expected_ = 0;
    std::uint64_t taken_ = 0;
    bool held_ = false;  // the stream's last byte is taken but not yet given as consumed

    char header_[4] = {};
    int headerBytes_ = 0;
    char level_ = '9';
    std::uint64_t firstMagic_ = 0;  // the magic that opens the stream's body, once known
    int firstChecked_ = 0;          // bytes of it checked

    // The piece that is still growing: every byte since the latest magic.
    std::vector<unsigned char> open_;
    std::uint64_t openBit_ = 0;    // where its magic begins in open_[0]
    std::size_t scanFrom_ = 1;     // next byte of open_ to look for a magic at
    bool trailerPending_ = false;  // open_ begins with the end magic
    std::size_t lastProbe_ = 0;
    std::uint64_t openOrigin_ = 0;  // stream byte of open_[0]
    std::vector<Cut> extraCuts_;
    std::size_t nextCut_ = 0;

    std::deque<std::shared_ptr<Piece>> closed_;  // cut, waiting in stream order
    bool headReady_ = false;                     // the front piece decoded and is being handed on
    std::size_t headPos_ = 0;
    std::unique_ptr<HeadStream> headStream_;
    std::uint32_t combinedCrc_ = 0;
    std::size_t limit_ = 2;
};

}  // namespace engine
