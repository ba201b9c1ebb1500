// The bulk entries of a published folder decoded in the list's order three ways, in memory, to
// tell which way of decoding ahead keeps the pool busiest within the same bound of memory:
//   sequence  one entry after another through the pipeline's decoder stage (the block-parallel
//             decoder from 1 MiB, libbz2 below it), MD5 on the calling thread
//   entries   whole entries as jobs on the pool, MD5 in the job (BulkEntryDecoder, as a bulk
//             reply drives it), handed on in order
//   blocks    the entries' blocks as jobs of the one pool: every entry in flight has a
//             block-parallel decoder of its own fed ahead, output handed on in order and MD5 on
//             the calling thread
// Both ways ahead hold at most BulkEntryDecoder's bound: the kept streams and the room for the
// output of the entries in flight. The reply is all in memory ("arrives" in 16 KiB blocks), the
// output is copied to a scratch buffer as a writer would copy it, and every MD5 is checked
// against the list.
//   bench_bulk_decode SERVER_FOLDER [THREADS] [WAY...]   defaults: every processor, every way
// Prints seconds, CPU seconds (of the process, and of the calling thread, which hands on in
// order), cores busy and the most held of each way; then the peak resident size of the whole
// process (run one way a process to see each way's).

#include "engine/bz2/parallel_decoder.h"
#include "engine/bz2/run_executor.h"
#include "engine/bz2/stream_decoder.h"
#include "engine/digest/md5_digest.h"
#include "engine/list/file_list.h"
#include "engine/net/fetch_plan.h"
#include "engine/pipeline/bulk_entry_decoder.h"

#include <QFile>
#include <QString>

#include <bzlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using engine::File;

constexpr std::size_t Block = 16384;
constexpr std::size_t Piece = 65536;

struct Reply {
    std::vector<File> entries;  // ending with the endMarker
    std::vector<std::uint64_t> starts;
    std::string bytes;
};

// What a way hands on, as a writer takes it: copied out, a piece at a time.
class Sink {
public:
    void Take(const char* data, std::size_t size) {
        for (std::size_t at = 0; at < size; at += Piece) {
            const std::size_t n = std::min(Piece, size - at);
            std::memcpy(scratch_.data(), data + at, n);
        }
        bytes += size;
    }
    std::uint64_t bytes = 0;
    int wrong = 0;  // entries whose MD5 was not the list's

private:
    std::vector<char> scratch_ = std::vector<char>(Piece);
};

