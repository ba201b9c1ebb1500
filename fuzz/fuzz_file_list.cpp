// The update list reader on arbitrary bodies. A body may be refused (an error value); the
// reader shows no box; whatever is accepted must name files inside the launcher's folder only,
// and no two accepted entries may name one file on a case-insensitive file system.
#include "fuzz_folder.h"

#include "engine/list/file_list.h"
#include "platform/files.h"

#include <QDir>

#include <cstddef>
#include <cstdint>
#include <map>

namespace {

using engine::File;

// Where the path lands when the system resolves it against the client folder.
QString Resolved(const QString& path) {
    const QString client = fuzzing::ClientFolder::Get().path();
    return QDir::cleanPath(client + QLatin1Char('/') +
                           QString::fromStdString(platform::NativePath(path)));
}

void CheckInside(const File& entry) {
    const QString client = fuzzing::ClientFolder::Get().path();
    const QString resolved = Resolved(entry.path);
    FUZZ_CHECK(resolved == client || resolved.startsWith(client + QLatin1Char('/')),
               entry.path + QStringLiteral(" -> ") + resolved);
    FUZZ_CHECK(engine::IsContainedPath(entry.path), entry.path);
}

// The name a case-insensitive file system sees: one separator, no empty or "." segments, case
// folded.
QString FileKey(const QString& path) {
    QStringList kept;
    for (const QString& segment :
         QString::fromStdString(platform::NativePath(path)).split(QLatin1Char('/'))) {
        if (!segment.isEmpty() && segment != QLatin1String(".")) {
            kept << segment.toCaseFolded();
        }
    }
    return kept.join(QLatin1Char('/'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::Dialogs().clear();
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const engine::UpdateList list = engine::ReadFileList(body);
    FUZZ_CHECK(fuzzing::Dialogs().requests().empty(), QString());
    if (list.error) {
        return 0;
    }
    const engine::FileSet& entries = list.entries;
    const File& self = list.selfEntry;

    if (self != File{}) {
        CheckInside(self);
    }
    std::map<QString, QString> seen;  // file key -> the accepted path
    const File* previous = nullptr;
    for (const File& entry : entries) {
        CheckInside(entry);
        const QString key = FileKey(entry.path);
        const auto [at, fresh] = seen.emplace(key, entry.path);
        FUZZ_CHECK(fresh, at->second + QStringLiteral(" and ") + entry.path);
        // The set's order must be strict, or lookups in it go wrong.
        if (previous != nullptr) {
            FUZZ_CHECK(
                engine::FileNameLess(*previous, entry) && !engine::FileNameLess(entry, *previous),
                previous->path + QStringLiteral(" / ") + entry.path);
        }
        previous = &entry;
    }
    return 0;
}
