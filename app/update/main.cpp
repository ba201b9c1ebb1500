// brelmar-update: one update run of the launcher's engine, on a terminal.
//   brelmar-update [--full-check] [--base-address URL] [--game-path PATH] [--dir DIR]
//                  [--lang ID] [--stall-seconds N] [--retry-delays MS,MS,...] [--list-key KEY]
// Address and game path not given come from the program's own settings block, and so does the
// update list's public key when --list-key is not given.
// Exit status: 0 when the folder is up to date, 1 for a wrong configuration, 2 for a failed run
// (a failed fetch step included).

#include "config/settings.h"
#include "engine/DownloaderThread.h"
#include "engine/data_file.h"
#include "engine/list_signature.h"
#include "platform/dialogs.h"
#include "platform/process.h"
#include "terminal_window.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr int ExitUpToDate = 0, ExitConfiguration = 1, ExitFailed = 2;

int Usage(const char* problem) {
    std::fprintf(
        stderr,
        "brelmar-update: %s\n"
        "usage: brelmar-update [--full-check] [--base-address URL] [--game-path PATH] "
        "[--dir DIR] [--lang 0|100|200] [--stall-seconds N] [--retry-delays MS,MS,...] "
        "[--list-key KEY]\n"
        "Address and game path default to the program's settings block; a transfer that "
        "carries nothing for N seconds (default 60) fails; a transfer that fails for a network "
        "reason is tried again after each delay in milliseconds (default 1000,2000,4000; "
        "\"none\": never). With a list key (ed25519:...) only a list signed by it is read.\n",
        problem);
    return ExitConfiguration;
}

// "1000,2000,4000" or "none".
std::optional<engine::RetryDelays> ParseRetryDelays(const QString& text) {
    engine::RetryDelays delays;
    if (text == QLatin1String("none")) {
        return delays;
    }
    for (const QString& part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const qlonglong ms = part.trimmed().toLongLong(&ok);
        if (!ok || ms < 0 || ms > 3600000) {
            return std::nullopt;
        }
        delays.emplace_back(ms);
    }
    return delays;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    engine::DownloadSettings settings;
    QString folder;
    int langId = engine::LanguageEnglish;
    bool haveBase = false, haveGame = false, haveKey = false;
    const QStringList arguments = app.arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == QLatin1String("--full-check")) {
            settings.fullCheck = true;
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            Usage("one update run of the launcher's folder");
            return 0;
        } else if (!hasValue) {
            return Usage(argument.startsWith(QLatin1String("--")) ? "an option lacks its value"
                                                                  : "unknown argument");
        } else if (argument == QLatin1String("--base-address")) {
            settings.baseAddress = arguments[++i];
            haveBase = true;
        } else if (argument == QLatin1String("--game-path")) {
            settings.gamePath = arguments[++i];
            haveGame = true;
        } else if (argument == QLatin1String("--dir")) {
            folder = arguments[++i];
        } else if (argument == QLatin1String("--lang")) {
            bool ok = false;
            langId = arguments[++i].toInt(&ok);
            if (!ok || (langId != engine::LanguageEnglish && langId != engine::LanguagePortuguese &&
                        langId != engine::LanguageSpanish)) {
                return Usage("--lang takes 0 (English), 100 (Portuguese) or 200 (Spanish)");
            }
        } else if (argument == QLatin1String("--list-key")) {
            settings.listKey = arguments[++i];
            if (!engine::ParseListKey(settings.listKey)) {
                return Usage("--list-key takes a public key as brelmar-publish keygen prints it");
            }
            haveKey = true;
        } else if (argument == QLatin1String("--stall-seconds")) {
            bool ok = false;
            const int seconds = arguments[++i].toInt(&ok);
            if (!ok || seconds < 1) {
                return Usage("--stall-seconds takes a whole number of seconds, at least 1");
            }
            settings.lowSpeedSeconds = seconds;
        } else if (argument == QLatin1String("--retry-delays")) {
            const auto delays = ParseRetryDelays(arguments[++i]);
            if (!delays) {
                return Usage(
                    "--retry-delays takes whole milliseconds separated by commas, or none");
            }
            settings.retryDelays = *delays;
        } else {
            return Usage("unknown argument");
        }
    }
    // The settings block's list key holds unless a key is given: a launcher copy that was
    // given a key never reads lists unsigned.
    if (!haveKey) {
        if (const auto own = config::ReadOwnSettings()) {
            settings.listKey = own->listKey;
        }
    }
    if (!haveBase || !haveGame) {
        const auto own = config::ReadOwnSettings();
        if (!own) {
            return Usage("--base-address and --game-path are needed");
        }
        if (!haveBase) {
            settings.baseAddress = own->baseAddress;
        }
        if (!haveGame) {
            settings.gamePath = own->gamePath;
        }
    }
    if (!folder.isEmpty()) {
        if (const int error = platform::SetCurrentFolder(folder); error != 0) {
            std::fprintf(stderr, "brelmar-update: cannot use the folder %s: %s\n",
                         folder.toUtf8().constData(), std::strerror(error));
            return ExitConfiguration;
        }
    }

    platform::StderrDialogService boxes;
    platform::ScopedDialogService boxScope(boxes);
    update_cli::TerminalWindow window(platform::StandardOutputIsTerminal());
    engine::TextList texts(engine::LanguageTexts(langId));
    engine::WireControls(settings, window);
    settings.texts = &texts;
    settings.mainWindow = &window;
    settings.observer = &window;
    // Not the launcher: the list's launcher entry is a file of the folder like any other.
    settings.selfUpdateMode = engine::SelfUpdateMode::AsFile;

    engine::Taskbar* taskbar = nullptr;
    std::int64_t storedStamp = engine::ReadDataFile(settings.gamePath);
    engine::TDownloaderThread worker(true, settings, &taskbar, &storedStamp);
    worker.SetFetchFailedExitCode(ExitFailed);
    worker.Start();
    window.queue.Run([&] { return worker.Finished(); });
    worker.WaitFor();
    return engine::IsCurrent(worker.Outcome()) ? ExitUpToDate : ExitFailed;
}
