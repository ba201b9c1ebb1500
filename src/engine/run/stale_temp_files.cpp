#include "engine/run/stale_temp_files.h"

#include "engine/list/entry_path.h"
#include "engine/net/fetch_plan.h"
#include "engine/pipeline/atomic_file_writer.h"
#include "engine/pipeline/kept_stream.h"
#include "platform/files.h"
#include "platform/folder_lock.h"

#include <QSet>

#include <algorithm>
#include <set>

namespace engine {

namespace {

QString FolderPart(const QString& path) {
    return WithSlashes(platform::FolderOf(path));
}

// A record is as small as a few lines: more is no record of ours.
constexpr std::size_t MostRecordBytes = 1 << 16;

// The record at `path` is fresh and (with a list) claims an entry of it that is fetched singly.
bool RecordStays(const QString& path, const FileSet* list) {
    const std::optional<std::int64_t> age = platform::SecondsSinceModified(path);
    if (!age || *age > KeptRecordMostSeconds) {
        return false;
    }
    const std::optional<QByteArray> text = platform::ReadFileBytes(path, MostRecordBytes);
    const std::optional<KeptRecord> record =
        text ? ParseKeptRecord(*text) : std::optional<KeptRecord>();
    if (!record) {
        return false;
    }
    if (list == nullptr) {
        return true;
    }
    File probe;
    probe.path = record->path;
    const auto entry = list->find(probe);
    return entry != list->end() && IsSingleFetch(*entry) && RecordClaims(*record, *entry);
}

}  // namespace

QStringList ListedFolders(const FileSet& entries, const File& selfEntry, const QString& gamePath) {
    std::set<QString> folders{QString(), FolderPart(gamePath), FolderPart(selfEntry.path)};
    for (const File& entry : entries) {
        folders.insert(FolderPart(entry.path));
    }
    return QStringList(folders.begin(), folders.end());
}

int SweepStaleTempFiles(const QString& root, const QStringList& listed, const FileSet* list) {
    int removed = 0;
    for (const QString& inList : listed) {
        const QString folder = InFolder(root, inList);
        const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
        QStringList stale = platform::FileNamesWithPrefix(folder, AtomicFileWriter::TempPrefix);
        const QStringList kept = platform::FileNamesWithPrefix(folder, KeptPrefix);
        QSet<QString> staying;
        for (const QString& name : kept) {
            if (name.endsWith(KeptRecordSuffix) && RecordStays(prefix + name, list)) {
                staying << name << KeptDataNameOf(name);
            }
        }
        for (const QString& name : kept) {
            if (!staying.contains(name)) {
                stale << name;
            }
        }
        for (const QString& name : stale) {
            if (platform::RemoveFile(prefix + name) == 0) {
                ++removed;
            }
        }
    }
    return removed;
}

std::optional<int> SweepStaleTempFilesOutsideRun(const QString& root, const QStringList& folders) {
    platform::FolderLock lock;
    if (lock.TryLock(root) == platform::FolderLock::Attempt::Busy) {
        return std::nullopt;
    }
    // Held (or no lock can be made there, so no run writes there either) until the sweep is
    // done: a run that starts meanwhile waits for it.
    return SweepStaleTempFiles(root, folders);
}

}  // namespace engine
