/*
 * Builds the served folder from a source folder in phases whose order matters. Options are checked
 * and one Job is planned per source file, paired with its earlier list entry and cache record.
 * Worker threads then hash the sources or compress them into temporary files, after which the main
 * thread picks the time stamp, renders the list in memory and moves the results into place. A
 * Job's tempPath carries the outcome between phases: set means a compressed file is waiting, empty
 * means nothing is left to move. Stale files are removed and the cache is written only after the
 * new list is in place.
 */
#include "publish/publish.h"

#include "engine/list/entry_path.h"

#include "engine/digest/sha256_digest.h"
#include "engine/errors.h"
#include "engine/list/file_list.h"
#include "platform/files.h"
#include "publish/compress.h"
#include "publish/glob.h"
#include "publish/publish_cache.h"
#include "publish/signing.h"
#include "publish/source_scan.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace publish {

namespace {

const QString ListName = QStringLiteral("files.xml");
const QString ScriptName = QStringLiteral("download.php");

QString Quoted(const QString& path) {
    return QLatin1Char('"') + path + QLatin1Char('"');
}
QString ErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The absolute form of a folder that may not exist yet, links resolved as far as it exists.
QString ResolvedFolder(const QString& folder) {
    QString existing = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QString rest;
    // Climbs to the nearest folder that exists and collects the missing tail. With /srv a link to
    // /data and nothing below it, /srv/new/out gives the tail /new/out and the result
    // /data/new/out. The root ends the climb, as it has no parent.
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        rest = QLatin1Char('/') + QFileInfo(existing).fileName() + rest;
        existing = QFileInfo(existing).absolutePath();
    }
    return QDir::cleanPath(QFileInfo(existing).canonicalFilePath() + rest);
}

// Equal paths count as inside. The added separator keeps /srv/out2 from passing as a part of
// /srv/out; the root already ends in one. Both paths must come from ResolvedFolder, since this
// compares text only.
bool IsInside(const QString& inner, const QString& outer) {
    return inner == outer ||
           inner.startsWith(outer == QLatin1String("/") ? outer : outer + QLatin1Char('/'));
}

// One source file's way through the publish. The pointers lead into the scan result, the earlier
// list and the cache, which must outlive the jobs. A worker writes only to the job whose index it
// drew, so these fields need no lock.
struct Job {
    const SourceFile* source = nullptr;
    // Null when the earlier list has no entry with exactly this path; the file then counts as new.
    const engine::File* earlier = nullptr;
    const CacheRecord* record = nullptr;  // of the earlier publish, when it may be trusted
    QString target;                       // the compressed file in the output folder
    bool critical = false;
    bool once = false;
    // Filled by the workers:
    engine::Digest digest{};
    engine::Sha256 sha256{};   // only for a signed list
    bool knowsSha256 = false;  // `sha256` holds the file's digest
    // The size of the compressed file, not of the source.
    std::int64_t size = 0;
    // Set by the main thread after the workers have ended, because the value depends on the newest
    // stamp of the whole earlier list.
    std::int64_t stamp = 0;
    QString tempPath;  // empty: unchanged, nothing to move into place
};

// The output is served by a web server running as another user: whatever the umask, others
// may read every file and enter every folder.
constexpr unsigned ServedFolderMode = 0755;
constexpr unsigned ServedFileMode = 0644;

void MakeServable(const QString& path, unsigned mode) {
    if (const int error = platform::SetFileMode(path, mode); error != 0) {
        throw PublishError(QStringLiteral("Cannot make %1 readable by the web server: %2.")
                               .arg(Quoted(path), ErrorText(error)));
    }
}

// Folders the workers create below the output folder, so a failed run can take them back.
class FolderMaker {
public:
    explicit FolderMaker(QString root) : root_(std::move(root)) {}

    // Creates the folders of `relativeFolder` (with `/`) that are missing.
    void Make(const QString& relativeFolder) {
        // Held for the whole walk, so two workers that need the same folder cannot both find it
        // missing and both try to create it.
        const std::lock_guard lock(mutex_);
        QString path = root_;
        for (const QString& part : relativeFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            path += QLatin1Char('/') + part;
            // A folder that was already there is not recorded, so TakeBack leaves it alone.
            if (platform::FolderExists(path)) {
                continue;
            }
            if (const int error = platform::CreateFolder(path); error != 0) {
                throw PublishError(QStringLiteral("Cannot create the folder %1: %2.")
                                       .arg(Quoted(path), ErrorText(error)));
            }
            // Recorded before its mode is set: if MakeServable throws, the folder can still be
            // taken back.
            created_.push_back(path);
            MakeServable(path, ServedFolderMode);
        }
    }

