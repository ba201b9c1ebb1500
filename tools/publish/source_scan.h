#pragma once
// Walks the client folder that is to be published and refuses, before anything is written,
// whatever the launcher would drop or a Windows client folder could not hold.

#include "publish/publish_error.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace publish {

struct SourceFile {
    QString path;      // relative, with `\` as the Windows launchers expect
    QString location;  // where to read it (links resolved)
    qint64 bytes = 0;  // size of the source file
    // Its modification time in nanoseconds since the epoch, taken with `bytes`; nothing when
    // the system did not tell.
    std::optional<std::int64_t> modifiedNs;
};

// Every regular file below `root`, sorted as the launcher sorts its entries (engine::FileNameLess:
// one case fold, the same in every locale), but the update run's lock file at the top
// (platform::FolderLock::FileName). Links are followed when they point to something inside
// `root`. Throws PublishError naming the path for: a name a Windows folder cannot hold (characters
// < > : " / \ | ? *, control characters, a final dot or space, a device name such as CON or
// LPT1), a name that is not valid UTF-8, a path too long for the launcher, a link that points
// outside `root` or to nothing, a link loop, something that is neither file nor folder, a folder
// that cannot be read, and two paths that differ only in letter case; a `root` that is no folder
// is named as the caller wrote it (relative paths taken from the working folder).
std::vector<SourceFile> ScanSource(const QString& root);

// Why a single file or folder name cannot stand in a Windows folder, or an empty text.
QString WindowsNameProblem(const QString& name);

}  // namespace publish
