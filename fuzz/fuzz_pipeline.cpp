/*
 * Runs the pipeline over one reply, block by block, and checks the disk after each block. Start
 * stores the entries and hands them over, Feed then writes the reply and moves the clock, and
 * CheckFolder compares the final folder with what the harness expects. The folder and the box
 * record belong to the process, not to a run, so they have to be cleared before each input.
 */
#include "fuzz_pipeline.h"

#include "fuzz_folder.h"
#include "platform/files.h"

#include <QCryptographicHash>

#include <bzlib.h>

#include <algorithm>

namespace fuzzing {

QString DiskName(const QString& entryPath) {
    return QString::fromStdString(platform::NativePath(entryPath));
}

std::string Md5Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

QByteArray Compress(const QByteArray& content, int blockSize100k) {
    // bzip2's own bound for the compressed size: 1% more than the input, plus 600 bytes.
    unsigned length = static_cast<unsigned>(content.size() + content.size() / 100 + 600);
    QByteArray stream(static_cast<qsizetype>(length), '\0');
    const int status =
        BZ2_bzBuffToBuffCompress(stream.data(), &length, const_cast<char*>(content.constData()),
                                 static_cast<unsigned>(content.size()), blockSize100k, 0, 0);
    FUZZ_CHECK(status == BZ_OK, QString::number(status));
    // The length goes in as the capacity and comes back as the bytes used: 200 bytes of content
    // reserve 802, and the resize drops the unused tail.
    stream.resize(static_cast<qsizetype>(length));
    return stream;
}

PipelineRun::PipelineRun() {
    // The clock reads now_ through this, so the object must stay at its address while the pipeline
    // can ask for the time.
    pipeline_.SetClock([this] { return now_; });
    pipeline_.SetLauncherFileName(LauncherName);
}

void PipelineRun::Start(std::vector<engine::File> entries, std::size_t first) {
    entries_ = std::move(entries);
    // From here entries_ is one longer than the caller's list, and the total below includes the
    // marker's size and those of settled entries.
    entries_.push_back(engine::endMarker);
    std::int64_t total = 0;
    for (const engine::File& entry : entries_) {
        total += entry.size;
    }
    pipeline_.Start(entries_, first, total);
}

// Once the sizes run out, the next block takes the whole rest: 5000 bytes with sizes 2048 and 1000
// go in as 2048, 1000 and 1952. A size of 0 hands over an empty block and does not advance.
std::vector<std::size_t> PipelineRun::Feed(const QByteArray& reply,
                                           const std::vector<std::size_t>& blocks,
                                           const std::set<QString>& targets,
                                           const std::function<qsizetype(std::size_t)>& bound) {
    std::vector<std::size_t> answers;
    qsizetype from = 0;
    std::size_t next = 0;
    while (from < reply.size()) {
        const qsizetype left = reply.size() - from;
        const qsizetype length =
            next < blocks.size() ? std::min(left, static_cast<qsizetype>(blocks[next])) : left;
        ++next;
        QByteArray block = reply.mid(from, length);
        const engine::ReplyAnswer written =
            pipeline_.Write(block.data(), static_cast<std::size_t>(block.size()));
        // As a transfer does: the finished files go in place, then the stop's box shows.
        if (written.box && pipeline_.CommitFinished()) {
            // Reached only if the commit succeeded; otherwise this box is not shown.
            pipeline_.ShowBox(*written.box);
        }
        const std::size_t answer = written.stopped() ? 0 : static_cast<std::size_t>(block.size());
        // Time moves after the write, so in a fresh run the first block is written at 0 ms, the
        // second at 700 and the third at 1400.
        now_ += std::chrono::milliseconds(700);
        answers.push_back(answer);
        from += length;

        // The current entry's temporary file, and those of checked entries that wait for their
        // batch to be put in place; none holds more than an entry of the reply decodes to.
        qsizetype limit = 0;
        // Waiting files can belong to any earlier entry, so the limit is the largest bound so far:
        // bounds of 10, 500 and 20 at index 2 give 500. The index may reach the end marker, so the
        // callback must accept it too.
        for (std::size_t i = 0; i <= pipeline_.currentIndex() && i < entries_.size(); ++i) {
            limit = std::max(limit, bound(i));
        }
        std::size_t temps = 0;
        for (const auto& [name, content] : ClientFolder::Get().Files()) {
            if (IsTempName(name)) {
                ++temps;
                FUZZ_CHECK(content.size() <= limit, QStringLiteral("%1: %2 bytes, bound %3")
                                                        .arg(name)
                                                        .arg(content.size())
                                                        .arg(limit));
            } else {
                // Files that were there before the run are seen here as well, so targets must name
                // them.
                FUZZ_CHECK(targets.count(name) == 1, name);
            }
        }
        // One file may be open besides those waiting: with three waiting, up to four are allowed.
        FUZZ_CHECK(temps <= 1 + pipeline_.finishedWaiting(), QString::number(temps));
        FUZZ_CHECK(ClientFolder::Get().Outside().isEmpty(),
                   ClientFolder::Get().Outside().join(QLatin1Char(' ')));
        // A refusal is already in the answers and the folder has been checked by now, so the 0 is
        // the last answer returned.
        if (answer != static_cast<std::size_t>(block.size())) {
            FUZZ_CHECK(answer == 0, QString::number(answer));
            break;
        }
    }
    return answers;
}

void CheckFolder(const std::map<QString, QByteArray>& expected, const char* when, int temps) {
    std::map<QString, QByteArray> found = ClientFolder::Get().Files();
    QString detail = QString::fromLatin1(when);
    int foundTemps = 0;
    for (auto it = found.begin(); it != found.end();) {
        detail += QStringLiteral("\n  found %1 (%2 bytes)").arg(it->first).arg(it->second.size());
        if (IsTempName(it->first)) {
            ++foundTemps;
            // Temporary files are counted and taken out, so the remaining map can be compared
            // whole: a missing, extra or changed file fails alike.
            it = found.erase(it);
        } else {
            ++it;
        }
    }
    FUZZ_CHECK(foundTemps == temps, detail);
    for (const auto& [name, content] : expected) {
        detail += QStringLiteral("\n  expected %1 (%2 bytes)").arg(name).arg(content.size());
    }
    FUZZ_CHECK(found == expected, detail);
    FUZZ_CHECK(ClientFolder::Get().Outside().isEmpty(),
               ClientFolder::Get().Outside().join(QLatin1Char(' ')));
}

std::size_t BoxesWithText(const QString& text) {
    std::size_t count = 0;
    for (const platform::DialogRequest& box : Dialogs().requests()) {
        count += box.text == text ? 1 : 0;
    }
    return count;
}

}  // namespace fuzzing