    // Removes the folders made, when they are empty again.
    void TakeBack() {
        // Backwards, because a parent is recorded before its children and rmdir refuses a folder
        // that still holds something. It takes no lock, so it may run only once the workers have
        // ended.
        for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
            QDir().rmdir(*it);
        }
        created_.clear();
    }

private:
    QString root_;
    std::mutex mutex_;
    std::vector<QString> created_;
};

// The raw bytes are kept beside the parsed entries because the cache is tied to a digest of
// exactly these bytes.
struct EarlierList {
    engine::FileSet entries;
    QByteArray body;
};

// The list already published in the output folder, if any.
std::optional<EarlierList> ReadEarlierList(const QString& listPath) {
    // No list means a first publish, which is no error, unlike a list that exists but cannot be
    // read.
    if (!QFileInfo::exists(listPath)) {
        return std::nullopt;
    }
    const std::optional<QByteArray> body =
        platform::ReadFileBytes(listPath, std::numeric_limits<int>::max());
    if (!body) {
        throw PublishError(
            QStringLiteral("Cannot read the earlier list %1.").arg(Quoted(listPath)));
    }
    // Time stamps must rise above the earlier list's, so a list that cannot be read stops us
    // rather than being replaced by one whose stamps may go back in time.
    auto unreadable = [&listPath](const QString& why) {
        return PublishError(QStringLiteral("The earlier list %1 cannot be read (%2); repair or "
                                           "remove it to publish afresh.")
                                .arg(Quoted(listPath), why));
    };
    engine::UpdateList list = engine::ReadFileList(*body);
    if (list.error) {
        throw unreadable(list.error.text);
    }
    return EarlierList{std::move(list.entries), *body};
}

// The earlier publish's cache, when it belongs to this source and the earlier list.
std::optional<Cache> ReadCache(const QString& output, const QString& source,
                               const std::optional<EarlierList>& earlier) {
    if (!earlier) {
        return std::nullopt;
    }
    const std::optional<QByteArray> text = platform::ReadFileBytes(
        output + QLatin1Char('/') + CacheName, std::numeric_limits<int>::max());
    // A cache that is missing, unreadable or made for another folder or list ends up as none. That
    // is no error, since the sources are then simply read again.
    return text ? ParseCache(*text, source, earlier->body) : std::nullopt;
}

// A signed list names every file's SHA-256 too and may carry its expiry; a launcher without a
// list key ignores both attributes.
struct Signing {
    bool active = false;
    QString expires;  // empty: none
};

// With signing active, job.sha256 must be filled by now. The workers see to that for files they
// read, and planning accepts a cache record for a signed list only if it holds this digest.
void AddSha256(pugi::xml_node node, const Job& job, const Signing& signing) {
    if (signing.active) {
        node.append_attribute("sha256") = engine::Sha256ToHex(job.sha256).toLatin1().constData();
    }
}

// The decompressed size, so launchers bound each file's output and check the free space before
// fetching; a launcher that does not know the attribute ignores it.
void AddUnpackedSize(pugi::xml_node node, const Job& job) {
    node.append_attribute(engine::UnpackedSizeAttribute) =
        static_cast<long long>(job.source->bytes);
}

// Renders the list to bytes without touching the disk, so that the same bytes can be written,
// signed and tied to the cache. Sizes, digests and stamps must be final before the call. The
// launcher is named twice, as the self element and again among the ordinary entries, and only the
// latter has a time stamp.
QByteArray ListDocument(const std::vector<Job>& jobs, const Job* self, const Signing& signing) {
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = document.append_child("files");
    if (!signing.expires.isEmpty()) {
        root.append_attribute("expires") = signing.expires.toLatin1().constData();
    }
    if (self != nullptr) {
        pugi::xml_node node = root.append_child("self");
        node.append_attribute("path") = self->source->path.toUtf8().constData();
        node.append_attribute("hash") = engine::DigestToHex(self->digest).toLatin1().constData();
        node.append_attribute("size") = static_cast<long long>(self->size);
        AddUnpackedSize(node, *self);
        AddSha256(node, *self, signing);
    }
    for (const Job& job : jobs) {
        pugi::xml_node node = root.append_child(job.critical ? "critical" : "file");
        node.append_attribute("path") = job.source->path.toUtf8().constData();
        node.append_attribute("hash") = engine::DigestToHex(job.digest).toLatin1().constData();
        node.append_attribute("size") = static_cast<long long>(job.size);
        // Written in hexadecimal: a stamp of 255 becomes "ff".
        node.append_attribute("timestamp") =
            QByteArray::number(static_cast<qlonglong>(job.stamp), 16).constData();
        AddUnpackedSize(node, job);
        if (job.once) {
            node.append_attribute("once") = "1";
        }
        AddSha256(node, job, signing);
    }
    std::ostringstream text;
    document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    return QByteArray::fromStdString(text.str());
}

}  // namespace

