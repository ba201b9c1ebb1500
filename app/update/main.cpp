// brelmar-update: one update run of the launcher's engine, on a terminal.
//   brelmar-update [--full-check] [--base-address URL] [--game-path PATH] [--dir DIR]
//                  [--lang ID] [--stall-seconds N] [--retry-delays MS,MS,...] [--list-key KEY]
//                  [--list-limit BYTES] [--min-rate BYTES] [--rate-seconds N] [--connections N]
//                  [--limit-rate RATE]
// Address and game path not given come from the program's own settings block, and so does the
// update list's public key when --list-key is not given. The player's preferences file and
// BRELMAR_LIMIT_RATE (config/preferences.h) give --limit-rate and --connections not given.
// Exit status: 0 when the folder is up to date, 1 for a wrong configuration, 2 for a usage error
// or a failed run (a failed fetch step included).

#include "cli/command_line.h"
#include "config/preferences.h"
#include "config/settings.h"
#include "engine/list/data_file.h"
#include "engine/list/entry_path.h"
#include "engine/list/list_signature.h"
#include "engine/run/update_worker.h"
#include "platform/dialogs.h"
#include "platform/process.h"
#include "terminal_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

namespace {

constexpr int ExitUpToDate = 0, ExitConfiguration = 1, ExitFailed = 2;

// The option table also serves the parser: main asks TakesValue about it to tell an option that
// lacks its value from an unknown one. An option added to main's chain needs its entry here as
// well.
const cli::Usage Help = {
    "brelmar-update",
    {"[OPTION]..."},
    "One update run of the launcher's engine, on a terminal: downloads the update list, checks "
    "the files of the launcher's folder against it and downloads what is missing or changed. "
    "The address, the game path and the list key not given come from the program's own "
    "settings block (packsmith settings writes it).",
    {
        {"--full-check", "check every file by its digest, not by the stored time stamp"},
        {"--base-address URL", "the update server's folder, ending with \"/\""},
        {"--game-path PATH", "the game program, relative to the launcher's folder"},
        {"--dir DIR", "the launcher's folder (default: the current folder)"},
        {"--lang ID", "language of the texts: 0 English (default), 100 Portuguese, 200 Spanish"},
        {"--stall-seconds N",
         "a transfer that carries less than 1 byte/s for N seconds fails (default 60)"},
        {"--retry-delays MS,MS,...",
         "wait these milliseconds before each new try of a transfer that failed for a network "
         "reason (default 1000,2000,4000; \"none\": never try again)"},
        {"--list-key KEY",
         "read only a list signed by this public key (ed25519:..., as brelmar-publish keygen "
         "prints it)"},
        {"--list-limit BYTES", "a list longer than this fails (default 268435456)"},
        {"--min-rate BYTES",
         "a transfer that carries fewer bytes a second than this on average over any "
         "--rate-seconds fails (default 1024; 0: no such rule)"},
        {"--rate-seconds N", "the span of the average-rate rule (default 60)"},
        {"--connections N",
         "keep up to N transfers in flight: large files a request each, and beside them up to 3 "
         "bulk requests (default 4, at most 16; 1: one after another)"},
        {"--limit-rate RATE",
         "receive at most RATE bytes a second over all transfers together; K, M, G: 1024, "
         "1024^2, 1024^3 bytes (500K, 2M; default 0: no limit)"},
    },
    "Exit status: 0 when the folder is up to date, 1 for a wrong configuration, 2 for a usage "
    "error or a failed run.",
};

// A usage error: its reason and the hint on stderr.
int Usage(const QString& problem) {
    return cli::PrintUsageError(Help.program, problem.toStdString());
}

// "1000,2000,4000" or "none".
std::optional<engine::RetryDelays> ParseRetryDelays(const QString& text) {
    engine::RetryDelays delays;
    // An empty list, meaning no new try, is a valid answer and differs from nullopt, which means
    // that the text was refused.
    if (text == QLatin1String("none")) {
        return delays;
    }
    for (const QString& part : text.split(QLatin1Char(','))) {
        bool ok = false;
        // Blanks around a number are allowed: "500, 1000" gives 500 and 1000. An empty part is no
        // number, so "1000," and "1000,,2000" are refused as a whole, and so is a wait above
        // 3600000 ms, one hour.
        const qlonglong ms = part.trimmed().toLongLong(&ok);
        if (!ok || ms < 0 || ms > 3600000) {
            return std::nullopt;
        }
        delays.emplace_back(ms);
    }
    return delays;
}

// Stores `text` into `field` when it is a whole number, at least `least`, that the field holds;
// answers whether it was one.
template <typename T>
bool TakeWholeNumber(const QString& text, std::type_identity_t<T> least, T& field) {
    // type_identity_t keeps least out of the deduction of T, so T is the field's own type and a
    // plain 0 or 1 can be passed. The text is read as 64 bits and compared with T's range before
    // the cast, so a number that is too large is refused, not wrapped: 3000000000 fails for a
    // 32-bit int. On false the field is unchanged.
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    if (!ok || number < least || number > std::numeric_limits<T>::max()) {
        return false;
    }
    field = static_cast<T>(number);
    return true;
}

QString UnknownArgument(const QString& argument) {
    return (argument.startsWith(QLatin1Char('-')) ? QStringLiteral("unknown option ")
                                                  : QStringLiteral("unexpected argument ")) +
           argument;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    engine::DownloadSettings settings;
    QString folder;
    int langId = engine::LanguageEnglish;
    // A field's value alone cannot tell whether an option set it. These flags can, and they decide
    // below what the preferences and the settings block may fill in.
    bool haveBase = false, haveGame = false, haveKey = false;
    bool haveConnections = false, haveLimit = false;
    const QStringList arguments = app.arguments().mid(1);
    // Counted by index because an option with a value moves i on to that value. hasValue is taken
    // beforehand, so arguments[++i] in the later branches stays within the list.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        // Tested before the check for a following argument, since this option takes no value and
        // may stand last.
        if (argument == QLatin1String("--full-check")) {
            settings.fullCheck = true;
        } else if (const std::optional<int> code =
                       cli::AnswerStandardOption(Help, argument.toStdString())) {
            return *code;
        } else if (!hasValue) {
            // Only the last argument gets here: a known option without its value, or something
            // unknown. A final --dir gives "--dir needs a value", a final foo gives "unexpected
            // argument foo". The branches after this one can count on a following argument.
            return Usage(cli::TakesValue(Help, argument.toStdString())
                             ? argument + QStringLiteral(" needs a value")
                             : UnknownArgument(argument));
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
            // toInt answers 0 for text that is no number, and 0 is English, so without the ok test
            // "--lang pt" would pass as English.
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
        } else if (argument == QLatin1String("--list-limit")) {
            if (!TakeWholeNumber(arguments[++i], 1, settings.listSizeLimit)) {
                return Usage("--list-limit takes a whole number of bytes, at least 1");
            }
        } else if (argument == QLatin1String("--min-rate")) {
            if (!TakeWholeNumber(arguments[++i], 0, settings.minAverageBytesPerSecond)) {
                return Usage("--min-rate takes a whole number of bytes a second, 0 or more");
            }
        } else if (argument == QLatin1String("--rate-seconds")) {
            if (!TakeWholeNumber(arguments[++i], 1, settings.averageRateSeconds)) {
                return Usage("--rate-seconds takes a whole number of seconds, at least 1");
            }
        } else if (argument == QLatin1String("--connections")) {
            const std::optional<int> connections = config::ParseConnections(arguments[++i]);
            if (!connections) {
                return Usage(QStringLiteral("--connections takes ") +
                             QLatin1String(config::ConnectionsSyntax));
            }
            settings.connections = *connections;
            haveConnections = true;
        } else if (argument == QLatin1String("--limit-rate")) {
            const std::optional<std::int64_t> rate = config::ParseByteRate(arguments[++i]);
            if (!rate) {
                // i has already moved on to the value, so arguments[i] quotes what was typed, not
                // the option's name.
                return Usage(QStringLiteral("--limit-rate takes ") +
                             QLatin1String(config::ByteRateSyntax) + QStringLiteral(", not \"") +
                             arguments[i] + QStringLiteral("\""));
            }
            settings.limitBytesPerSecond = *rate;
            haveLimit = true;
        } else if (argument == QLatin1String("--retry-delays")) {
            const auto delays = ParseRetryDelays(arguments[++i]);
            if (!delays) {
                return Usage(
                    "--retry-delays takes whole milliseconds separated by commas, or none");
            }
            settings.retryDelays = *delays;
        } else {
            return Usage(UnknownArgument(argument));
        }
    }
    // The player's preferences hold where no option is given; a bad line is named and skipped.
    const config::PreferencesRead preferences = config::ReadPreferences();
    config::PrintProblems(preferences);
    if (!haveConnections && preferences.preferences.connections) {
        settings.connections = *preferences.preferences.connections;
    }
    if (!haveLimit && preferences.preferences.limitRate) {
        settings.limitBytesPerSecond = *preferences.preferences.limitRate;
    }
    // The settings block's list key holds unless a key is given: a launcher copy that was
    // given a key never reads lists unsigned.
    if (!haveKey) {
        // A block that cannot be read is no error here, as a run with both the address and the
        // game path given can do without one; the key then stays as it was.
        if (const auto own = config::ReadOwnSettings()) {
            settings.listKey = own->listKey;
        }
    }
    // Each of the two is filled on its own, so a given one holds: with only --base-address given,
    // the game path comes from the block and the block's address is ignored.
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
        // FolderUsable answers 0 or an errno number, which strerror turns into words. Without
        // --dir this step is passed over and settings.folder keeps the value it started with.
        if (const int error = platform::FolderUsable(folder); error != 0) {
            std::fprintf(stderr, "brelmar-update: cannot use the folder %s: %s\n",
                         folder.toUtf8().constData(), std::strerror(error));
            return ExitConfiguration;
        }
        settings.folder = QDir(folder).absolutePath();
    }

    // The order of these locals matters. The boxes refer to the window, the scope to the boxes,
    // and the settings point to the window and the texts. Locals are destroyed in reverse order,
    // so the worker, declared last, goes before everything it uses.
    update_cli::TerminalWindow window(platform::StandardOutputIsTerminal());
    update_cli::TerminalBoxes boxes(window);
    // In place before CheckRunSettings, so that its error box goes through TerminalBoxes, which
    // lets the window's queued output finish before it shows the message.
    platform::ScopedDialogService boxScope(boxes);
    engine::TextList texts(engine::TerminalTexts(langId));
    // No controls: the window draws the run's events itself, on the thread its queue serves.
    settings.window = &window.queue;
    settings.texts = &texts;
    // The window is both the observer and the owner of the queue: the run reports to its methods,
    // which put their changes to the line into window.queue, so the line is changed and drawn only
    // from there.
    settings.observer = &window;
    // Not the launcher: the list's launcher entry is a file of the folder like any other.
    settings.selfUpdateMode = engine::SelfUpdateMode::AsFile;

    // Checked only now, when options, preferences and the settings block have all been put in. A
    // problem here ends with 1, unlike a usage error.
    if (const std::optional<engine::SettingsError> problem = engine::CheckRunSettings(settings)) {
        platform::ShowBox(problem->text, QStringLiteral("Error"), platform::DialogIcon::Error);
        return ExitConfiguration;
    }
    // There is no taskbar to drive from a terminal, so the worker gets the address of a null
    // pointer.
    engine::Taskbar* taskbar = nullptr;
    // The path is built from the folder and the game path, so both must have their final values by
    // now. The variable has to outlive the worker, which gets its address.
    std::int64_t storedStamp =
        engine::ReadDataFile(engine::InFolder(settings.folder, settings.gamePath));
    engine::UpdateWorker worker(settings, &taskbar, &storedStamp);
    worker.Start();
    worker.WaitForEnd();
    // Read after WaitForEnd, when the run is over and its outcome final. An outcome that IsCurrent
    // does not accept becomes 2, so a script cannot take it for an up-to-date folder.
    return engine::IsCurrent(worker.outcome()) ? ExitUpToDate : ExitFailed;
}
