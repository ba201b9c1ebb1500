// brelmar-publish: turns a game client folder into an update server folder.

#include "cli/command_line.h"
#include "publish/publish.h"
#include "publish/release_switch.h"
#include "publish/signing.h"

#include <QCoreApplication>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// Text only: main compares its own literals, so a new option has to be added both here and in the
// parsing loop.
const cli::Usage Help = {
    "brelmar-publish",
    {"[--critical GLOB]... [--once GLOB]... [--self PATH] [--sign-key KEYFILE [--expires DAYS]] "
     "[--publish-into-new] [--rehash] SOURCE_DIR OUTPUT_DIR",
     "keygen KEYFILE"},
    "Writes OUTPUT_DIR/files.xml, the bzip2 form of every file of SOURCE_DIR at its path + "
    ".bz2, and download.php. Publishing again keeps the time stamps of unchanged files, gives "
    "new and changed files a newer one and removes the compressed files of files gone from the "
    "source.\n\n"
    "keygen writes a new Ed25519 private key to KEYFILE (mode 0600, never over an existing file) "
    "and prints its public key, for: packsmith settings ... --list-key PUBLICKEY",
    {
        {"--critical GLOB", "files always checked by their digest, also in a quick check"},
        {"--once GLOB", "files fetched only when missing, never replaced"},
        {"--self PATH", "the launcher itself, relative to SOURCE_DIR"},
        {"--sign-key KEYFILE",
         "sign the list: files.xml.sig (Ed25519) beside it, and a sha256 attribute on every "
         "entry; launchers given the public key check both"},
        {"--expires DAYS", "with --sign-key: launchers refuse the list DAYS days from now"},
        {"--publish-into-new",
         "OUTPUT_DIR is a symbolic link to the live release: publish into a new release folder "
         "beside it (hard links of the live one, then published into) and switch the link to it "
         "in one step"},
        {"--rehash",
         "read every file again, also those whose size and modification time are those the "
         "previous publish recorded"},
    },
    "GLOB matches the whole path relative to SOURCE_DIR, ignoring letter case: * stays within a "
    "folder, ** crosses folders (**/ also matches none), ? is one character, [a-z] a set. "
    "Example:\n\n"
    "  brelmar-publish --critical 'bin/*.exe' --once '**/*.ini' client server\n\n"
    "Exit status: 0 when published, 1 when it failed (OUTPUT_DIR is left as it was), 2 for a "
    "usage error.",
};

// Hands back the exit status along with printing the reason, so main can return the call directly.
int UsageError(const QString& reason) {
    return cli::PrintUsageError(Help.program, reason.toStdString());
}

