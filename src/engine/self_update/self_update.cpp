#include "engine/self_update/self_update.h"

#include "engine/list/entry_path.h"
#include "engine/net/single_transfer.h"
#include "engine/net/stream_transfer.h"
#include "engine/net/transfer_failure.h"
#include "engine/run/fetch_step.h"
#include "engine/self_update/self_replace.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/process.h"

#include <curl/curl.h>

#include <QDir>
#include <QFileInfo>

namespace engine {

namespace {

// A launcher that brelmar-update writes where none was must be startable.
constexpr unsigned NewLauncherMode = 0755;

// A file that cannot be opened is told to `observer` as a box (text: `shown`, caption: the
// error number).
bool HasDigest(const QString& path, const QString& shown, const Digest& listed,
               RunObserver& observer) {
    if (!platform::FileExists(path)) {
        return false;
    }
    Digest digest{};
    int openError = 0;
    if (!HashFile(path, digest, openError)) {
        observer.BoxToShow(shown, QString::number(openError), platform::DialogIcon::None);
        return false;
    }
    return digest == listed;
}

// Whether the list's path names the running executable itself.
bool IsRunningFile(const QString& path, const QString& running) {
    const QString canonical = QFileInfo(WithSlashes(path)).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(running).canonicalFilePath();
}

}  // namespace

std::string LauncherAddress(const QString& baseAddress, const QString& path, QStringList& tooLong) {
    const QString name = WithSlashes(path) + QStringLiteral(".bz2");
    const std::string bytes = ToUtf8(name, tooLong);
    // The handle argument of curl_easy_escape is not used for the conversion.
    char* escaped = curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size()));
    if (escaped == nullptr) {
        return {};  // out of memory: the transfer then fails on the empty address
    }
    std::string address = ToUtf8(baseAddress, tooLong) + escaped;
    curl_free(escaped);
    return address;
}

QString LauncherExecutable(const DownloadSettings& settings) {
    return settings.launcherPath.isEmpty() ? platform::RunningExecutablePath()
                                           : settings.launcherPath;
}

SelfUpdateResult UpdateLauncher(RunContext& run, const File& selfEntry) {
    const DownloadSettings& settings = run.settings;
    CURL*& handle = run.handle;
    if (handle == nullptr) {
        handle = curl_easy_init();  // the step on its own, outside a run
    }
    const bool asFile = settings.selfUpdateMode == SelfUpdateMode::AsFile;
    const QString running = LauncherExecutable(settings);
    const QString& path = selfEntry.path;
    const QString local = InFolder(settings.folder, path);
    if (HasDigest(asFile ? local : running, asFile ? path : running, selfEntry.hash, run.status)) {
        return SelfUpdateResult::Current;
    }
    const bool hadFile = platform::FileExists(local);

    run.SetStatus(DownloadingTag, GetText(settings.texts, Text::Downloading) + path);
    run.Apply();

    std::vector<File> entries{selfEntry, endMarker};

    // The launcher never writes over its own running file: the download goes to P + ".new"
    // when P is the running executable's name. brelmar-update writes P like any file.
    const QString runningName = QFileInfo(running).fileName();
    // Also a launcher listed in a folder (bin\launcher) that runs from there.
    const bool besideRunning = !asFile && (path == runningName || IsRunningFile(local, running));
    const QString written = besideRunning ? path + QStringLiteral(".new") : path;
    const auto fail = [&](const QString& text, const QString& caption) {
        // Only a file of our own name goes; a target the pipeline did not complete is untouched.
        if (besideRunning) {
            platform::RemoveFile(InFolder(settings.folder, written));
        }
        run.SetStatus(Text::CouldNotUpdate);
        run.ShowBox(text, caption, platform::DialogIcon::Error);
        run.Apply();
        return SelfUpdateResult::Failed;
    };
    // A launcher listed in a folder of its own (bin\launcher) can only be written once its
    // folder is there, as on a first run into an empty folder.
    if (!CreateEntryFolders(run, entries)) {
        return fail(path, QStringLiteral("Unable to download..."));
    }

    StreamPipeline& stream = run.pipeline;
    stream.SetLauncherFileName(besideRunning ? path : QString());
    stream.Start(entries, 0, selfEntry.size);
    // Retried and resumed like a large file; a reply that ended cleanly before the stream did
    // delivered no launcher either.
    SingleFileTransfer transfer(handle, stream, settings, run.RetryWaiter());
    QStringList tooLong;
    const std::string address = LauncherAddress(settings.baseAddress, path, tooLong);
    WarnTooLong(run.status, tooLong);
    const bool delivered = transfer.Run(0, address) == SingleFileTransfer::Outcome::Delivered;
    const QString failureText = transfer.FailureText(path);
    curl_easy_reset(handle);
    stream.Abandon();
    // The fetch step keeps the launcher's own name under the ".new" rule.
    stream.SetLauncherFileName(QFileInfo(LauncherExecutable(settings)).fileName());

    if (!delivered) {
        return fail(failureText, QStringLiteral("Unable to download..."));
    }

    if (asFile) {
        if (!hadFile) {
            platform::SetFileMode(local, NewLauncherMode);
        }
        return SelfUpdateResult::Current;
    }

    curl_easy_cleanup(handle);
    handle = nullptr;
    // The new launcher's run takes the folder's lock at once; this run writes nothing more.
    const auto letGo = [&run] { run.folderLock.Release(); };
    if (const std::optional<QString> problem = ReplaceLauncher(
            {written, path, running, QDir(settings.folder).absolutePath(), letGo})) {
        return fail(*problem, QStringLiteral("Error"));
    }
    if (settings.runEnd != nullptr) {
        settings.window->Synchronize([&settings] { settings.runEnd->LauncherReplaced(); });
    }
    return SelfUpdateResult::Replaced;
}

}  // namespace engine
