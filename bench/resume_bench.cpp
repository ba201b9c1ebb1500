// A fetch over a link that drops: brelmar-update into an empty folder against the fault server,
// once unbroken and once with every reply cut (the connection closed) after each DROP_MB megabytes,
// so that a large file is resumed by Range requests and bulk batches are asked again. Prints both
// times, the retries, and whether the server sent the large file's compressed bytes at most once
// plus one send block.
//   bench_resume [LARGE_MB] [DROP_MB] [SMALL_FILES]   defaults: 1000 100 200 (64 KB each)

#include "support/fault_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

using testing_support::FaultReply;
using testing_support::FaultRequest;

constexpr qint64 Block = 64 << 10;  // the server's send block

bool WriteRandom(const QString& path, qint64 bytes, quint32 seed) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QRandomGenerator random(seed);
    QByteArray chunk(1 << 20, '\0');
    for (qint64 left = bytes; left > 0;) {
        const qint64 n = std::min<qint64>(left, chunk.size());
        random.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        if (file.write(chunk.constData(), n) != n) {
            return false;
        }
        left -= n;
    }
    return true;
}

struct Run {
    double seconds = 0;
    int exitCode = -1;
    int retries = 0;
};

Run Update(const QString& base, const QString& folder) {
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral(BRELMAR_BINARY_DIR "/bin/brelmar-update"),
                  {QStringLiteral("--base-address"), base, QStringLiteral("--game-path"),
                   QStringLiteral("bin\\game"), QStringLiteral("--dir"), folder});
    process.waitForFinished(-1);
    Run run;
    run.seconds = static_cast<double>(timer.elapsed()) / 1000;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.retries = static_cast<int>(process.readAllStandardOutput().count("Retrying in "));
    return run;
}

bool SameFile(const QString& a, const QString& b) {
    QFile x(a), y(b);
    if (!x.open(QIODevice::ReadOnly) || !y.open(QIODevice::ReadOnly) || x.size() != y.size()) {
        return false;
    }
    while (!x.atEnd()) {
        if (x.read(1 << 20) != y.read(1 << 20)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 largeMb = argc > 1 ? std::atoll(argv[1]) : 1000;
    const qint64 dropMb = argc > 2 ? std::atoll(argv[2]) : 100;
    const int small = argc > 3 ? std::atoi(argv[3]) : 200;
    QTemporaryDir root;
    const QString client = root.filePath(QStringLiteral("client"));
    const QString server = root.filePath(QStringLiteral("server"));
    const QString launcher = root.filePath(QStringLiteral("launcher"));
    QDir().mkpath(client + QStringLiteral("/bin"));
    QFile game(client + QStringLiteral("/bin/game"));
    if (!game.open(QIODevice::WriteOnly) || game.write("game") != 4) {
        return 1;
    }
    game.close();
    bool ok = WriteRandom(client + QStringLiteral("/Data/large.pak"), largeMb << 20, 1);
    for (int i = 0; ok && i < small; ++i) {
        ok = WriteRandom(client + QStringLiteral("/Data/d%1/f%2.bin").arg(i % 10).arg(i), 64 << 10,
                         100 + i);
    }
    QProcess publish;
    publish.start(QStringLiteral(BRELMAR_BINARY_DIR "/bin/brelmar-publish"), {client, server});
    if (!ok || !publish.waitForFinished(-1) || publish.exitCode() != 0) {
        std::fprintf(stderr, "bench_resume: could not make the server folder\n");
        return 1;
    }
    const qint64 compressed = QFile(server + QStringLiteral("/Data/large.pak.bz2")).size();

    std::atomic<bool> drop{false};
    std::mutex mutex;
    qint64 largeSent = 0;  // body bytes the server sends in the large file's replies
    testing_support::FaultServer faults(testing_support::PublishedFolderHandler(
        server, [&](const FaultRequest& request, FaultReply& reply) {
            reply.chunk = Block;
            if (drop && request.target != "/files.xml" && reply.body.size() > (dropMb << 20)) {
                // Closed before the announced length. (A reset would also drop what the
                // receiving side had not read yet: bytes sent but never received.)
                reply.cut = FaultReply::Cut::Close;
                reply.cutAt = dropMb << 20;
            }
            if (request.target == "/Data/large.pak.bz2") {
                std::lock_guard lock(mutex);
                largeSent += reply.cut == FaultReply::Cut::None ? reply.body.size() : reply.cutAt;
            }
        }));
    const Run unbroken = Update(faults.baseAddress(), launcher);
    const bool unbrokenSame = SameFile(client + QStringLiteral("/Data/large.pak"),
                                       launcher + QStringLiteral("/Data/large.pak"));
    largeSent = 0;
    drop = true;
    const Run broken = Update(faults.baseAddress(), launcher);
    const bool brokenSame = SameFile(client + QStringLiteral("/Data/large.pak"),
                                     launcher + QStringLiteral("/Data/large.pak"));

    std::printf("files: 1 x %lld MB + %d x 64 KB; large file compressed: %lld bytes\n", largeMb,
                small, compressed);
    std::printf("unbroken:                  %7.2f s  exit %d  large file %s\n", unbroken.seconds,
                unbroken.exitCode, unbrokenSame ? "matches" : "DIFFERS");
    std::printf("drops every %4lld MB:       %7.2f s  exit %d  large file %s  retries %d\n", dropMb,
                broken.seconds, broken.exitCode, brokenSame ? "matches" : "DIFFERS",
                broken.retries);
    const bool bounded = largeSent <= compressed + Block;
    std::printf("large file bytes sent with drops: %lld (size + one block = %lld): %s\n", largeSent,
                compressed + Block, bounded ? "at most size plus one block" : "MORE");
    return unbroken.exitCode == 0 && broken.exitCode == 0 && unbrokenSame && brokenSame && bounded
               ? 0
               : 1;
}
