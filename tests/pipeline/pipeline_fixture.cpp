/*
 * Runs a StreamPipeline on replies built in memory, inside a temporary folder that is the
 * process's current folder for the length of a test. Payloads are turned into list entries and
 * into one reply; StartFetch builds a new chain of report observer, run status and pipeline, and
 * Feed then hands over the reply in blocks as a transfer would. StartFetch has to come before
 * Feed, and several Feed calls may continue one fetch. Files are checked and prepared by paths
 * relative to the current folder.
 */
#include "pipeline_fixture.h"

#include "engine/net/fetch_plan.h"
#include "platform/files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace pipeline_testing {

Payload MakePayload(const QString& path, const QByteArray& content, int blockSize100k) {
    const std::string stream = engine::Bz2Compress(
        std::string_view(content.constData(), static_cast<std::size_t>(content.size())),
        blockSize100k, 0, 0);
    // The explicit size matters, since compressed data may contain zero bytes.
    return Payload{path, content, QByteArray(stream.data(), static_cast<qsizetype>(stream.size()))};
}

// The digest is taken over the unpacked content, while the size is that of the compressed stream,
// so sizes add up to the bytes a reply carries.
engine::File EntryFor(const Payload& payload) {
    const QByteArray md5 = QCryptographicHash::hash(payload.content, QCryptographicHash::Md5);
    return engine::File(false, false, payload.path, md5.toHex().toStdString(),
                        payload.stream.size(), 1);
}

std::vector<engine::File> EntriesFor(const std::vector<Payload>& payloads) {
    std::vector<engine::File> entries;
    for (const Payload& p : payloads) {
        entries.push_back(EntryFor(p));
    }
    return entries;
}

// The streams follow each other with nothing between them, so their order must be that of the
// entries.
QByteArray ReplyOf(const std::vector<Payload>& payloads) {
    QByteArray reply;
    for (const Payload& p : payloads) {
        reply += p.stream;
    }
    return reply;
}

PipelineTest::PipelineTest() : previousFolder_(QDir::currentPath()) {
    // Entry paths are relative to the launcher's folder, the process's current folder.
    QDir::setCurrent(dir_.path());
}

PipelineTest::~PipelineTest() {
    // The pipeline goes first, while relative paths still lead into the test's folder.
    pipeline_.reset();
    QDir::setCurrent(previousFolder_);
}

void PipelineTest::StartFetch(std::vector<engine::File> entries, std::size_t first,
                              std::int64_t totalBytes) {
    entries_ = std::move(entries);
    entries_.push_back(engine::endMarker);
    // -2 asks for the total to be summed from the entries; another value is passed on as it is.
    if (totalBytes == -2) {
        totalBytes = 0;
        for (const engine::File& entry : entries_) {
            totalBytes += entry.size;
        }
    }
    // The old pipeline holds references to the status object replaced below, so it must be gone
    // before that.
    pipeline_.reset();
    reportObserver_ =
        std::make_unique<engine::ReportObserver>(settings_, report_, &window_.taskbar);
    status_ = std::make_unique<engine::RunStatus>(settings_, *reportObserver_);
    pipeline_ = std::make_unique<engine::StreamPipeline>(settings_, executor_, *status_);
    // Reads now_ at each call, so a test can move the time during a fetch.
    pipeline_->SetClock([this] { return now_; });
    pipeline_->SetLauncherFileName(QStringLiteral("launcher.bin"));
    pipeline_->Start(entries_, first, totalBytes);
}

// The splits are ascending end offsets: a 10-byte reply with {4} is fed as 4 and then 6 bytes.
// Each answer is the block's size, or 0 on a stop, which also ends the feeding, so a stop in the
// second block gives {4, 0}.
std::vector<std::size_t> PipelineTest::Feed(const QByteArray& reply,
                                            const std::vector<qsizetype>& splits) {
    std::vector<std::size_t> answers;
    qsizetype from = 0;
    std::vector<qsizetype> ends = splits;
    ends.push_back(reply.size());
    for (const qsizetype end : ends) {
        // Blocks are separate copies, so a read past a block's end is the sanitizer's to see.
        QByteArray block = reply.mid(from, end - from);
        const engine::ReplyAnswer written =
            pipeline_->Write(block.data(), static_cast<std::size_t>(block.size()));
        // As a transfer does: the finished files go in place, then the stop's box shows.
        if (written.box && pipeline_->CommitFinished()) {
            pipeline_->ShowBox(*written.box);
        }
        const std::size_t answer = written.stopped() ? 0 : static_cast<std::size_t>(block.size());
        answers.push_back(answer);
        from = end;
        // An empty block answers 0 as well, but that equals its size, so feeding goes on.
        if (answer != static_cast<std::size_t>(block.size())) {
            break;
        }
    }
    return answers;
}

// The marker text tells a file that cannot be opened from an empty one.
QByteArray PipelineTest::Read(const QString& path) const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void PipelineTest::Put(const QString& path, const QByteArray& content) const {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed assertion leaves only this function, so the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QStringList PipelineTest::TempFiles() const {
    QStringList found;
    // The temporary names begin with a dot, so without QDir::Hidden they would be passed over.
    QDirIterator it(dir_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = it.next();
        if (QFileInfo(name).fileName().startsWith(engine::AtomicFileWriter::TempPrefix)) {
            found << name;
        }
    }
    return found;
}

}  // namespace pipeline_testing
