// The pipeline on hostile replies: the input's own bytes are the reply to a small list, cut
// into blocks where the input says. A model decodes the reply in one piece with libbz2, stream
// by stream, as the pipeline must: entries whose stream ends with the listed digest get exactly
// those bytes; nothing else is put in place; no temporary file grows beyond what its stream
// decodes to, and none is left after Abandon; nothing appears outside the folder. Half the inputs
// go in as a bulk reply, whose entries decode ahead at their declared sizes (right, off by one,
// or made up): the outcome must be the same.
#include "engine/bz2/bz_stream.h"
#include "fuzz_folder.h"
#include "fuzz_pipeline.h"

#include <QDir>
#include <QFile>

#include <fuzzer/FuzzedDataProvider.h>

#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

using engine::File;

// Output of all streams together above this is skipped: the fuzzer stays quick, and the
// pipeline's handling of large outputs is the other harness's.
constexpr qsizetype ModelLimit = 4 << 20;

struct StreamResult {
    int status = BZ_OK;  // BZ_STREAM_END, BZ_OK (the reply ended inside) or an error
    qsizetype consumed = 0;
    QByteArray output;  // what decodes before the end or the error
};

// Decodes one stream from `from` with the whole rest of the reply at hand. Nothing when its
// output would pass `budget`.
std::optional<StreamResult> DecodeOne(const QByteArray& reply, qsizetype from, qsizetype budget) {
    engine::bz2::DecompressStream stream;
    StreamResult result;
    result.output.resize(budget + 1);
    stream.SetInput(reply.constData() + from, static_cast<std::size_t>(reply.size() - from));
    stream.SetOutput(result.output.data(), static_cast<std::size_t>(result.output.size()));
    result.status = stream.Decompress();
    result.consumed = reply.size() - from - stream.inputLeft();
    const qsizetype produced = result.output.size() - stream.outputLeft();
    const bool room = stream.outputLeft() > 0;
    if (!room) {
        return std::nullopt;
    }
    result.output.resize(produced);
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(2, 4);
    std::vector<std::uint8_t> flags(count);
    for (std::uint8_t& f : flags) {
        f = input.ConsumeIntegral<std::uint8_t>();
    }
    std::vector<std::size_t> blocks(input.ConsumeIntegralInRange<std::size_t>(0, 8));
    for (std::size_t& b : blocks) {
        b = input.ConsumeIntegralInRange<std::size_t>(1, 4096);
    }
    const std::vector<std::uint8_t> bytes = input.ConsumeRemainingBytes<std::uint8_t>();
    const QByteArray reply(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<qsizetype>(bytes.size()));
    if (reply.isEmpty()) {
        return 0;  // a transfer without a body never calls the pipeline
    }

    // The model: entries in order, settled ones skipped, each taking one stream.
    std::vector<std::optional<StreamResult>> results(count);
    qsizetype at = 0, budget = ModelLimit;
    int failure = BZ_OK;      // the status that stops the reply, BZ_OK when none does
    bool incomplete = false;  // the reply ends before the last entry's stream has ended
    std::size_t first = count;
    std::size_t stop = count;  // the entry the pipeline stands at when the reply is done
    for (std::size_t i = 0; i < count; ++i) {
        if (flags[i] & 1) {
            continue;  // settled
        }
        first = std::min(first, i);
        if (at == reply.size()) {
            incomplete = true;
            stop = i;
            break;
        }
        results[i] = DecodeOne(reply, at, budget);
        if (!results[i]) {
            return 0;
        }
        budget -= results[i]->output.size();
        at += results[i]->consumed;
        if (results[i]->status == BZ_OK) {
            incomplete = true;
            stop = i;
            break;
        }
        if (results[i]->status != BZ_STREAM_END) {
            failure = results[i]->status;
            stop = i;
            break;
        }
    }
    if (first == count) {
        return 0;  // nothing to fetch
    }
    if (failure == BZ_OK && !incomplete && at < reply.size()) {
        failure = BZ_PARAM_ERROR;  // bytes behind the last stream meet the ended stream
    }

    fuzzing::ClientFolder& folder = fuzzing::ClientFolder::Get();
    folder.Clear();
    fuzzing::Dialogs().clear();
    QDir().mkpath(QStringLiteral("Data"));

    std::vector<File> entries;
    std::set<QString> targets;
    std::map<QString, QByteArray> expected;
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const bool settled = flags[i] & 1;
        const bool rightDigest = flags[i] & 2;
        QString path = (flags[i] & 4) ? QStringLiteral("Data\\f%1.bin").arg(i)
                                      : QStringLiteral("f%1.bin").arg(i);
        if ((flags[i] & 8) && i == first) {
            path = fuzzing::PipelineRun::LauncherName;
        }
        const std::optional<StreamResult>& r = results[i];
        const bool ended = r && r->status == BZ_STREAM_END;
        const QByteArray content = ended ? r->output : QByteArray("unknown");
        const std::string digest = fuzzing::Md5Hex(rightDigest ? content : content + "?");
        const qsizetype declared = ended ? r->consumed + ((flags[i] & 16) ? 1 : 0) : 99;
        entries.emplace_back(false, false, path, digest, declared, 1);
        entries.back().settled = settled;
        QString target = fuzzing::DiskName(path);
        if (i == first && path == fuzzing::PipelineRun::LauncherName) {
            target += QStringLiteral(".new");
        }
        targets.insert(target);
        if (ended && rightDigest) {
            expected[target] = content;
        } else if (ended) {
            ++mismatches;
        }
    }

    const bool bulk = flags[0] & 32;
    fuzzing::PipelineRun run;
    run.Start(entries, first);
    if (bulk) {
        run.pipeline().BeginBulkReply();
    }
    std::vector<std::size_t> answers =
        run.Feed(reply, blocks, targets, [&results](std::size_t index) -> qsizetype {
            return index < results.size() && results[index] ? results[index]->output.size() : 0;
        });
    engine::StreamPipeline& pipeline = run.pipeline();
    if (bulk) {
        // A reply stopped by a block ends with that stop; one that was not may stop at its end.
        const bool writeStopped = !answers.empty() && answers.back() == 0;
        const bool endStopped = pipeline.EndBulkReply().stopped();
        FUZZ_CHECK(endStopped || !writeStopped, QStringLiteral("a stop forgotten at the end"));
        if (endStopped && !writeStopped) {
            answers.push_back(0);
        }
    }
    const bool refused = !answers.empty() && answers.back() == 0;
    FUZZ_CHECK(refused == (failure != BZ_OK), QString::number(failure));
    if (failure != BZ_OK) {
        FUZZ_CHECK(pipeline.bzStatus() == failure,
                   QStringLiteral("%1, model %2").arg(pipeline.bzStatus()).arg(failure));
    } else {
        FUZZ_CHECK(pipeline.receivedBytes() == reply.size(), QString());
        QString model;
        for (std::size_t i = 0; i < count; ++i) {
            model += results[i] ? QStringLiteral(" %1:%2/%3/%4")
                                      .arg(i)
                                      .arg(results[i]->status)
                                      .arg(results[i]->consumed)
                                      .arg(results[i]->output.size())
                                : QStringLiteral(" %1:-").arg(i);
        }
        FUZZ_CHECK(pipeline.currentIndex() == (stop == count ? count : stop),
                   QStringLiteral("at %1, model stops at %2 of %3, reply %4 bytes;%5")
                       .arg(pipeline.currentIndex())
                       .arg(stop)
                       .arg(count)
                       .arg(reply.size())
                       .arg(model));
    }
    FUZZ_CHECK(fuzzing::BoxesWithText(QStringLiteral("Hashes mismatch!")) == mismatches,
               QString::number(mismatches));
    // A reply that stops inside the fetch leaves the current entry's temporary file for the
    // next transfer (or for Abandon).
    const bool waiting = failure == BZ_OK && stop != count;
    FUZZ_CHECK(pipeline.fileOpen() == waiting, QString());
    // As the fetch step does at the end of each reply: the checked files go in place.
    FUZZ_CHECK(pipeline.CommitFinished(), QString());
    fuzzing::CheckFolder(expected, "after the reply", waiting ? 1 : 0);
    pipeline.Abandon();
    fuzzing::CheckFolder(expected, "after Abandon");
    FUZZ_CHECK(!pipeline.fileOpen(), QString());
    return 0;
}
