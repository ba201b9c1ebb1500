/*
 * Guards an update run on both sides of its fetch: one check refuses to go on while the game or a
 * listed file is in use, the other records the applied list stamp in data.dat. Both fail through
 * one helper that sets the status, shows an error box and returns false for the caller to pass on.
 */
#include "engine/run_guards.h"

#include "engine/DownloaderThread.h"
#include "engine/data_file.h"
#include "platform/dialogs.h"
#include "platform/processes.h"

#include <QStringList>

#include <cstring>

namespace engine {

namespace {

constexpr int FailedText = 3;
constexpr int FileInUseText = 13;

bool FailRun(TDownloaderThread& worker, const QString& text, const QString& caption) {
    worker.SetStatus(FailedText, FailedText);
    platform::ShowMessage(text, caption, platform::DialogIcon::Error);
    worker.Apply();
    return false;
}

}  // namespace

bool GameIsIdle(TDownloaderThread& worker, const std::vector<File>& files) {
    bool busy = platform::ProgramIsRunning(worker.settings.gamePath);
    if (!busy) {
        QStringList paths;
        for (const File& entry : files) {
            if (!entry.path.isEmpty()) {
                paths.append(entry.path);
            }
        }
        // Asked only when the program itself was not found running; any file reported here counts
        // as busy.
        busy = platform::FileOpenForWriting(paths).has_value();
    }
    if (!busy) {
        return true;
    }
    return FailRun(worker, GetText(worker.settings.texts, FileInUseText), QStringLiteral("Error"));
}

bool StoreAppliedStamp(TDownloaderThread& worker, std::int64_t listNewest, bool listVerified) {
    const QString& gamePath = worker.settings.gamePath;
    const DataRecord before{*worker.storedStamp, ReadDataRecord(gamePath).floor};
    const DataRecord after = RecordAfterRun(before, listNewest, listVerified);
    if (after == before) {
        return true;
    }
    // The file is written before the stored stamp moves. With the stamp already advanced, a failed
    // write could make the next call see no change and skip writing.
    if (const int error = WriteDataRecord(gamePath, after); error != 0) {
        return FailRun(
            worker,
            QStringLiteral("Cannot create %1: %2")
                .arg(DataFilePath(gamePath), QString::fromLocal8Bit(std::strerror(error))),
            QStringLiteral("Error"));
    }
    *worker.storedStamp = after.stamp;
    return true;
}

}  // namespace engine
