#pragma once
// The command-line conventions that every program of the project keeps:
//   --help     the usage, wrapped at 80 columns, on standard output; exit status 0
//   --version  "PROGRAM 2.1.0.3" on standard output; exit status 0
//   a usage error: "PROGRAM: REASON" and "Try 'PROGRAM --help' for more information." on
//              standard error; exit status 2 (`ExitUsage`)
// Plain C++ with no Qt, so a program can answer these before it starts Qt (the launcher needs
// no display for them). Any thread may call; nothing here throws but std::bad_alloc.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

constexpr int ExitUsage = 2;
constexpr int HelpWidth = 80;

// One row of the option table: "--dir DIR" and what it does. A value named in `names` after
// a space ("--dir DIR") makes the option take one.
struct Option {
    std::string_view names;
    std::string_view text;
};

// What --help prints, in this order. Paragraphs of `description` and `epilogue` are separated
// by "\n\n"; a paragraph that starts with a space keeps its line breaks (for examples).
struct Usage {
    std::string_view program;
    std::vector<std::string_view> synopsis;  // each printed as "usage: PROGRAM LINE"
    std::string_view description;
    std::vector<Option> options;  // --help and --version are added at the end
    std::string_view epilogue;
};

// The text --help prints; every line is at most `width` columns (a single word longer than
// that is never split).
std::string HelpText(const Usage& usage, int width = HelpWidth);
// "PROGRAM 2.1.0.3\n".
std::string VersionText(std::string_view program);
// The two lines of a usage error, ending in a line break.
std::string UsageErrorText(std::string_view program, std::string_view reason);

// Whether `argument` is an option of the table that takes a value ("--dir" for "--dir DIR").
bool TakesValue(const Usage& usage, std::string_view argument);

// Print to standard output (help, version) or standard error (usage error). Answer the exit
// status the program ends with.
int PrintHelp(const Usage& usage);
int PrintVersion(std::string_view program);
int PrintUsageError(std::string_view program, std::string_view reason);
// The options every program answers the same way: --help or -h prints the help and --version
// the version, and the exit status is answered; any other argument answers nothing.
std::optional<int> AnswerStandardOption(const Usage& usage, std::string_view argument);

// `text` broken into lines of at most `width` columns (counted in UTF-8 characters) at spaces;
// each line but the first starts with `indent` spaces. No final line break.
std::string Wrap(std::string_view text, int width, int indent = 0);

}  // namespace cli
