/*
 * Asks the platform whether the game is in use before a fetch, and compares the data record before
 * and after a run so that an unchanged one costs no write.
 */
#include "engine/run/run_guards.h"

#include "engine/list/data_file.h"
#include "engine/list/entry_path.h"
#include "platform/processes.h"

#include <QStringList>

#include <cstring>

namespace engine {

bool GameIsBusy(const QString& folder, const QString& gamePath, const std::vector<File>& files) {
    // Asked first: a running game answers without a path list being built.
    if (platform::ProgramIsRunning(InFolder(folder, gamePath))) {
        return true;
    }
    QStringList paths;
    for (const File& entry : files) {
        if (!entry.path.isEmpty()) {
            paths.append(InFolder(folder, entry.path));
        }
    }
    return platform::FileOpenForWriting(paths).has_value();
}

std::optional<QString> StoreAppliedStamp(const QString& folder, const QString& gamePath,
                                         std::int64_t& storedStamp, std::int64_t listNewest,
                                         bool listVerified) {
    const QString localGame = InFolder(folder, gamePath);
    // The old stamp is the caller's copy; only the floor is read from the file.
    const DataRecord before{storedStamp, ReadDataRecord(localGame).floor};
    const DataRecord after = RecordAfterRun(before, listNewest, listVerified);
    if (after == before) {
        return std::nullopt;
    }
    if (const int error = WriteDataRecord(localGame, after); error != 0) {
        return QStringLiteral("Cannot create %1: %2")
            .arg(DataFilePath(gamePath), QString::fromLocal8Bit(std::strerror(error)));
    }
    // Reached only once the write succeeded, so the caller's stamp does not run ahead of the file.
    storedStamp = after.stamp;
    return std::nullopt;
}

}  // namespace engine
