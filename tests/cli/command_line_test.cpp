// The layout of --help and the texts of --version and usage errors.

#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

namespace {

// Holds the shared command-line code to its texts, with one made-up program description, Sample,
// as the input. Help text is cut up by Lines and measured by Columns, then checked in two passes:
// the first learns where the option texts start, the second holds the overlong and wrapped rows to
// that column. Wrapping is also tried alone, on widths small enough to work out by hand. The
// remaining tests cover which options take a value and what a standard option prints and returns.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Counts UTF-8 characters, not bytes: a continuation byte has the form 10xxxxxx, so the mask
// leaves 0x80 and it adds nothing. "ção" is five bytes but three columns.
int Columns(const std::string& line) {
    int n = 0;
    for (const char c : line) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return n;
}

// The three options cover one layout each: a name that sets the column, a name too wide for it,
// and a text that wraps. The tests search for pieces of these strings, such as "short" and "a
// flag", so both must change together.
const cli::Usage Sample = {
    "sample-tool",
    {"[--first-option VALUE] [--second-option VALUE] [--third-option VALUE] SOURCE TARGET",
     "keygen FILE"},
    "A description long enough to need three lines at eighty columns, with words of every "
    "length, non-ASCII letters such as função and Región that count as one column each, and "
    "nothing else.\n\nA second paragraph.",
    {
        {"--first-option VALUE", "short"},
        {"--a-very-long-option-name VALUE",
         "its text starts on the next line, under the texts of the other options, and wraps"},
        {"--flag", "a flag whose text is long enough to wrap onto a second line of the table"},
    },
    "Example:\n\n  sample-tool --first-option one-value-that-stays-laid-out-as-it-was source "
    "target",
};

TEST(HelpText, EveryLineFitsAndTheTableLinesUp) {
    const std::vector<std::string> lines = Lines(cli::HelpText(Sample));
    ASSERT_GE(lines.size(), 10u);
    // The synopsis starts 7 + 11 + 1 = 19 columns in, after "usage: " and the program name. Its
    // first two groups end at column 65; the third would reach 88, so it opens the next line.
    EXPECT_EQ(lines[0].rfind("usage: sample-tool [--first-option VALUE]", 0), 0u) << lines[0];
    // A bracketed group is never split, and a synopsis goes on under its first word.
    EXPECT_EQ(lines[1].rfind("                   [", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "   or: sample-tool keygen FILE");
    std::size_t textColumn = 0;
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        // The example command is 82 columns wide and must keep its layout, so it alone is let off
        // the limit.
        if (line.find("one-value-that-stays") == std::string::npos) {
            EXPECT_LE(Columns(line), 80);
        }
        EXPECT_TRUE(line.empty() || line.back() != ' ');
        if (line.rfind("  --first-option VALUE", 0) == 0) {
            textColumn = line.find("short");
        }
    }
    // Every option text starts at one column; a name wider than the column stands alone.
    ASSERT_EQ(textColumn, std::string("  --first-option VALUE  ").size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == "  --a-very-long-option-name VALUE") {
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1].find_first_not_of(' '), textColumn);
        }
        if (lines[i].rfind("  --flag", 0) == 0) {
            EXPECT_EQ(lines[i].find("a flag"), textColumn);
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1].find_first_not_of(' '), textColumn) << "wrapped under it";
        }
    }
    const std::string text = cli::HelpText(Sample);
    EXPECT_NE(text.find("-h, --help"), std::string::npos);
    EXPECT_NE(text.find("--version"), std::string::npos);
    EXPECT_NE(text.find("\n  sample-tool --first-option one-value"), std::string::npos)
        << "a paragraph starting with a space keeps its layout";
}

TEST(HelpText, WrapCountsCharactersAndKeepsLongWords) {
    // Some widths fit exactly: "aaa bbb" fills all 7 columns, and so does "ção ção", though it has
    // 11 bytes. "[--b B]" is 7 wide for a line of 6, yet its inner space is no place to break.
    const struct {
        const char* name;
        const char* text;
        int width;
        const char* want;
    } rows[] = {
        {"fits", "a b c", 5, "a b c"},
        {"breaks at the last space that fits", "aaa bbb ccc", 7, "aaa bbb\nccc"},
        {"one column per letter", "ção ção", 7, "ção ção"},
        {"a word longer than the line", "x averyveryverylongword y", 8,
         "x\naveryveryverylongword\ny"},
        {"brackets hold together", "a [--b B] c", 6, "a\n[--b B]\nc"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cli::Wrap(row.text, row.width), row.want);
    }
    EXPECT_EQ(cli::Wrap("aaa bbb ccc", 7, 2), "aaa bbb\n  ccc");
}

TEST(CommandLine, VersionUsageErrorAndValuedOptions) {
    EXPECT_EQ(cli::VersionText("sample-tool"), "sample-tool " BRELMAR_VERSION "\n");
    EXPECT_EQ(cli::UsageErrorText("sample-tool", "unknown option --x"),
              "sample-tool: unknown option --x\nTry 'sample-tool --help' for more "
              "information.\n");
    // "--first" is only the beginning of a listed name and must not match it; "VALUE" is a
    // placeholder, not an option.
    const struct {
        const char* argument;
        bool takesValue;
    } rows[] = {{"--first-option", true},
                {"--a-very-long-option-name", true},
                {"--flag", false},
                {"--help", false},
                {"--first", false},
                {"VALUE", false},
                {"", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.argument);
        EXPECT_EQ(cli::TakesValue(Sample, row.argument), row.takesValue);
    }
}

TEST(CommandLine, StandardOptionsPrintTheirTextAndOthersAreLeftToTheProgram) {
    const struct {
        const char* argument;
        std::string printed;  // empty: not a standard option
    } rows[] = {{"--help", cli::HelpText(Sample)},
                {"-h", cli::HelpText(Sample)},
                {"--version", cli::VersionText("sample-tool")},
                {"--versions", ""},
                {"-help", ""},
                {"help", ""},
                {"--flag", ""},
                {"", ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.argument);
        // GoogleTest holds one capture of standard output at a time, so each round starts its own
        // and reads it back before the next.
        testing::internal::CaptureStdout();
        const std::optional<int> code = cli::AnswerStandardOption(Sample, row.argument);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.printed);
        if (row.printed.empty()) {
            EXPECT_EQ(code, std::nullopt);
        } else {
            EXPECT_EQ(code, std::optional<int>(0));
        }
    }
}

}  // namespace
