#include "engine/run/run_guards.h"

#include "engine/list/data_file.h"
#include "platform/processes.h"

#include <QStringList>

#include <cstring>

namespace engine {

QString GameBusyText(const QString& gamePath, const std::vector<File>& files,
                     const QString& fileInUse) {
    bool busy = platform::ProgramIsRunning(gamePath);
    if (!busy) {
        QStringList paths;
        for (const File& entry : files) {
            if (!entry.path.isEmpty()) {
                paths.append(entry.path);
            }
        }
        busy = platform::FileOpenForWriting(paths).has_value();
    }
    return busy ? fileInUse : QString();
}

QString StoreAppliedStamp(const QString& gamePath, std::int64_t& storedStamp,
                          std::int64_t listNewest, bool listVerified) {
    const DataRecord before{storedStamp, ReadDataRecord(gamePath).floor};
    const DataRecord after = RecordAfterRun(before, listNewest, listVerified);
    if (after == before) {
        return {};
    }
    if (const int error = WriteDataRecord(gamePath, after); error != 0) {
        return QStringLiteral("Cannot create %1: %2")
            .arg(DataFilePath(gamePath), QString::fromLocal8Bit(std::strerror(error)));
    }
    storedStamp = after.stamp;
    return {};
}

}  // namespace engine
