// Faults over a whole update run: the real brelmar-update against the fault server (or no server
// at all), one row per way the network, the server or the disk can fail. For every row the user
// sees exactly the listed boxes, the program ends with exit status 2, the folder holds what it
// held before (only a file whose stream arrived whole and checked may have been replaced), no
// temporary file is left and data.dat is unchanged.

#include "support/fetch_fixture.h"
#include "support/publish_fixture.h"
#include "support/qt_printers.h"

#include "engine/pipeline/stream_pipeline.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <bzlib.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

namespace fault_testing {
namespace {

using namespace fetch_testing;
using testing_support::FolderSnapshot;
using testing_support::OldOrNew;

enum class Fault {
    Refused,
    ListReset,
    ListText,
    ListError500,
    ListStall,
    SingleReset,
    ResetBetweenStreams,
    BulkText,
    BulkError500,
    Oversized,
    FullDisk,
    ReadOnlyFolder,
    TargetIsFolder,
    EndlessList,
    LongList,
    TricklingList,
    TricklingBulk,
    BombInAnEntry,
    FreeSpaceShortfall,
};

struct Row {
    const char* name;
    Fault fault;
    // The entry the list declares above the single-fetch threshold, so that it is fetched by a
    // request of its own (the bulk requests go on beside it: the files they finish before the
    // fault are in place, every other file stays as it was); null: none.
    const char* single;
    // Every box, as "caption: text" lines. {base} is the server's address, {first} the first
    // entry of the first bulk request and {second} the next, {declared} the first's listed size,
    // {bound} the most compressed bytes its stream may take, {ro} the error number of a write
    // into a read-only folder, {port} the server's port; {ms} stands for any number.
    const char* boxes;
};

// gtest prints a row by its name.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

#define CASE_HINT "Path is case-sensitive - try to correct it."
#define NO_LIST \
    "Unable to download...: The update list could not be downloaded from {base}files.xml:\n"
// The bounds every run of the table gets: small, so that the rows run in seconds.
#define LIST_LIMIT "1048576"
#define MIN_RATE "1024"
#define RATE_SECONDS "3"

const Row Rows[] = {
    {"ConnectionRefused", Fault::Refused, nullptr,
     NO_LIST
     "Failed to connect to 127.0.0.1 port {port} after {ms} ms: Couldn't connect to server"},
    {"ResetInTheList", Fault::ListReset, nullptr, NO_LIST "Recv failure: Connection reset by peer"},
    {"TextInsteadOfTheList", Fault::ListText, nullptr,
     "Error in XML file!: No document element found"},
    {"Error500PageForTheList", Fault::ListError500, nullptr,
     NO_LIST "HTTP 500 Internal Server Error"},
    {"StalledList", Fault::ListStall, nullptr, NO_LIST "no data for 1 s"},
    {"ResetInASingleFile", Fault::SingleReset, "Data\\m1.bin",
     "Unable to download...: Data\\m1.bin\nRecv failure: Connection reset by peer"},
    // The batch's first file arrived whole and checked before the reset: it alone is new.
    {"ResetBetweenTwoStreamsOfABatch", Fault::ResetBetweenStreams, nullptr,
     "Unable to download...: {second}\nRecv failure: Connection reset by peer"},
    // The hint about case belongs to a "Missing" answer only.
    {"TextInsteadOfAFile", Fault::BulkText, nullptr,
     "Unable to download...: Service unavailable, try again later."},
    {"Error500PageInsteadOfAFile", Fault::BulkError500, nullptr,
     "Unable to download...: {first}\nHTTP 500 Internal Server Error"},
    {"ReplyFarLargerThanDeclared", Fault::Oversized, nullptr,
     "Error: {first}: the server sent more than {bound} compressed bytes for a file of {declared} "
     "bytes; the download was stopped.\n"
     "Unable to download...: {first}"},
    {"FullDisk", Fault::FullDisk, "Data\\big.bin",
     "28: n = 0, sizeof(buffer) - strm.avail_out = 65536\n"
     "Unable to download...: Data\\big.bin"},
    // A file that cannot be written is named with the system's reason; "FILE IN USE!" is kept
    // for a running game.
    {"ReadOnlyTargetFolder", Fault::ReadOnlyFolder, "Data\\m1.bin",
     "{ro}: Cannot write Data\\m1.bin: {roReason}\nUnable to download...: Data\\m1.bin"},
    {"TargetIsAFolder", Fault::TargetIsFolder, "Data\\x.bin",
     "21: Cannot write Data\\x.bin: Is a directory\nUnable to download...: Data\\x.bin"},
    // An endless list (no announced length) ends at the list limit instead of filling memory.
    {"EndlessList", Fault::EndlessList, nullptr,
     NO_LIST "the list is longer than " LIST_LIMIT " bytes"},
    // Announced longer than the limit: refused before its first byte is kept.
    {"ListLongerThanTheLimit", Fault::LongList, nullptr,
     NO_LIST "the list is longer than " LIST_LIMIT " bytes"},
    // Two bytes a second pass the stall limit (1 byte/s) but not the average rate; the one
    // retry fares no better.
    {"ListAtTwoBytesASecond", Fault::TricklingList, nullptr,
     NO_LIST "fewer than " MIN_RATE " bytes a second over " RATE_SECONDS " s"},
    {"BulkReplyAtTwoBytesASecond", Fault::TricklingBulk, nullptr,
     "Unable to download...: {first}\nfewer than " MIN_RATE " bytes a second over " RATE_SECONDS
     " s"},
    // A few dozen bytes that unpack to 64 MiB: stopped at the size the list gives.
    {"BombInAnEntry", Fault::BombInAnEntry, nullptr,
     "{first}: Size mismatch! The file unpacks to more than the {unpacked} bytes the list "
     "gives."},
    {"FreeSpaceShortfall", Fault::FreeSpaceShortfall, nullptr,
     "Unable to download...: Not enough free space: the update needs 1 MB, 0 MB free."},
};

constexpr qint64 AboveSingleFetchThreshold = 9437185;
// Free space of the small file system: less than the one file it is asked to take.
constexpr const char* SmallDiskSize = "size=512k";

// A client folder; version 2 changes every file and adds a file of 800,000 bytes that does not
// compress (one bzip2 block, so its output comes in whole 64 KiB pieces) and a small one.
void WriteClient(const QString& folder, unsigned version) {
    const QByteArray v = QByteArray::number(version);
    WriteFile(folder, QStringLiteral("bin/game"), "game " + v);
    WriteFile(folder, QStringLiteral("Data/a b/c.txt"), "text " + v);
    WriteFile(folder, QStringLiteral("Data/Maps/map one.dat"), RandomBytes(3000, version));
    for (int i = 1; i <= 3; ++i) {
        WriteFile(folder, QStringLiteral("Data/m%1.bin").arg(i),
                  RandomBytes(2000 * i, version * 10 + i));
    }
    if (version > 1) {
        WriteFile(folder, QStringLiteral("Data/big.bin"), RandomBytes(800000, 99));
        WriteFile(folder, QStringLiteral("Data/x.bin"), "x " + v);
    }
}

QString Slashed(QString listed) {
    return listed.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

void Publish(const QString& source, const QString& server) {
    publish::Options options;
    options.sourceDir = source;
    options.outputDir = server;
    options.scriptPath = QStringLiteral(BRELMAR_SOURCE_DIR "/server/download.php");
    ASSERT_NO_THROW(publish::Publish(options));
}

RunResult RunUpdate(const QString& base, const QString& folder, const QStringList& extra = {}) {
    QProcess process;
    process.start(QStringLiteral(BRELMAR_BINARY_DIR "/bin/brelmar-update"),
                  QStringList{QStringLiteral("--base-address"), base, QStringLiteral("--game-path"),
                              QStringLiteral("bin\\game"), QStringLiteral("--dir"), folder,
                              QStringLiteral("--stall-seconds"), QStringLiteral("1"),
                              QStringLiteral("--retry-delays"), QStringLiteral("10"),
                              QStringLiteral("--list-limit"), QStringLiteral(LIST_LIMIT),
                              QStringLiteral("--min-rate"), QStringLiteral(MIN_RATE),
                              QStringLiteral("--rate-seconds"), QStringLiteral(RATE_SECONDS)} +
                      extra);
    EXPECT_TRUE(process.waitForFinished(120000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// An address on which nothing listens: a port the system handed out and that was closed again.
QString RefusingAddress() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return QStringLiteral("http://127.0.0.1:%1/").arg(ntohs(address.sin_port));
}

QByteArray Bzip2(const QByteArray& data) {
    QByteArray out(static_cast<qsizetype>(data.size() * 1.01 + 600), '\0');
    unsigned length = static_cast<unsigned>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.constData()),
                                 static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK) {
        return {};
    }
    out.truncate(length);
    return out;
}

// The boxes exactly as expected, with any number where "{ms}" stands (a time libcurl measured).
bool BoxesMatch(const QString& boxes, const QString& expected) {
    QStringList pieces = expected.split(QStringLiteral("{ms}"));
    for (QString& piece : pieces) {
        piece = QRegularExpression::escape(piece);
    }
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(pieces.join(QStringLiteral("\\d+"))));
    return pattern.match(boxes).hasMatch();
}

// A mount (or an immutable flag) that a row needs, undone when the row ends.
class FolderGuard {
public:
    ~FolderGuard() {
        if (mounted_) {
            ::umount2(path_.toLocal8Bit().constData(), MNT_DETACH);
        }
        if (immutable_) {
            SetImmutable(path_, false);
        }
    }
    // An empty file system of a few hundred KiB at `folder`.
    bool MountSmallDisk(const QString& folder) {
        path_ = folder;
        mounted_ =
            ::mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", 0, SmallDiskSize) == 0;
        return mounted_;
    }
    // `folder` read-only: a read-only bind mount, else the immutable flag. Answers the error
    // number that a write into it then meets, or 0 when neither can be had.
    int MakeReadOnly(const QString& folder) {
        path_ = folder;
        const QByteArray path = folder.toLocal8Bit();
        if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) == 0) {
            mounted_ = true;
            if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                        nullptr) == 0) {
                return EROFS;
            }
        }
        immutable_ = SetImmutable(folder, true);
        return immutable_ ? EPERM : 0;
    }