// The converted bytes are a temporary that lives until the end of the fputs statement, so the
// pointer must not be kept beyond it.
void Print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to exist before arguments() and applicationDirPath() are called below.
    QCoreApplication app(argc, argv);
    publish::Options options;
    bool intoNewRelease = false;
    QStringList positional;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // Only the first argument selects this mode, so a source folder named keygen has to be written
    // as ./keygen. With no arguments value(0) is an empty string, and control falls through to the
    // check for the two folders.
    if (arguments.value(0) == QLatin1String("keygen")) {
        // Never a key file named like an option.
        const QString& argument = arguments.value(1);
        if (const std::optional<int> code =
                cli::AnswerStandardOption(Help, argument.toStdString())) {
            return *code;
        } else if (argument.startsWith(QLatin1Char('-'))) {
            return UsageError(QStringLiteral("unknown option %1").arg(argument));
        }
        // A bare keygen gets here with an empty argument, which passes both tests above, and is
        // refused by this count.
        if (arguments.size() != 2) {
            return UsageError(QStringLiteral("keygen takes one KEYFILE"));
        }
        try {
            // Standard output carries nothing but the key line, so a script can capture it; errors
            // go to standard error.
            Print(stdout, publish::SigningKey::Generate(arguments[1]).PublicKeyText());
            return 0;
        } catch (const publish::PublishError& error) {
            Print(stderr, QStringLiteral("brelmar-publish: ") + error.message());
            return 1;
        }
    }
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Takes the argument after the current option and moves i onto it, so the loop continues
        // behind it. Whatever follows is taken as it is: in "--once --rehash" the glob is
        // "--rehash". A missing value ends the process here, because a lambda cannot return from
        // main.
        auto value = [&]() -> QString {
            if (i + 1 >= arguments.size()) {
                std::exit(UsageError(QStringLiteral("%1 needs a value").arg(argument)));
            }
            return arguments[++i];
        };
        if (const std::optional<int> code =
                cli::AnswerStandardOption(Help, argument.toStdString())) {
            return *code;
        } else if (argument == QLatin1String("--critical")) {
            options.criticalGlobs.push_back(value());
        } else if (argument == QLatin1String("--once")) {
            options.onceGlobs.push_back(value());
        } else if (argument == QLatin1String("--self")) {
            options.selfPath = value();
        } else if (argument == QLatin1String("--publish-into-new")) {
            intoNewRelease = true;
        } else if (argument == QLatin1String("--rehash")) {
            options.rehash = true;
        } else if (argument == QLatin1String("--sign-key")) {
            options.signKeyPath = value();
        } else if (argument == QLatin1String("--expires")) {
            bool ok = false;
            // toInt clears ok for text that is no whole number or does not fit an int, and the
            // range test refuses the rest: "30" passes, while "1.5", "0" and "-3" are usage
            // errors.
            options.expiresDays = value().toInt(&ok);
            if (!ok || options.expiresDays < 1) {
                return UsageError(
                    QStringLiteral("--expires takes a whole number of days, at least 1"));
            }
        } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            // A lone "-" is one character long and so counts as a folder name, not as an option.
            return UsageError(QStringLiteral("unknown option %1").arg(argument));
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.size() != 2) {
        // With too many folders the message names the first surplus one: for "a b c" that is c.
        return UsageError(positional.size() < 2
                              ? QStringLiteral("SOURCE_DIR and OUTPUT_DIR are needed")
                              : QStringLiteral("unexpected argument %1").arg(positional[2]));
    }
    options.sourceDir = positional[0];
    options.outputDir = positional[1];
    // Looked up before any publishing starts, so a missing script ends the run with the output
    // folder untouched.
    options.scriptPath = publish::FindDownloadScript(QCoreApplication::applicationDirPath());
    if (options.scriptPath.isEmpty()) {
        Print(stderr, QStringLiteral("brelmar-publish: download.php is not installed beside the "
                                     "program or in its share/brelmar folder"));
        return 1;
    }

    // Progress on a terminal only, at most a few times a second.
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    auto last = std::chrono::steady_clock::time_point{};
    // Captures the locals by reference, so it may be called only while main is running, as it is
    // during the publish calls below.
    options.progress = [&](const publish::Progress& p) {
        const auto now = std::chrono::steady_clock::now();
        // Reports less than 250 ms after the last printed one are dropped, except the one that
        // completes the files: calls at 0, 100 and 260 ms print the first and the third. The
        // exception makes sure the final count is shown and its line ended.
        if (!terminal ||
            (now - last < std::chrono::milliseconds(250) && p.filesDone < p.filesTotal)) {
            return;
        }
        last = now;
        // The carriage return redraws the same terminal line. Shifting by 20 bits rounds down to
        // whole MiB, so 5000000 bytes show as 4.
        std::fprintf(stderr, "\r%d/%d files, %lld/%lld MiB", p.filesDone, p.filesTotal,
                     static_cast<long long>(p.bytesDone >> 20),
                     static_cast<long long>(p.bytesTotal >> 20));
        if (p.filesDone == p.filesTotal) {
            std::fputc('\n', stderr);
        }
    };

    try {
        publish::ReleaseSummary release;
        // Both ways fill release.publish, so the reporting below is shared; the release names are
        // set only by the first, which is why they are printed under the same condition.
        if (intoNewRelease) {
            release = publish::PublishIntoNewRelease(options);
        } else {
            release.publish = publish::Publish(options);
        }
        const publish::Summary& summary = release.publish;
        // A pattern without a match is only a warning and leaves the exit status at 0.
        for (const QString& glob : summary.unusedGlobs) {
            Print(stderr, QStringLiteral("brelmar-publish: warning: %1 matches no file").arg(glob));
        }
        QString line =
            QStringLiteral("%1/files.xml: %2 files, %3 written, %4 unchanged, %5 removed")
                .arg(options.outputDir)
                .arg(summary.files)
                .arg(summary.written)
                .arg(summary.unchanged)
                .arg(summary.removed);
        // The stamp is shown in hexadecimal, so 255 reads ff, and is left out when no file was
        // written.
        if (summary.written > 0) {
            line += QStringLiteral("; new time stamp ") + QString::number(summary.stamp, 16);
        }
        Print(stdout, line);
        if (intoNewRelease) {
            // One arg call fills all three places in a single pass, so a "%2" inside a folder name
            // stays plain text. Without a previous release the last part is empty.
            Print(stdout, QStringLiteral("%1 now names %2%3")
                              .arg(options.outputDir, release.release,
                                   release.previous.isEmpty()
                                       ? QString()
                                       : QStringLiteral("; the previous release %1 is kept")
                                             .arg(release.previous)));
        }
        // An empty public key drops the whole line, an empty expiry only its tail.
        if (!summary.publicKey.isEmpty()) {
            Print(stdout, QStringLiteral("%1/%2: signed by %3%4")
                              .arg(options.outputDir, publish::SignatureName, summary.publicKey,
                                   summary.expires.isEmpty()
                                       ? QString()
                                       : QStringLiteral(", expires ") + summary.expires));
        }
        return 0;
    } catch (const publish::PublishError& error) {
        // The progress line may still be open, without a newline, so the error message is moved to
        // a line of its own.
        if (terminal) {
            std::fputc('\n', stderr);
        }
        Print(stderr, QStringLiteral("brelmar-publish: ") + error.message());
        return 1;
    }
}
