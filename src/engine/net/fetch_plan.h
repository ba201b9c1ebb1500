#pragma once
// The pure parts of the fetch step: which entries are fetched singly, how the others are cut
// into bulk requests, the request body and single-file address, and how a failed bulk reply is
// answered. No transfer happens here; every function may be called from any thread.

#include "engine/list/file_entry.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Entries larger than this are fetched first and one by one; the others in bulk requests.
inline constexpr std::int64_t SingleFetchThreshold = 9437184;
// A bulk request is sent as soon as the sizes of its names add up to more than this.
inline constexpr std::uint32_t BulkBatchLimit = 18874368;

// True for an entry larger than SingleFetchThreshold (above): it
// is fetched by a request of its own.
bool IsSingleFetch(const File& entry);

// Entries [first, end) of one bulk request.
struct Batch {
    std::size_t first = 0;
    std::size_t end = 0;
    bool operator==(const Batch&) const = default;
};

// The batch that begins at `first`: entries are added in order until their sizes (the low 32
// bits of each, summed as an unsigned 32-bit number) add up to more than BulkBatchLimit, or the
// last entry before the endMarker is added. `entries` ends with the endMarker and `first` stands
// before it.
Batch NextBatch(const std::vector<File>& entries, std::size_t first);

// One transfer of a fetch over several connections: a single-fetch entry alone, or a batch of
// the others in one bulk request.
struct PlannedTransfer {
    Batch entries;
    bool bulk = false;
    bool operator==(const PlannedTransfer&) const = default;
};

// The transfers of entries [first, endMarker): each single-fetch entry by itself, the others in
// the batches NextBatch gives, a batch cut short before a single-fetch entry. In list order,
// covering every entry once.
std::vector<PlannedTransfer> PlanTransfers(const std::vector<File>& entries, std::size_t first);

// "Data\a.bin.bz2*Data\b.bin.bz2": each path of the batch as the list gives it, in UTF-8, with
// ".bz2"; "*" between the names.
// A name that had to be cut goes to `tooLong` (ToUtf8).
std::string BulkNameList(const std::vector<File>& entries, const Batch& batch,
                         QStringList& tooLong);
// "files=" followed by the name list compressed as one bzip2 stream (block size 9) and escaped
// as a form value (every byte but A-Z a-z 0-9 - . _ ~ as %XX).
std::string BulkRequestBody(const std::vector<File>& entries, const Batch& batch,
                            QStringList& tooLong);

// One bzip2 stream of `source` (BZ2_bzBuffToBuffCompress). A failure is a failed assertion.
std::string Bz2Compress(std::string_view source, int blockSize100k, int verbosity, int workFactor);

// The address of an entry's compressed file: `baseAddress` + the path with "/" for "\",
// escaped, + ".bz2"; the escaped "/" stay "/". "Data\My File.bin" gives
// <base>Data/My%20File.bin.bz2. UTF-8.
std::string SingleFetchAddress(const QString& baseAddress, const QString& path,
                               QStringList& tooLong);

// The server's "Missing <name>.bz2" answer cut to the name; any other text as it is.
QString TrimMissingReply(const QString& reply);
// The text of the box after a failed bulk request: the (trimmed) server reply, and after a
// "Missing" reply a line feed and `hint` (text 14: paths are case-sensitive).
QString BulkFailureText(const QString& serverReply, const QString& hint);

// What the fetch step does after one bulk transfer.
enum class BulkNext {
    NextBatch,  // every entry of the batch arrived
    AskAgain,   // ask again with a batch that begins at the entry the pipeline waits for
    Fail,       // show the failure box and end the step
};

// Judges a bulk transfer. A reply that was text where a stream should begin (`textReply`), or
// that ended without a transport error before every entry of the batch arrived (`waiting` <
// batch.end), is asked again once from the waiting entry; the same entry failing twice in a
// row, or any transport error, fails. `lastAskedAgain` carries the entry of the latest ask-again
// between calls of one fetch step (start with nothing).
BulkNext JudgeBulkReply(bool transferOk, bool textReply, std::size_t waiting, const Batch& batch,
                        std::optional<std::size_t>& lastAskedAgain);

}  // namespace engine