private:
    static bool SetImmutable(const QString& folder, bool on) {
        const int fd = ::open(folder.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) {
            return false;
        }
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    QString path_;
    bool mounted_ = false;
    bool immutable_ = false;
};

// Answers every request with a list that never ends: no announced length, entry after entry
// until the client goes.
class EndlessListServer {
public:
    EndlessListServer() {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listenFd_, 4);
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~EndlessListServer() {
        stopping_ = true;
        ::shutdown(listenFd_, SHUT_RDWR);
        ::close(listenFd_);
        thread_.join();
    }
    QString baseAddress() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }

private:
    void Serve() {
        while (!stopping_) {
            const int fd = ::accept(listenFd_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            char request[4096];
            (void)::recv(fd, request, sizeof request, 0);
            const QByteArray head =
                "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n<files>\n";
            const QByteArray entry =
                "  <file path=\"Data\\a.bin\" hash=\"0123456789abcdef0123456789abcdef\" "
                "size=\"10\" timestamp=\"1\"/>\n";
            bool open = ::send(fd, head.constData(), head.size(), MSG_NOSIGNAL) > 0;
            while (open && !stopping_) {
                open = ::send(fd, entry.constData(), entry.size(), MSG_NOSIGNAL) > 0;
            }
            ::close(fd);
        }
    }

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Version 2 published, and a launcher folder brought to version 1 by a real run (with its
// data.dat), made once for all rows.
class FaultTable : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() {
        shared_ = new QTemporaryDir;
        const QString source = shared_->filePath(QStringLiteral("source"));
        WriteClient(source, 1);
        Publish(source, ServerFolder());
        ASSERT_TRUE(QDir().mkpath(TemplateFolder()));
        {
            FaultServer server(testing_support::PublishedFolderHandler(ServerFolder()));
            const RunResult r = RunUpdate(server.baseAddress(), TemplateFolder());
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        }
        WriteClient(source, 2);
        Publish(source, ServerFolder());
        // A stream of 3 MiB of compressed bytes, far beyond what any entry of the list declares.
        oversized_ = new QByteArray(Bzip2(RandomBytes(3 << 20, 7)));
        bomb_ = new QByteArray(Bzip2(QByteArray(64 << 20, '\0')));
    }
    static void TearDownTestSuite() {
        delete shared_;
        delete oversized_;
        delete bomb_;
    }
    static QString ServerFolder() { return shared_->filePath(QStringLiteral("server")); }
    static QString TemplateFolder() { return shared_->filePath(QStringLiteral("template")); }
    static qint64 PublishedSize(const QString& listed) {
        return QFile(ServerFolder() + QLatin1Char('/') + Slashed(listed) + ".bz2").size();
    }

    // Copies the version-1 folder into `folder` (which must exist).
    static void CopyTemplate(const QString& folder) {
        const FolderSnapshot files = Snapshot(TemplateFolder());
        for (auto it = files.files.begin(); it != files.files.end(); ++it) {
            WriteFile(folder, it.key(), it.value());
        }
    }

    QByteArray DataFile() const {
        QFile file(launcher_ + QStringLiteral("/bin/data.dat"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The server's side of the row: what each reply becomes.
    void Rewrite(const Row& row, const FaultRequest& request, FaultReply& reply) {
        static const QByteArray ErrorPage =
            "<html><body><h1>500 Internal Server Error</h1></body></html>";
        std::lock_guard lock(mutex_);
        const bool list = request.target == "/files.xml";
        const bool post = IsBulkPost(request);
        if (list && row.single != nullptr) {
            DeclareSize(reply.body, QString::fromLatin1(row.single), AboveSingleFetchThreshold);
        }
        // These rows show what a list without decompressed sizes meets.
        if (list && (row.fault == Fault::FullDisk || row.fault == Fault::Oversized)) {
            reply.body =
                QString::fromUtf8(reply.body)
                    .remove(QRegularExpression(QStringLiteral(" unpacked-size=\"[0-9]*\"")))
                    .toUtf8();
        }
        const QStringList names = post ? RequestedNames(request) : QStringList();
        if (post && first_.isEmpty()) {
            first_ = names.value(0).chopped(4);
            second_ = names.value(1).chopped(4);
        }
        // Every request of the faulted kind fails in the same way, so that a client that asks
        // again meets the same fault.
        switch (row.fault) {
            case Fault::ListReset:
                if (list) {
                    reply.cut = FaultReply::Cut::Reset;
                    reply.cutAt = reply.body.size() / 2;
                }
                break;
            case Fault::ListStall:
                // Headers, then nothing: no burst keeps libcurl's speed average up.
                if (list) {
                    reply.cut = FaultReply::Cut::Stall;
                    reply.cutAt = 0;
                }
                break;
            case Fault::ListText:
                if (list) {
                    reply.body = "Down for maintenance until 18:00.";
                }
                break;
            case Fault::ListError500:
            case Fault::BulkError500:
                if (list == (row.fault == Fault::ListError500) && (list || post)) {
                    reply.status = 500;
                    reply.body = ErrorPage;
                }
                break;
            case Fault::SingleReset:
                if (!list && !post) {
                    reply.cut = FaultReply::Cut::Reset;
                    // A request for the rest of the file is reset before its first byte.
                    reply.cutAt = request.headers.contains("range") ? 0 : reply.body.size() / 2;
                }
                break;
            case Fault::ResetBetweenStreams:
                // Right before the stream of the batch's second entry, wherever it stands.
                if (post) {
                    reply.cut = FaultReply::Cut::Reset;
                    reply.cutAt = 0;
                    for (const QString& name : names) {
                        if (name.chopped(4) == second_) {
                            break;
                        }
                        reply.cutAt += PublishedSize(name.chopped(4));
                    }
                }
                break;
            case Fault::BulkText:
                if (post) {
                    reply.body = "Service unavailable, try again later.";
                }
                break;
            case Fault::Oversized:
                if (post) {
                    reply.body = *oversized_;
                }
                break;
            case Fault::LongList:
                if (list) {
                    reply.body += QByteArray(2 << 20, ' ');
                }
                break;
            case Fault::TricklingList:
            case Fault::TricklingBulk:
                if (list == (row.fault == Fault::TricklingList) && (list || post)) {
                    reply.chunk = 1;
                    reply.pause = std::chrono::milliseconds(500);
                }
                break;
            case Fault::BombInAnEntry:
                if (post) {
                    reply.body = *bomb_;
                }
                break;
            case Fault::Refused:
            case Fault::FullDisk:
            case Fault::ReadOnlyFolder:
            case Fault::TargetIsFolder:
            case Fault::EndlessList:
            case Fault::FreeSpaceShortfall:
                break;
        }
    }

    QString ExpectedBoxes(const Row& row, const QString& base, int readOnlyError) {
        std::lock_guard lock(mutex_);
        const qint64 declared = first_.isEmpty() ? 0 : PublishedSize(first_);
        return QString::fromUtf8(row.boxes)
                   .replace(QStringLiteral("{base}"), base)
                   .replace(QStringLiteral("{first}"), first_)
                   .replace(QStringLiteral("{second}"), second_)
                   .replace(QStringLiteral("{port}"),
                            QUrl(base).port() > 0 ? QString::number(QUrl(base).port()) : QString())
                   .replace(QStringLiteral("{declared}"), QString::number(declared))
                   .replace(QStringLiteral("{bound}"),
                            QString::number(engine::StreamPipeline::StreamByteBound(declared)))
                   .replace(QStringLiteral("{ro}"), QString::number(readOnlyError))
                   .replace(QStringLiteral("{roReason}"),
                            QString::fromLocal8Bit(std::strerror(readOnlyError)))
                   .replace(QStringLiteral("{unpacked}"),
                            QString::number(Snapshot(shared_->filePath(QStringLiteral("source")))
                                                .files.value(Slashed(first_))
                                                .size())) +
               QLatin1Char('\n');
    }

    static inline QTemporaryDir* shared_ = nullptr;
    static inline QByteArray* oversized_ = nullptr;
    static inline QByteArray* bomb_ = nullptr;
    QTemporaryDir root_;
    QString launcher_ = root_.filePath(QStringLiteral("launcher"));
    std::mutex mutex_;
    QString first_, second_;  // listed paths of the first bulk request's first two entries
};

TEST_P(FaultTable, RunFailsWithItsBoxAndLeavesTheFolderAsItWas) {
    const Row& row = GetParam();
    ASSERT_TRUE(QDir().mkpath(launcher_));
    FolderGuard guard;
    if ((row.fault == Fault::FullDisk || row.fault == Fault::FreeSpaceShortfall) &&
        !guard.MountSmallDisk(launcher_)) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root): " << std::strerror(errno);
    }
    CopyTemplate(launcher_);
    if (row.fault == Fault::TargetIsFolder) {
        WriteFile(launcher_, QStringLiteral("Data/x.bin/kept.txt"), "a file in the folder");
    }
    int readOnlyError = 0;
    if (row.fault == Fault::ReadOnlyFolder) {
        readOnlyError = guard.MakeReadOnly(launcher_ + QStringLiteral("/Data"));
        if (readOnlyError == 0) {
            GTEST_SKIP() << "neither a read-only bind mount nor the immutable flag is permitted";
        }
    }
    const FolderSnapshot before = Snapshot(launcher_);
    const QByteArray stamp = DataFile();
    ASSERT_EQ(stamp.size(), 8);

    std::unique_ptr<FaultServer> server;
    std::unique_ptr<EndlessListServer> endless;
    QString base = RefusingAddress();
    if (row.fault == Fault::EndlessList) {
        endless = std::make_unique<EndlessListServer>();
        base = endless->baseAddress();
    } else if (row.fault != Fault::Refused) {
        server = std::make_unique<FaultServer>(testing_support::PublishedFolderHandler(
            ServerFolder(),
            [&](const FaultRequest& request, FaultReply& reply) { Rewrite(row, request, reply); }));
        base = server->baseAddress();
    }
    // A full disk or a read-only folder meets every file: one transfer at a time, the single
    // file is the first to (side by side, whichever transfer gets there first names the box).
    const bool sharedFault = row.fault == Fault::ReadOnlyFolder || row.fault == Fault::FullDisk;
    const RunResult r =
        RunUpdate(base, launcher_,
                  sharedFault ? QStringList{QStringLiteral("--connections"), QStringLiteral("1")}
                              : QStringList());
    server.reset();
    endless.reset();

    EXPECT_EQ(r.exitCode, 2) << r.out.toStdString();
    const QString expectedBoxes = ExpectedBoxes(row, base, readOnlyError);
    EXPECT_TRUE(BoxesMatch(r.err, expectedBoxes)) << "boxes:\n"
                                                  << r.err.toStdString() << "expected:\n"
                                                  << expectedBoxes.toStdString();
    FolderSnapshot expected = before;
    const FolderSnapshot source = Snapshot(shared_->filePath(QStringLiteral("source")));
    if (row.fault == Fault::ResetBetweenStreams) {
        const QString delivered = Slashed(first_);
        expected.files[delivered] = source.files.value(delivered);
    }
    const FolderSnapshot after = Snapshot(launcher_);
    if (row.single != nullptr) {
        EXPECT_EQ(OldOrNew(before, after, source, {Slashed(row.single)}), QString());
    } else {
        EXPECT_EQ(after, expected) << Describe(expected, after).toStdString();
    }
    EXPECT_EQ(TempFilesIn(launcher_), QStringList());
    EXPECT_EQ(DataFile(), stamp);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
}  // namespace fault_testing
