/*
 * Estimates whether a fetch fits on the disk. CheckFreeSpace gathers the present sizes of the
 * targets, SpaceNeeded turns them into a peak need, and FreeSpaceShortfall compares that with the
 * free bytes and words the box.
 */
#include "engine/run/free_space.h"

#include "engine/list/entry_path.h"
#include "engine/report/pending_report.h"
#include "platform/files.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>

namespace engine {

std::int64_t SpaceNeeded(const std::vector<File>& files, const OldSize& oldSize) {
    std::int64_t growth = 0;   // what the files left in place add, summed
    std::int64_t largest = 0;  // the temporary file that stands beside its old target
    for (const File& entry : files) {
        if (entry.path.isEmpty() || entry.unpackedSize < 0) {
            continue;
        }
        const std::int64_t old = oldSize(entry.path).value_or(0);
        // Growing from 100 to 150 bytes adds 50 here and 100 to `largest`: together the 150 of the
        // temporary file beside its old target. Shrinking from 100 to 60 adds nothing here, yet
        // the 60 must still fit for a while.
        growth += std::max<std::int64_t>(entry.unpackedSize - old, 0);
        largest = std::max(largest, std::min(entry.unpackedSize, old));
    }
    return growth + largest;
}

std::optional<QString> FreeSpaceShortfall(std::int64_t needed, std::int64_t free,
                                          const TextList* texts) {
    if (needed <= free) {
        return std::nullopt;
    }
    // Rounding apart keeps the two figures from looking equal: a need of 1,500,001 shows as 2, and
    // 1,499,999 free as 1.
    constexpr std::int64_t Mega = 1000000;
    return GetText(texts, FreeSpaceText)
        .arg((needed + Mega - 1) / Mega)
        .arg(std::max<std::int64_t>(free, 0) / Mega);
}

std::optional<QString> CheckFreeSpace(const std::vector<File>& files, const QString& folder,
                                      const TextList* texts) {
    const std::optional<std::int64_t> free = platform::FreeSpace(folder);
    // An unknown amount of free space does not hold up the fetch.
    if (!free) {
        return std::nullopt;
    }
    // Each folder is read once for the sizes of its files that count: a file not there (all of
    // them, in a fresh folder) costs no look of its own.
    const auto split = [&folder](const QString& path) {
        const QString local = WithSlashes(InFolder(folder, path));
        const qsizetype slash = local.lastIndexOf(QLatin1Char('/'));
        // A file directly under the root keeps "/" as its folder; without the minimum of 1 it
        // would become the empty string, which stands for a path without a slash.
        return std::pair(slash < 0 ? QString() : local.left(std::max<qsizetype>(slash, 1)),
                         local.mid(slash + 1));
    };
    QHash<QString, QSet<QString>> namesIn;
    for (const File& entry : files) {
        // The same filter as in SpaceNeeded, so every path it asks `oldSize` about has been looked
        // up here.
        if (!entry.path.isEmpty() && entry.unpackedSize >= 0) {
            const auto [in, name] = split(entry.path);
            namesIn[in].insert(name);
        }
    }
    QHash<QString, QHash<QString, std::int64_t>> sizesIn;
    for (auto it = namesIn.cbegin(); it != namesIn.cend(); ++it) {
        sizesIn.insert(it.key(), platform::FileSizesIn(it.key(), it.value()));
    }
    const auto oldSize = [&](const QString& path) -> std::optional<std::int64_t> {
        const auto [in, name] = split(path);
        const auto sizes = sizesIn.constFind(in);
        if (sizes == sizesIn.cend()) {
            return std::nullopt;
        }
        const auto found = sizes->constFind(name);
        if (found == sizes->cend()) {
            return std::nullopt;
        }
        return *found;
    };
    return FreeSpaceShortfall(SpaceNeeded(files, oldSize), *free, texts);
}

}  // namespace engine
