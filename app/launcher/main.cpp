// brelmar-launcher: the launcher window over the update engine.

#include "cli/command_line.h"
#include "ui/launcher_main.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

const cli::Usage Help = {
    "brelmar-launcher",
    {"[--screenshot FILE] [-platform NAME]"},
    "The launcher window: brings the folder the program lies in (the game's client folder) up "
    "to date against the update server named in its settings block, then starts the game with "
    "the Start button. packsmith writes the settings, the artwork and the font into the program; "
    "copy it into the client folder before that.",
    {
        {"--screenshot FILE",
         "start as usual, wait for the first update run and the news page, write the live "
         "preview to FILE as a PNG image and end"},
        {"-platform NAME",
         "Qt's window system (xcb, wayland, offscreen); on a Wayland session the window runs on "
         "XWayland unless this or QT_QPA_PLATFORM chooses"},
    },
    "Exit status: 0 when the window was closed, 1 when the settings block, the artwork or the "
    "font is missing or damaged, 2 for a usage error.",
};

// Answers --help, --version and usage errors before anything of the window starts, so these
// need no display. Returns -1 when the window should start.
int CheckArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (const std::optional<int> code = cli::AnswerStandardOption(Help, argument)) {
            return *code;
        }
        // Qt's own spelling of its option takes one dash; "--platform" is accepted by Qt too.
        const bool valued = cli::TakesValue(Help, argument) || argument == "--platform";
        if (valued && i + 1 >= argc) {
            return cli::PrintUsageError(Help.program, std::string(argument) + " needs a value");
        }
        if (valued) {
            ++i;
        } else {
            return cli::PrintUsageError(
                Help.program,
                (argument.starts_with('-') ? "unknown option " : "unexpected argument ") +
                    std::string(argument));
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int code = CheckArguments(argc, argv); code >= 0) {
        return code;
    }
    const int code = ui::LauncherMain(argc, argv);
    // The windows and the run are gone here; the web engine's and the GL driver's own teardown
    // at exit is skipped, as it holds nothing of ours and can take long or leak at exit.
    std::fflush(nullptr);
    std::_Exit(code);
}
