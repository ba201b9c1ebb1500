#include "engine/run/stale_temp_files.h"

#include "engine/list/entry_path.h"
#include "engine/pipeline/atomic_file_writer.h"
#include "platform/files.h"
#include "platform/folder_lock.h"

#include <algorithm>
#include <set>

namespace engine {

namespace {

QString FolderPart(const QString& path) {
    return WithSlashes(platform::FolderOf(path));
}

}  // namespace

QStringList ListedFolders(const FileSet& entries, const File& selfEntry, const QString& gamePath) {
    std::set<QString> folders{QString(), FolderPart(gamePath), FolderPart(selfEntry.path)};
    for (const File& entry : entries) {
        folders.insert(FolderPart(entry.path));
    }
    return QStringList(folders.begin(), folders.end());
}

int SweepStaleTempFiles(const QString& root, const QStringList& listed) {
    int removed = 0;
    for (const QString& inList : listed) {
        const QString folder = InFolder(root, inList);
        const QString prefix = folder.isEmpty() ? QString() : folder + QLatin1Char('/');
        for (const QString& name :
             platform::FileNamesWithPrefix(folder, AtomicFileWriter::TempPrefix)) {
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
