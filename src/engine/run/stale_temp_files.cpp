#include "engine/run/stale_temp_files.h"

#include "engine/list/entry_path.h"
#include "engine/pipeline/atomic_file_writer.h"
#include "platform/files.h"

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

}  // namespace engine
