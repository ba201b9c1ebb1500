/*
 * Cuts a list of entries into the requests that fetch them and judges the replies. PlanTransfers
 * walks the list, gives a large entry a transfer alone and takes the other batches from NextBatch,
 * whose end it may pull back. For a batch, BulkRequestBody chains BulkNameList, Bz2Compress and
 * Escape; a single entry goes through SingleFetchAddress. No state is kept here between calls, so
 * the caller of JudgeBulkReply holds lastAskedAgain.
 */
#include "engine/net/fetch_plan.h"

#include "engine/list/entry_path.h"

#include "engine/assertion.h"

#include <bzlib.h>
#include <curl/curl.h>

#include <memory>

namespace engine {

namespace {

// curl_easy_escape needs no handle for plain percent-escaping.
std::string Escape(std::string_view bytes) {
    // libcurl allocates the escaped text, so curl_free must release it, also when the copy into
    // the string throws.
    const std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size())), &curl_free);
    ENGINE_ASSERT(escaped != nullptr);
    return std::string(escaped.get());
}

}  // namespace

bool IsSingleFetch(const File& entry) {
    return entry.size > SingleFetchThreshold;
}

Batch NextBatch(const std::vector<File>& entries, std::size_t first) {
    // Needs an entry besides the endMarker, or the unsigned subtraction wraps.
    const std::size_t last = entries.size() - 2;  // the entry before the endMarker
    std::uint32_t sum = 0;
    std::size_t i = first;
    for (;; ++i) {
        sum += static_cast<std::uint32_t>(entries[i].size);
        // The entry that passes the limit stays in the batch: three of 9000000 bytes add up to
        // 27000000 and go together.
        if (sum > BulkBatchLimit || i >= last) {
            break;
        }
    }
    return Batch{first, i + 1};
}

std::vector<PlannedTransfer> PlanTransfers(const std::vector<File>& entries, std::size_t first) {
    std::vector<PlannedTransfer> plan;
    std::size_t i = first;
    while (i + 1 < entries.size()) {
        if (IsSingleFetch(entries[i])) {
            plan.push_back({Batch{i, i + 1}, false});
            ++i;
            continue;
        }
        Batch batch = NextBatch(entries, i);
        // NextBatch does not look for large entries. Sizes of 1, 20 and 1 million give it [0, 2),
        // cut here to [0, 1). Starting at i + 1 keeps the batch from becoming empty, so the outer
        // loop advances.
        for (std::size_t k = i + 1; k < batch.end; ++k) {
            if (IsSingleFetch(entries[k])) {
                batch.end = k;
                break;
            }
        }
        plan.push_back({batch, true});
        i = batch.end;
    }
    return plan;
}

std::string BulkNameList(const std::vector<File>& entries, const Batch& batch,
                         QStringList& tooLong) {
    std::string names;
    for (std::size_t i = batch.first; i < batch.end; ++i) {
        if (i != batch.first) {
            names += '*';
        }
        names += ToUtf8(entries[i].path, tooLong);
        names += ".bz2";
    }
    return names;
}

std::string BulkRequestBody(const std::vector<File>& entries, const Batch& batch,
                            QStringList& tooLong) {
    return "files=" + Escape(Bz2Compress(BulkNameList(entries, batch, tooLong), 9, 0, 0));
}

std::string Bz2Compress(std::string_view source, int blockSize100k, int verbosity, int workFactor) {
    const std::size_t sourceLen = source.size();
    // bzip2's worst case is 1% growth plus 600 bytes; 1000 bytes get a buffer of 1611.
    std::string dest(static_cast<std::size_t>(static_cast<double>(sourceLen) * 1.01 + 1) + 600,
                     '\0');
    // Holds the capacity going in and the compressed length coming out.
    unsigned destLen = static_cast<unsigned>(dest.size());
    ENGINE_ASSERT(BZ2_bzBuffToBuffCompress(dest.data(), &destLen, const_cast<char*>(source.data()),
                                           static_cast<unsigned>(sourceLen), blockSize100k,
                                           verbosity, workFactor) == BZ_OK);
    dest.resize(destLen);
    return dest;
}

std::string SingleFetchAddress(const QString& baseAddress, const QString& path,
                               QStringList& tooLong) {
    // A "%2F" in the name itself escapes to "%252F", which the replacement below does not match.
    QString escaped = QString::fromLatin1(Escape(ToUtf8(WithSlashes(path), tooLong)));
    // Only the escaped part: a base address is used as it was configured.
    escaped.replace(QStringLiteral("%2F"), QStringLiteral("/"));
    return (baseAddress + escaped + QStringLiteral(".bz2")).toStdString();
}

QString TrimMissingReply(const QString& reply) {
    if (!reply.startsWith(QStringLiteral("Missing"))) {
        return reply;
    }
    // "Missing", one more character, the name, ".bz2".
    return reply.mid(8).chopped(std::min<qsizetype>(4, std::max<qsizetype>(0, reply.size() - 8)));
}

QString BulkFailureText(const QString& serverReply, const QString& hint) {
    // The hint helps only with a name the server lacks; other answers stand alone.
    if (!serverReply.startsWith(QLatin1String("Missing"))) {
        return serverReply;
    }
    return TrimMissingReply(serverReply) + QLatin1Char('\n') + hint;
}

BulkNext JudgeBulkReply(bool transferOk, bool textReply, std::size_t waiting, const Batch& batch,
                        std::optional<std::size_t>& lastAskedAgain) {
    if (transferOk && waiting >= batch.end) {
        return BulkNext::NextBatch;
    }
    const bool incomplete = transferOk || textReply;
    // An empty lastAskedAgain equals no index, so the first short reply is asked again. Stopping
    // at entry 5 twice running fails, while reaching 6 earns another try.
    if (!incomplete || lastAskedAgain == waiting) {
        return BulkNext::Fail;
    }
    lastAskedAgain = waiting;
    return BulkNext::AskAgain;
}

}  // namespace engine
