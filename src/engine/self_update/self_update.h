#pragma once
// Pieces of the launcher self-update (UpdateWorker::UpdateLauncher) that other steps and
// the tests use on their own.

#include "engine/run/download_settings.h"

#include <QString>

#include <string>

namespace engine {

// The address of the launcher's compressed file: `baseAddress` followed by the list's path with
// `\` turned into "/" and ".bz2" appended, escaped byte by byte (UTF-8) so that only letters,
// digits and "-._~" stay as they are; a "/" becomes "%2F". Any thread.
std::string LauncherAddress(const QString& baseAddress, const QString& path);

// The executable the self-update compares with the list and replaces: settings.launcherPath,
// or this process's own when that is empty.
QString LauncherExecutable(const DownloadSettings& settings);

}  // namespace engine