Summary Publish(const Options& options) {
    Summary summary;
    // Links are resolved before the two folders are compared, so a link cannot hide that one lies
    // within the other. The resolved source also identifies the cache, which therefore still fits
    // when the same folder is named in another way.
    const QString source = ResolvedFolder(options.sourceDir);
    const QString output = ResolvedFolder(options.outputDir);
    if (IsInside(output, source) || IsInside(source, output)) {
        throw PublishError(QStringLiteral("The output folder %1 and the source folder %2 must "
                                          "lie apart: neither may hold the other.")
                               .arg(Quoted(output), Quoted(source)));
    }
    const std::optional<QByteArray> script =
        options.scriptPath.isEmpty() ? std::nullopt
                                     : platform::ReadFileBytes(options.scriptPath, 1 << 24);
    // An empty script path and a file that cannot be read both end here; for the empty one the
    // message falls back to the script's usual name.
    if (!script) {
        throw PublishError(
            QStringLiteral("The bulk script %1 cannot be read.")
                .arg(Quoted(options.scriptPath.isEmpty() ? ScriptName : options.scriptPath)));
    }

    // Everything that can be refused is refused before anything is written.
    std::optional<SigningKey> key;
    Signing signing;
    if (!options.signKeyPath.isEmpty()) {
        key = SigningKey::Load(options.signKeyPath);
        signing.active = true;
        summary.publicKey = key->PublicKeyText();
    }
    // Zero passes and means no expiry.
    if (options.expiresDays < 0 || options.expiresDays > 36500) {
        throw PublishError(QStringLiteral("The expiry must be a number of days from 1 to 36500."));
    }
    if (options.expiresDays > 0) {
        if (!key) {
            // Anyone could strip the date from a list nobody signed.
            throw PublishError(QStringLiteral("An expiry needs a signed list (--sign-key)."));
        }
        signing.expires =
            engine::ListExpiryText(QDateTime::currentDateTimeUtc().addDays(options.expiresDays));
        summary.expires = signing.expires;
    }
    // Taken before any file is looked at: a file written after this moment has a later time.
    const std::int64_t takenNs = options.clockNs
                                     ? options.clockNs()
                                     : std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count();
    const std::vector<SourceFile> files = ScanSource(source);
    const std::optional<EarlierList> earlierList =
        ReadEarlierList(output + QLatin1Char('/') + ListName);
    // Null on a first publish. It points into earlierList, as do the entries the jobs refer to.
    const engine::FileSet* earlier = earlierList ? &earlierList->entries : nullptr;
    const std::optional<Cache> cache =
        options.rehash ? std::nullopt : ReadCache(output, source, earlierList);

    std::vector<Job> jobs;
    jobs.reserve(files.size());
    QSet<QString> usedGlobs;
    // Goes on after the first match so that each pattern that fits is marked as used; stopping
    // early would report an overlapping pattern as unused.
    auto matchesAny = [&usedGlobs](const QStringList& globs, const QString& path) {
        bool any = false;
        for (const QString& glob : globs) {
            if (MatchesGlob(glob, path)) {
                usedGlobs.insert(glob);
                any = true;
            }
        }
        return any;
    };
    // The folders below the output that some target needs. They can be checked against the targets
    // only when the set is complete, hence the second loop over the jobs.
    QSet<QString> targetFolders;
    for (const SourceFile& file : files) {
        Job job;
        job.source = &file;
        job.target =
            output + QLatin1Char('/') + engine::WithSlashes(file.path) + QStringLiteral(".bz2");
        job.critical = matchesAny(options.criticalGlobs, file.path);
        job.once = matchesAny(options.onceGlobs, file.path);
        if (earlier) {
            engine::File probe;
            // A hit in the set counts only if the path is also spelled exactly alike.
            probe.path = file.path;
            if (const auto it = earlier->find(probe);
                it != earlier->end() && it->path == file.path) {
                job.earlier = &*it;
            }
        }
        // A file whose modification time is unknown gets no record, as there is nothing to compare
        // the cached time with.
        if (cache && job.earlier != nullptr && file.modifiedNs) {
            // Trusted only for the digests the list names (and, signed, both of them).
            const auto it = cache->files.constFind(file.path);
            // The cached MD5 must equal the hash in the list, or the record describes other
            // contents than those published. A record left by an unsigned publish may lack the
            // SHA-256; a signed one then has to read the file again.
            if (it != cache->files.cend() && it->md5 == job.earlier->hash &&
                (it->sha256 || !signing.active) &&
                CacheTrusts(*cache, *it, file.bytes, *file.modifiedNs)) {
                job.record = &*it;
            }
        }
        if (QFileInfo(job.target).isDir()) {
            throw PublishError(QStringLiteral("Refused %1: its compressed file %2 would replace "
                                              "a folder of the output.")
                                   .arg(Quoted(file.path), Quoted(job.target)));
        }
        // Climbs from the target to just below the output folder. Each step shortens the path, so
        // comparing lengths is enough to stop there.
        for (QString folder = platform::FolderOf(job.target); folder.size() > output.size();
             folder = platform::FolderOf(folder)) {
            targetFolders.insert(folder);
        }
        jobs.push_back(std::move(job));
    }
    for (const Job& job : jobs) {
        // Source files "a" and "a.bz2/b" clash: the first needs out/a.bz2 as a file, the second
        // needs it as a folder to hold b.bz2.
        if (targetFolders.contains(job.target)) {
            throw PublishError(QStringLiteral("Refused %1: its compressed file %2 would be a "
                                              "folder of other compressed files too.")
                                   .arg(Quoted(job.source->path), Quoted(job.target)));
        }
    }
    for (const QString& glob : options.criticalGlobs + options.onceGlobs) {
        if (!usedGlobs.contains(glob) && !summary.unusedGlobs.contains(glob)) {
            summary.unusedGlobs.push_back(glob);
        }
    }

    const Job* self = nullptr;
    if (!options.selfPath.isEmpty()) {
        QString wanted = options.selfPath;
        // The scanned paths use backslashes, so "bin/run.exe" has to become "bin\run.exe" before
        // it can match. The comparison is exact, case included.
        wanted.replace(QLatin1Char('/'), QLatin1Char('\\'));
        const auto it = std::find_if(jobs.begin(), jobs.end(), [&wanted](const Job& job) {
            return job.source->path == wanted;
        });
        if (it == jobs.end()) {
            throw PublishError(QStringLiteral("The launcher %1 named by --self is no file of the "
                                              "source folder.")
                                   .arg(Quoted(options.selfPath)));
        }
        // The address stays valid because nothing is added to or removed from jobs after this
        // point.
        self = &*it;
    }

    // Hash everything, compress what is new or changed, one worker per processor.
    const bool outputExisted = platform::FolderExists(output);
    if (!QDir().mkpath(output)) {
        throw PublishError(
            QStringLiteral("Cannot create the output folder %1.").arg(Quoted(output)));
    }
    if (!outputExisted) {
        MakeServable(output, ServedFolderMode);
    }
    FolderMaker folders(output);
    Progress progress;
    progress.filesTotal = static_cast<int>(jobs.size());
    for (const Job& job : jobs) {
        progress.bytesTotal += job.source->bytes;
    }
    std::mutex progressMutex;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::optional<PublishError> firstError;

    auto work = [&]() {
        // The atomic counter hands each index to one worker. The failure flag is looked at before
        // each file, so the other workers finish the file in hand and then stop.
        for (std::size_t i = next++; i < jobs.size() && !failed; i = next++) {
            Job& job = jobs[i];
            try {
                bool unchanged = false;
                // Keeping a file needs an earlier entry and a compressed file on disk of exactly
                // the listed size. If that file is missing or cut short, it is made again even
                // though the source is the same.
                if (job.earlier != nullptr && job.earlier->size > 0 &&
                    platform::FileSize(job.target) == job.earlier->size) {
                    if (job.record != nullptr) {
                        // Same size and time as when the earlier publish read it: not read again.
                        job.digest = job.record->md5;
                        // An unsigned publish carries a known SHA-256 along too, so that it
                        // reaches the new cache and a later signed publish can use it.
                        if (job.record->sha256) {
                            job.sha256 = *job.record->sha256;
                            job.knowsSha256 = true;
                        }
                    } else {
                        job.digest = HashSource(job.source->location, job.source->path,
                                                signing.active ? &job.sha256 : nullptr);
                        job.knowsSha256 = signing.active;
                    }
                    unchanged = job.digest == job.earlier->hash;
                }
                if (unchanged) {
                    job.size = job.earlier->size;
                } else {
                    const QString folder = platform::FolderOf(job.target);
                    // The part below the output folder: /srv/out/data/ui with the output /srv/out
                    // gives "/data/ui". A file at the top level gives an empty text, for which
                    // Make does nothing.
                    folders.Make(folder.sliced(output.size()));
                    // The temporary file lies in the target's own folder, which keeps the later
                    // rename within one file system.
                    Compressed compressed = CompressToTemp(job.source->location, job.source->path,
                                                           folder, signing.active);
                    job.digest = compressed.digest;
                    job.sha256 = compressed.sha256;
                    job.knowsSha256 = signing.active;
                    // Stored before the size is checked, so that takeBack finds and removes the
                    // file if that check throws.
                    job.tempPath = std::move(compressed.tempPath);
                    // Launchers refuse a list with an entry of no compressed bytes. Even an
                    // empty file's stream has some, so none means the compressor failed.
                    if (compressed.size <= 0) {
                        throw PublishError(
                            QStringLiteral("%1 compressed to no bytes.").arg(Quoted(job.target)));
                    }
                    job.size = compressed.size;
                }
            } catch (const PublishError& error) {
                const std::lock_guard lock(progressMutex);
                // Only the worker that raises the flag stores its error; later ones are dropped.
                // The main thread reads firstError after the workers have been joined.
                if (!failed.exchange(true)) {
                    firstError = error;
                }
                return;
            }
            // The callback runs with the lock held, so its counts rise steadily, but a slow
            // callback holds up the other workers.
            if (options.progress) {
                const std::lock_guard lock(progressMutex);
                ++progress.filesDone;
                progress.bytesDone += job.source->bytes;
                options.progress(progress);
            }
        }
    };
    // No more workers than files and at least one: 3 files on 16 processors get 3 workers, and an
    // empty source gets one that finds nothing to do.
    const int workerCount =
        std::max(1, std::min(options.workers > 0 ? options.workers : QThread::idealThreadCount(),
                             static_cast<int>(jobs.size())));
    {
        // The inner block matters: jthread joins when the vector is destroyed at its end, and the
        // code below reads the jobs and the failure flag relying on that.
        std::vector<std::jthread> workers;
        for (int i = 0; i < workerCount; ++i) {
            workers.emplace_back(work);
        }
    }

    // Undoes what the workers left, in this order: temporary files, then the folders that held
    // them, then the output folder if this run created it. Each rmdir works only on an empty
    // folder. Compressed files already moved into place are not touched.
    auto takeBack = [&]() {
        for (const Job& job : jobs) {
            if (!job.tempPath.isEmpty()) {
                platform::RemoveFile(job.tempPath);
            }
        }
        folders.TakeBack();
        if (!outputExisted) {
            QDir().rmdir(output);
        }
    };
    if (failed) {
        takeBack();
        throw *firstError;
    }

    std::int64_t newest = 0;
    if (earlier) {
        for (const engine::File& entry : *earlier) {
            newest = std::max(newest, entry.timestamp);
        }
    }
    // Checked because newest + 1 below would overflow.
    if (newest == std::numeric_limits<std::int64_t>::max()) {
        takeBack();
        throw PublishError(
            QStringLiteral("The earlier list holds the largest possible time "
                           "stamp; no newer one can follow it."));
    }
    // The current time, unless the earlier list is already at or past it: with a clock of 1000 and
    // a newest stamp of 1500 the new stamp is 1501, with a clock of 2000 it is 2000.
    summary.stamp = std::max<std::int64_t>(QDateTime::currentSecsSinceEpoch(), newest + 1);

    for (Job& job : jobs) {
        // An empty tempPath implies an earlier entry, since only a comparison with one can leave a
        // file unchanged; the pointer is therefore not null here.
        if (job.tempPath.isEmpty()) {
            job.stamp = job.earlier->timestamp;
            ++summary.unchanged;
        } else {
            job.stamp = summary.stamp;
            ++summary.written;
        }
    }
    summary.files = static_cast<int>(jobs.size());
    const QByteArray list = ListDocument(jobs, self, signing);

    // Into place: the compressed files, the script, and last the list that names them.
    for (Job& job : jobs) {
        if (job.tempPath.isEmpty()) {
            continue;
        }
        // The mode is set while the file still has its temporary name, so it is readable from the
        // moment it appears under the final one.
        if (const int error = platform::SetFileMode(job.tempPath, ServedFileMode); error != 0) {
            takeBack();
            throw PublishError(QStringLiteral("Cannot make %1 readable by the web server: %2.")
                                   .arg(Quoted(job.tempPath), ErrorText(error)));
        }
        if (const int error = platform::RenameReplace(job.tempPath, job.target); error != 0) {
            takeBack();
            throw PublishError(QStringLiteral("Cannot move %1 into place: %2.")
                                   .arg(Quoted(job.target), ErrorText(error)));
        }
        // Marks the file as moved, so a takeBack after a later failure does not look for it.
        job.tempPath.clear();
    }
    auto writeWhole = [&output](const QString& name, const QByteArray& bytes) {
        const QString path = output + QLatin1Char('/') + name;
        // Identical contents are left alone. Allowing one byte more than expected is enough to
        // tell a longer file from an equal one without reading all of it.
        if (platform::ReadFileBytes(path, static_cast<std::size_t>(bytes.size()) + 1) == bytes) {
            return;
        }
        if (const int error = platform::WriteFileAtomically(path, bytes, 0644); error != 0) {
            throw PublishError(
                QStringLiteral("Cannot write %1: %2.").arg(Quoted(path), ErrorText(error)));
        }
    };
    writeWhole(ScriptName, *script);
    writeWhole(ListName, list);
    if (key) {
        // Signs the very bytes written as the list; rendering the document anew for this would
        // risk a signature that does not fit.
        writeWhole(SignatureName, engine::ListSignatureText(key->Sign(list)));
    } else {
        platform::RemoveFile(output + QLatin1Char('/') + SignatureName);
    }

    // Files gone from the source: only what the earlier list named is ours to remove.
    if (earlier) {
        QSet<QString> kept;
        QSet<QString> keptTargets;
        for (const Job& job : jobs) {
            kept.insert(job.source->path);
            keptTargets.insert(job.target);
        }
        for (const engine::File& entry : *earlier) {
            if (kept.contains(entry.path)) {
                continue;
            }
            ++summary.removed;
            // A list written by hand may name a kept file with the other separator.
            const QString gone = output + QLatin1Char('/') + engine::WithSlashes(entry.path) +
                                 QStringLiteral(".bz2");
            // If the earlier list says "data/a.txt" and the source has "data\a.txt", the paths
            // differ but the target is the same. The old entry counts as removed, yet the
            // compressed file must stay.
            if (keptTargets.contains(gone)) {
                continue;
            }
            platform::RemoveFile(gone);
            // Removes the folders this file leaves empty, from the innermost outwards. The first
            // one that cannot be removed ends the climb, and the output folder itself is not
            // tried.
            for (QString folder = platform::FolderOf(gone); folder.size() > output.size();
                 folder = platform::FolderOf(folder)) {
                if (!QDir().rmdir(folder)) {
                    break;
                }
            }
        }
    }

    // Last, once all is in place: a failed publish leaves the earlier cache, which no longer
    // matches the list if that changed. A cache that cannot be written only costs reading.
    Cache learnt;
    // The moment before the scan, not the present one: a file changed while this publish ran must
    // not look older than the cache.
    learnt.takenNs = takenNs;
    for (const Job& job : jobs) {
        // Without a time there is nothing to recognise the file by, so the next publish reads it
        // again.
        if (!job.source->modifiedNs) {
            continue;
        }
        CacheRecord& record = learnt.files[job.source->path];
        record.size = job.source->bytes;
        record.modifiedNs = *job.source->modifiedNs;
        record.md5 = job.digest;
        if (job.knowsSha256) {
            record.sha256 = job.sha256;
        }
    }
    platform::WriteFileAtomically(output + QLatin1Char('/') + CacheName,
                                  CacheText(learnt, source, list), ServedFileMode);
    return summary;
}

QString FindDownloadScript(const QString& programDir) {
    const QStringList candidates = {
        programDir + QLatin1Char('/') + ScriptName,
        programDir + QStringLiteral("/" BRELMAR_PUBLISH_DATA_RELATIVE "/") + ScriptName,
    };
    for (const QString& candidate : candidates) {
        if (platform::FileExists(candidate)) {
            // Folds any ".." that the relative data folder brings into the path.
            return QDir::cleanPath(candidate);
        }
    }
    return {};
}

}  // namespace publish
