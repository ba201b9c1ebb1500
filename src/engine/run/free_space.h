#pragma once
// The free-space check before a fetch. Lists that give each entry's decompressed size
// ("unpacked-size") let the launcher see before the first byte that the folder cannot take the
// update, instead of filling the disk and failing inside a file. Entries without the size count
// nothing. Worker thread.

#include "engine/list/file_entry.h"
#include "engine/report/texts.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace engine {

// The most the fetch of `files` adds to its file system at any moment, in bytes: every new
// file replaces its old one (counted by `oldSize`, which answers the size of the target now,
// nothing when there is none), and one temporary file stands beside its target until the
// rename.
using OldSize = std::function<std::optional<std::int64_t>(const QString& path)>;
std::int64_t SpaceNeeded(const std::vector<File>& files, const OldSize& oldSize);

// The box text of text 21 ("needs N MB, M MB free") when `free` bytes cannot hold `needed`;
// nothing when they can. Megabytes of 1,000,000 bytes, the need rounded up, the free space
// down.
std::optional<QString> FreeSpaceShortfall(std::int64_t needed, std::int64_t free,
                                          const TextList* texts);

}  // namespace engine

namespace engine {

// Before a fetch into the client folder `folder` (empty: the current folder): the box text
// (FreeSpaceShortfall; the caller shows it with caption "Unable to download...") when its file
// system cannot take `files`. Nothing when it can, or when the system cannot tell.
std::optional<QString> CheckFreeSpace(const std::vector<File>& files, const QString& folder,
                                      const TextList* texts);

}  // namespace engine
