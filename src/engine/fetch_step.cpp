#include "engine/DownloaderThread.h"

#include "platform/dialogs.h"

namespace engine {

// Stand-in until the fetch step is built: nothing left means up to date; anything left is
// named in one box and the step fails, so no stamp is recorded for files that are not there.
bool TDownloaderThread::FetchFiles(std::vector<File>& files) {
    if (files.empty()) {
        SetStatus(7, 7);
        Apply();
        return true;
    }
    QString text =
        QStringLiteral("%1 files to fetch, %2 bytes:").arg(files.size() - 1).arg(totalBytes);
    for (const File& entry : files) {
        if (!entry.path.isEmpty()) {
            text += QLatin1Char('\n') + entry.path;
        }
    }
    SetStatus(3, 3);
    Apply();
    platform::ShowMessage(text, QStringLiteral("Unable to download..."),
                          platform::DialogIcon::Error);
    return false;
}

}  // namespace engine
