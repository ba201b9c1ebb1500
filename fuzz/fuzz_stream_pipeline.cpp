// The pipeline on well-formed replies: a small list of entries whose contents come from the
// input, each compressed into one bzip2 stream, the streams back to back, the reply cut into
// blocks where the input says. Every entry whose digest the list gives right ends up with
// exactly the bytes that one-shot decompression of its stream gives; entries settled or listed
// with a wrong digest keep what they had; nothing else appears, in the folder or beside it.
#include "fuzz_folder.h"
#include "fuzz_pipeline.h"

#include <QDir>
#include <QFile>

#include <fuzzer/FuzzedDataProvider.h>

#include <bzlib.h>

#include <cstddef>
#include <cstdint>

namespace {

using engine::File;
using fuzzing::DiskName;

struct Planned {
    QString path;
    QByteArray content;
    QByteArray stream;
    bool settled = false;
    bool wrongDigest = false;
    bool hadOld = false;
};

QString PathFor(std::size_t index, unsigned style, bool launcherFree) {
    const QString n = QString::number(index);
    switch (style) {
        case 0:
            return QStringLiteral("e%1.bin").arg(n);
        case 1:
            return QStringLiteral("Data/e%1.bin").arg(n);
        case 2:
            return QStringLiteral("Data\\E%1.Bin").arg(n);
        default:
            return launcherFree ? fuzzing::PipelineRun::LauncherName
                                : QStringLiteral("Data\\deep\\x%1").arg(n);
    }
}

QByteArray OneShot(const QByteArray& stream, qsizetype expectedSize) {
    unsigned length = static_cast<unsigned>(expectedSize);
    QByteArray out(expectedSize + 1, '\0');  // one spare byte: more output would show
    length += 1;
    const int status =
        BZ2_bzBuffToBuffDecompress(out.data(), &length, const_cast<char*>(stream.constData()),
                                   static_cast<unsigned>(stream.size()), 0, 0);
    FUZZ_CHECK(status == BZ_OK, QString::number(status));
    out.resize(static_cast<qsizetype>(length));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    fuzzing::ClientFolder& folder = fuzzing::ClientFolder::Get();
    folder.Clear();
    fuzzing::Dialogs().clear();
    QDir().mkpath(QStringLiteral("Data/deep"));

    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(2, 4);
    std::vector<Planned> plan(count);
    bool launcherFree = true;
    for (std::size_t i = 0; i < count; ++i) {
        Planned& p = plan[i];
        const std::uint8_t flags = input.ConsumeIntegral<std::uint8_t>();
        p.settled = flags & 1;
        p.wrongDigest = flags & 2;
        p.hadOld = flags & 4;
        p.path = PathFor(i, (flags >> 3) & 3, launcherFree);
        launcherFree = launcherFree && p.path != fuzzing::PipelineRun::LauncherName;
        const std::string seed = input.ConsumeRandomLengthString(200);
        p.content = QByteArray(seed.data(), static_cast<qsizetype>(seed.size()));
        if ((flags & 0x60) == 0x60 && !seed.empty()) {
            // A content of several output buffers; a short seed repeated compresses to a few
            // bytes that inflate far beyond one buffer.
            const qsizetype length = input.ConsumeIntegralInRange<qsizetype>(65536, 140000);
            p.content = p.content.repeated(length / p.content.size() + 1).left(length);
        }
        // Small blocks keep the library's set-up quick; the decoder meets the same format.
        p.stream = fuzzing::Compress(p.content, input.ConsumeIntegralInRange(1, 3));
    }

    std::vector<File> entries;
    std::set<QString> targets;
    std::map<QString, QByteArray> expected;
    QByteArray reply;
    std::size_t first = count;
    for (std::size_t i = 0; i < count; ++i) {
        const Planned& p = plan[i];
        const std::string digest =
            p.wrongDigest ? fuzzing::Md5Hex(p.content + "!") : fuzzing::Md5Hex(p.content);
        entries.emplace_back(false, false, p.path, digest, p.stream.size(), 1);
        entries.back().settled = p.settled;
        if (!p.settled) {
            first = std::min(first, i);
            reply += p.stream;
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const Planned& p = plan[i];
        QString target = DiskName(p.path);
        if (i == first && p.path == fuzzing::PipelineRun::LauncherName) {
            target += QStringLiteral(".new");
        }
        targets.insert(target);
        const QByteArray old = "old content of " + target.toUtf8();
        if (p.hadOld) {
            QFile file(target);
            FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(old) == old.size(), target);
            expected[target] = old;
        }
        if (!p.settled && !p.wrongDigest) {
            const QByteArray decoded = OneShot(p.stream, p.content.size());
            FUZZ_CHECK(decoded == p.content, target);
            expected[target] = decoded;
        }
    }
    if (first == count) {
        return 0;  // nothing to fetch: no transfer happens
    }

    std::vector<std::size_t> blocks;
    while (input.remaining_bytes() > 0) {
        blocks.push_back(input.ConsumeIntegralInRange<std::size_t>(1, 2048));
    }

    fuzzing::PipelineRun run;
    run.Start(entries, first);
    const std::vector<std::size_t> answers =
        run.Feed(reply, blocks, targets, [&plan](std::size_t index) {
            return index < plan.size() ? plan[index].content.size() : 0;
        });

    qsizetype fed = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const qsizetype length = i < blocks.size()
                                     ? std::min<qsizetype>(blocks[i], reply.size() - fed)
                                     : reply.size() - fed;
        FUZZ_CHECK(answers[i] == static_cast<std::size_t>(length), QString::number(i));
        fed += length;
    }
    engine::StreamPipeline& pipeline = run.pipeline();
    FUZZ_CHECK(fed == reply.size(), QString::number(fed));
    FUZZ_CHECK(pipeline.atEnd() && !pipeline.fileOpen() && !pipeline.insideStream(), QString());
    FUZZ_CHECK(pipeline.receivedBytes() == reply.size(), QString::number(pipeline.receivedBytes()));

    std::size_t wrong = 0;
    for (const Planned& p : plan) {
        wrong += !p.settled && p.wrongDigest ? 1 : 0;
    }
    FUZZ_CHECK(pipeline.digestMismatch() == (wrong > 0), QString());
    FUZZ_CHECK(fuzzing::BoxesWithText(QStringLiteral("Hashes mismatch!")) == wrong, QString());
    FUZZ_CHECK(fuzzing::Dialogs().requests().size() == wrong, QString());
    // As the fetch step does at the end of each reply: the checked files go in place.
    FUZZ_CHECK(pipeline.CommitFinished(), QString());
    fuzzing::CheckFolder(expected, "after the reply");
    pipeline.Abandon();
    fuzzing::CheckFolder(expected, "after Abandon");
    return 0;
}
