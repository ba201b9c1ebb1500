#pragma once
// The launcher self-update step, and the pieces of it that other steps and the tests use on
// their own.

#include "engine/list/file_entry.h"
#include "engine/run/download_settings.h"
#include "engine/run/run_context.h"

#include <QString>
#include <QStringList>

#include <string>

namespace engine {

// The address of the launcher's compressed file: `baseAddress` followed by the list's path with
// `\` turned into "/" and ".bz2" appended, escaped byte by byte (UTF-8) so that only letters,
// digits and "-._~" stay as they are; a "/" becomes "%2F". Any thread.
// A text that had to be cut goes to `tooLong` (ToUtf8).
std::string LauncherAddress(const QString& baseAddress, const QString& path, QStringList& tooLong);

// The executable the self-update compares with the list and replaces: settings.launcherPath,
// or this process's own when that is empty.
QString LauncherExecutable(const DownloadSettings& settings);

// What the self-update step did.
enum class SelfUpdateResult {
    Current,   // the running launcher matches the list's entry (or, with SelfUpdateMode::AsFile,
               // the file has been brought up to date): the run goes on
    Replaced,  // the new launcher is in place and started; the run ends silently, and the run's
               // handle has been released
    Failed,    // after its own box: the new launcher could not be fetched or put in place
};

// Brings the launcher up to date with `selfEntry` through the run's pipeline and handle (made
// when the run has none). Worker thread.
SelfUpdateResult UpdateLauncher(RunContext& run, const File& selfEntry);

}  // namespace engine
