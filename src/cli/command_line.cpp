/*
 * Builds the help, version and usage-error texts and prints them. The text builders return plain
 * strings and touch no stream; the Print functions pass those strings to `Print` and turn the
 * outcome into an exit status. `HelpText` sends the synopsis, the option texts and ordinary
 * paragraphs through `WrapFrom`, which takes its words from `Words`. No state is kept between
 * calls.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <cstdio>

namespace cli {

namespace {

// Columns of UTF-8 text: every byte that does not continue a character.
int Columns(std::string_view text) {
    // A continuation byte has the form 10xxxxxx. The two bytes C3 A9 of "é" thus count as one
    // column, because A9 & C0 is 80.
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Words split at spaces outside brackets, so "[--dir DIR]" of a synopsis stays on one line.
std::vector<std::string_view> Words(std::string_view text) {
    // The words are views into `text`, which has to outlive them. A word is pushed only at depth
    // 0, so `text` has to close every bracket it opens.
    std::vector<std::string_view> words;
    int depth = 0;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // The extra pass at `text.size()` sees a space, which pushes the last word without a
        // second copy of that step after the loop.
        const char c = i < text.size() ? text[i] : ' ';
        if (c == '[') {
            ++depth;
        } else if (c == ']' && depth > 0) {
            --depth;
        }
        // A single line break separates words just as a space does, so a paragraph written over
        // several source lines is filled anew.
        if ((c == ' ' || c == '\n') && depth == 0) {
            if (start != std::string_view::npos) {
                words.push_back(text.substr(start, i - start));
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = i;
        }
    }
    return words;
}

std::vector<std::string_view> Paragraphs(std::string_view text) {
    std::vector<std::string_view> paragraphs;
    // Text that ends in "\n\n" gives no empty paragraph at its end, and empty text gives none at
    // all.
    while (!text.empty()) {
        const std::size_t end = text.find("\n\n");
        paragraphs.push_back(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 2);
    }
    return paragraphs;
}

// Wraps `text` as if its first line began at `startColumn`.
std::string WrapFrom(std::string_view text, int width, int indent, int startColumn) {
    std::string out;
    int column = startColumn;
    bool lineEmpty = true;
    for (const std::string_view word : Words(text)) {
        const int length = Columns(word);
        // The 1 is the space before the word. At width 80 and column 75, a word of 4 columns still
        // fits (75 + 1 + 4 = 80) and one of 5 moves down. An empty line takes its word whatever
        // the length, so an overlong word sticks out instead of leaving a blank line.
        if (!lineEmpty && column + 1 + length > width) {
            out += '\n';
            out.append(static_cast<std::size_t>(indent), ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += length;
        lineEmpty = false;
    }
    return out;
}

// `out` should end in a line break already: the one added before each paragraph then makes a blank
// line.
void AppendParagraphs(std::string& out, std::string_view text, int width) {
    for (const std::string_view paragraph : Paragraphs(text)) {
        out += '\n';
        if (paragraph.starts_with(' ')) {
            out += paragraph;  // laid out by hand: an example
        } else {
            out += WrapFrom(paragraph, width, 0, 0);
        }
        out += '\n';
    }
}

// Answers a view of the last spelling when a value follows it, else an empty view. In "-d, --dir
// DIR" the comma is at 2 and the last space at 9, which gives "--dir"; in "-h, --help" the last
// space belongs to the comma, so there is no value.
std::string_view OptionName(std::string_view names) {
    // "-h, --help" names two; the value follows the last one.
    const std::size_t space = names.rfind(' ');
    const std::size_t comma = names.rfind(", ");
    if (space == std::string_view::npos ||
        (comma != std::string_view::npos && space == comma + 1)) {
        return {};
    }
    return names.substr(comma == std::string_view::npos ? 0 : comma + 2,
                        space - (comma == std::string_view::npos ? 0 : comma + 2));
}

// The flush is part of the check because a buffered write may fail only when the buffer goes out,
// for example on a full disk.
bool Print(std::FILE* stream, const std::string& text) {
    return std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0;
}

}  // namespace

std::string Wrap(std::string_view text, int width, int indent) {
    return WrapFrom(text, width, indent, 0);
}

std::string HelpText(const Usage& usage, int width) {
    std::string out;
    const std::string program(usage.program);
    for (std::size_t i = 0; i < usage.synopsis.size(); ++i) {
        // Continuation lines start under the first word after the program's name.
        const std::string lead = (i == 0 ? "usage: " : "   or: ") + program + ' ';
        out += lead;
        // Both leads have seven columns before the program's name, so all synopsis lines align.
        // For a program named "demo" the text starts, and continues, at column 12.
        out += WrapFrom(usage.synopsis[i], width, Columns(lead), Columns(lead));
        out += '\n';
    }
    AppendParagraphs(out, usage.description, width);

    // The copy leaves the caller's table as it is, and lets the two standard options count towards
    // the column width below.
    std::vector<Option> options = usage.options;
    options.push_back({"-h, --help", "print this help and exit"});
    options.push_back({"--version", "print the program's name and version and exit"});
    constexpr int Indent = 2, Gap = 2, NameColumnLimit = 24;
    int nameWidth = 0;
    for (const Option& option : options) {
        const int length = Columns(option.names);
        // A longer name does not push the text column to the right for all rows; its own text
        // starts on the next line instead.
        if (length <= NameColumnLimit) {
            nameWidth = std::max(nameWidth, length);
        }
    }
    const int textColumn = Indent + nameWidth + Gap;
    out += "\noptions:\n";
    for (const Option& option : options) {
        std::string line(Indent, ' ');
        line += option.names;
        const int length = Indent + Columns(option.names);
        // With "-h, --help" (10 columns) as the widest counted name, `textColumn` is 2 + 10 + 2 =
        // 14. Only names above the limit fail to leave the gap.
        if (length + Gap > textColumn) {
            line += '\n';
            line.append(static_cast<std::size_t>(textColumn), ' ');
        } else {
            line.append(static_cast<std::size_t>(textColumn - length), ' ');
        }
        line += WrapFrom(option.text, width, textColumn, textColumn);
        out += line;
        out += '\n';
    }
    AppendParagraphs(out, usage.epilogue, width);
    return out;
}

std::string VersionText(std::string_view program) {
    return std::string(program) + ' ' + BRELMAR_VERSION + '\n';
}

std::string UsageErrorText(std::string_view program, std::string_view reason) {
    const std::string name(program);
    return name + ": " + std::string(reason) + "\nTry '" + name +
           " --help' for more information.\n";
}

bool TakesValue(const Usage& usage, std::string_view argument) {
    return std::any_of(usage.options.begin(), usage.options.end(), [&](const Option& option) {
        // `OptionName` answers an empty view for an option without a value, so an empty argument
        // would match it if it were not ruled out first.
        return !argument.empty() && OptionName(option.names) == argument;
    });
}

int PrintHelp(const Usage& usage) {
    return Print(stdout, HelpText(usage)) ? 0 : 1;
}

int PrintVersion(std::string_view program) {
    return Print(stdout, VersionText(program)) ? 0 : 1;
}

int PrintUsageError(std::string_view program, std::string_view reason) {
    // The result of the write is ignored: the exit status reports the usage error either way.
    Print(stderr, UsageErrorText(program, reason));
    return ExitUsage;
}

std::optional<int> AnswerStandardOption(const Usage& usage, std::string_view argument) {
    if (argument == "--help" || argument == "-h") {
        return PrintHelp(usage);
    }
    if (argument == "--version") {
        return PrintVersion(usage.program);
    }
    return std::nullopt;
}

}  // namespace cli