// CPU seconds of the process (RUSAGE_SELF) or of the calling thread (RUSAGE_THREAD).
double CpuSeconds(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One stream, arrived whole, through `decoder` in blocks; output and MD5 on this thread.
engine::Digest DecodeInSequence(engine::Bz2StreamDecoder& decoder, const char* stream,
                                std::size_t size, std::int64_t declared, Sink& sink) {
    std::vector<char> output(Piece);
    engine::Md5Digest md5;
    md5.Start();
    decoder.Start(declared);
    for (std::size_t at = 0; at < size;) {
        const std::size_t end = std::min(size, at + Block);
        bool pending = false;
        while (at < end || pending) {
            const engine::Bz2Decoder::Step step =
                decoder.Decompress(stream + at, end - at, output.data(), output.size());
            at += step.consumed;
            md5.Update(output.data(), step.produced);
            sink.Take(output.data(), step.produced);
            if (step.status == BZ_STREAM_END) {
                return md5.Finish();
            }
            if (step.status != BZ_OK) {
                return {};
            }
            pending = step.produced == output.size() && decoder.sequential();
        }
    }
    return {};
}

std::uint64_t Sequence(const Reply& reply, engine::RunExecutor& executor, Sink& sink) {
    engine::Bz2StreamDecoder decoder(executor);
    for (std::size_t i = 0; i + 1 < reply.entries.size(); ++i) {
        const File& entry = reply.entries[i];
        const engine::Digest md5 =
            DecodeInSequence(decoder, reply.bytes.data() + reply.starts[i],
                             static_cast<std::size_t>(entry.size), entry.size, sink);
        sink.wrong += md5 != entry.hash ? 1 : 0;
    }
    return 0;
}

// As BulkReply drives the decoder while every length holds: the oldest entry from its job once
// it is ready or the decoder is full.
std::uint64_t Entries(const Reply& reply, engine::RunExecutor& executor, Sink& sink) {
    engine::BulkEntryDecoder ahead(executor);
    engine::Bz2StreamDecoder decoder(executor);
    ahead.Begin(reply.entries, 0);
    const std::size_t last = reply.entries.size() - 1;
    std::size_t head = 0;
    const auto handOn = [&](bool ended) {
        for (;;) {
            ahead.Dispatch();
            if (head == last) {
                return;
            }
            const File& entry = reply.entries[head];
            if (ahead.HasJob(head)) {
                if (!ended && !ahead.JobReady() && !ahead.Full()) {
                    return;
                }
                const engine::BulkEntryDecoder::Decoded decoded = ahead.TakeJob();
                sink.Take(decoded.output.data(), decoded.output.size());
                sink.wrong += !decoded.clean || decoded.md5 != entry.hash ? 1 : 0;
            } else if (!ended && ahead.Expects(head)) {
                return;
            } else {
                // Not eligible: in sequence, as the reply would decode it.
                const std::uint64_t end =
                    reply.starts[head] + static_cast<std::uint64_t>(entry.size);
                if (end > ahead.end() && !ended) {
                    return;
                }
                const engine::Digest md5 =
                    DecodeInSequence(decoder, reply.bytes.data() + reply.starts[head],
                                     static_cast<std::size_t>(entry.size), entry.size, sink);
                sink.wrong += md5 != entry.hash ? 1 : 0;
            }
            ahead.Release(reply.starts[head] + static_cast<std::uint64_t>(entry.size));
            ++head;
        }
    };
    for (std::size_t at = 0; at < reply.bytes.size(); at += Block) {
        const std::size_t size = std::min(Block, reply.bytes.size() - at);
        ahead.Append(reply.bytes.data() + at, size, static_cast<std::int64_t>(at));
        handOn(false);
    }
    handOn(true);
    return ahead.mostHeld();
}

// An entry in flight for Blocks: a block-parallel decoder of its own, fed ahead of its turn.
struct InFlight {
    std::size_t index = 0;
    std::unique_ptr<engine::ParallelBz2Decoder> decoder;
    std::uint64_t fed = 0;    // stream bytes given to the decoder
    std::vector<char> early;  // output that came before its turn
    engine::Md5Digest md5;
    std::uint64_t charge = 0;
};

std::uint64_t Blocks(const Reply& reply, engine::RunExecutor& executor, Sink& sink) {
    engine::WorkPool& pool = executor.decodingPool();
    // The same bound as entries ahead.
    const std::uint64_t bound = engine::BulkEntryDecoder(executor).heldBound();
    const std::size_t last = reply.entries.size() - 1;
    std::deque<InFlight> flight;
    std::uint64_t held = 0;
    std::uint64_t most = 0;
    std::size_t next = 0;  // the next entry to put in flight
    std::vector<char> output(Piece);
    // Gives the entry what has arrived of its stream, all but its last byte unless `finish`:
    // with its last byte the decoder waits for its pieces (every block is cut and queued
    // before). The output of the entry handed on (`turn`)
    // goes out; the others keep theirs until their turn.
    const auto feed = [&](InFlight& f, std::uint64_t arrived, bool turn, bool finish) {
        const File& entry = reply.entries[f.index];
        const std::uint64_t size = static_cast<std::uint64_t>(entry.size);
        const std::uint64_t start = reply.starts[f.index];
        const std::uint64_t upTo = std::min(finish ? size : size - std::min<std::uint64_t>(size, 1),
                                            arrived > start ? arrived - start : 0);
        if (!finish && f.fed >= upTo) {
            return false;
        }
        for (;;) {
            const engine::Bz2Decoder::Step step = f.decoder->Decompress(
                reply.bytes.data() + start + f.fed, static_cast<std::size_t>(upTo - f.fed),
                output.data(), output.size());
            f.fed += step.consumed;
            if (turn) {
                f.md5.Update(output.data(), step.produced);
                sink.Take(output.data(), step.produced);
            } else {
                f.early.insert(f.early.end(), output.data(), output.data() + step.produced);
            }
            if (step.status == BZ_STREAM_END) {
                return true;
            }
            if (step.status != BZ_OK) {
                sink.wrong += 1;
                return true;
            }
            if (step.produced == 0 && f.fed == upTo) {
                return false;
            }
        }
    };
    for (std::uint64_t arrived = 0;;) {
        arrived = std::min<std::uint64_t>(arrived + Block, reply.bytes.size());
        const bool ended = arrived == reply.bytes.size();
        for (;;) {
            // Entries whose stream has begun go in flight while the bound allows (the oldest
            // always).
            bool full = false;
            while (next < last && reply.starts[next] < arrived) {
                const File& entry = reply.entries[next];
                const auto charge = static_cast<std::uint64_t>(entry.size + entry.unpackedSize);
                if (!flight.empty() && held + charge > bound) {
                    full = true;
                    break;
                }
                InFlight& f = flight.emplace_back();
                f.index = next++;
                const auto blocks = static_cast<std::size_t>(entry.unpackedSize / 900000) + 3;
                f.decoder = std::make_unique<engine::ParallelBz2Decoder>(pool, blocks);
                f.decoder->Start(static_cast<std::uint64_t>(entry.size));
                f.md5.Start();
                f.charge = charge;
                held += charge;
                most = std::max(most, held);
            }
            for (std::size_t k = 1; k < flight.size(); ++k) {
                feed(flight[k], arrived, false, false);
            }
            if (flight.empty()) {
                break;
            }
            // The oldest goes out as far as it can without waiting; it waits for the pool at its
            // end only when nothing more may go in flight, or nothing more comes.
            InFlight& head = flight.front();
            if (!head.early.empty()) {
                head.md5.Update(head.early.data(), head.early.size());
                sink.Take(head.early.data(), head.early.size());
                head.early = {};
            }
            const std::uint64_t headEnd =
                reply.starts[head.index] +
                static_cast<std::uint64_t>(reply.entries[head.index].size);
            const bool finish = arrived >= headEnd && (full || ended || flight.size() > 16);
            if (!feed(head, arrived, true, finish)) {
                break;
            }
            sink.wrong += head.md5.Finish() != reply.entries[head.index].hash ? 1 : 0;
            held -= head.charge;
            flight.pop_front();
        }
        if (ended && flight.empty() && next == last) {
            break;
        }
    }
    return most;
}

bool Load(const QString& folder, Reply& reply) {
    QFile list(folder + QStringLiteral("/files.xml"));
    if (!list.open(QIODevice::ReadOnly)) {
        return false;
    }
    const engine::UpdateList read = engine::ReadFileList(list.readAll());
    for (const File& entry : read.entries) {
        if (entry.size <= 0 || engine::IsSingleFetch(entry)) {
            continue;
        }
        QFile file(folder + QLatin1Char('/') +
                   QString(entry.path).replace(QLatin1Char('\\'), QLatin1Char('/')) +
                   QStringLiteral(".bz2"));
        if (!file.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QByteArray stream = file.readAll();
        reply.starts.push_back(reply.bytes.size());
        reply.bytes.append(stream.constData(), static_cast<std::size_t>(stream.size()));
        reply.entries.push_back(entry);
        reply.entries.back().size = stream.size();
    }
    reply.entries.push_back(engine::endMarker);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_bulk_decode SERVER_FOLDER [THREADS] [WAY...]\n");
        return 2;
    }
    Reply reply;
    if (!Load(QString::fromLocal8Bit(argv[1]), reply)) {
        std::fprintf(stderr, "cannot read the published folder %s\n", argv[1]);
        return 1;
    }
    const unsigned threads =
        argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 0;
    std::vector<std::string> ways;
    for (int i = 3; i < argc; ++i) {
        ways.emplace_back(argv[i]);
    }
    if (ways.empty()) {
        ways = {"sequence", "entries", "blocks"};
    }
    using Way = std::function<std::uint64_t(const Reply&, engine::RunExecutor&, Sink&)>;
    const struct {
        const char* name;
        Way run;
    } table[] = {{"sequence", Sequence}, {"entries", Entries}, {"blocks", Blocks}};
    std::printf("%zu entries, %.1f MB compressed\n", reply.entries.size() - 1,
                static_cast<double>(reply.bytes.size()) / 1048576.0);
    for (const std::string& way : ways) {
        for (const auto& row : table) {
            if (way != row.name) {
                continue;
            }
            engine::RunExecutor executor(threads);
            Sink sink;
            const double cpu = CpuSeconds();
            const double mine = CpuSeconds(RUSAGE_THREAD);
            const auto start = std::chrono::steady_clock::now();
            const std::uint64_t most = row.run(reply, executor, sink);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double used = CpuSeconds() - cpu;
            std::printf(
                "%-9s %2u threads %6.2f s  CPU %6.1f s (calling thread %5.2f s)  %4.1f "
                "cores busy  most held %6.1f MB  %.0f MB out%s\n",
                row.name, executor.decodingThreads(), seconds, used,
                CpuSeconds(RUSAGE_THREAD) - mine, used / seconds,
                static_cast<double>(most) / 1048576.0, static_cast<double>(sink.bytes) / 1048576.0,
                sink.wrong > 0 ? "  WRONG DIGESTS" : "");
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
