#include "publish/glob.h"

#include <QString>

#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(PublishGlobTest, MatchesWholePathsAcrossSeparatorsAndCase) {
    struct Row {
        std::string pattern;
        std::string path;
        bool matches;
    };
    const std::string as(64, 'a');
    std::string folders;  // "a/a/.../a/" of 32 folders
    for (int i = 0; i < 32; ++i) {
        folders += "a/";
    }
    const std::vector<Row> rows = {
        {"*.dll", "a.dll", true},
        {"*.dll", "bin\\a.dll", false},
        {"bin/*.dll", "bin\\A.DLL", true},
        {"bin\\*.dll", "bin\\a.dll", true},
        {"**/*.dll", "a.dll", true},
        {"**/*.dll", "x\\y\\a.dll", true},
        {"Data/**", "Data\\Maps\\m.bin", true},
        {"Data/**", "Database.bin", false},
        {"a**/b", "ab", true},
        {"a**/b", "a/x/b", true},
        {"a**/b", "axb", false},
        {"**/", "", true},
        {"**/", "x", false},
        {"**x", "a/b/x", true},
        {"a?c", "abc", true},
        {"a?c", "a\\c", false},
        {"[abc].txt", "b.txt", true},
        {"[!abc].txt", "b.txt", false},
        {"[a-c]x", "Cx", true},
        {"[/]", "/", false},
        {"[]]", "]", true},
        {"[oops", "[oops", true},
        {"", "", true},
        {"*", "", true},
        // Many stars over a long name that fails only at its end: each star could take any
        // share of the name, which a matcher that tries every split cannot finish.
        {"*a*a*a*a*a*a*a*a*a*b", as, false},
        {"*a*a*a*a*a*a*a*a*a*b", as + "b", true},
        {"**a**a**a**a**a**a**a**a**a**b", folders + as, false},
        {"**a**a**a**a**a**a**a**a**a**b", folders + "b", true},
        {"**a**a**a**a**a**a**a**a**a**b", folders + "ab", true},
        {"**/**/**/**/**/**/**/**/**/**/b", folders + "c", false},
        {"**/**/**/**/**/**/**/**/**/**/b", folders + "b", true},
        {"*?*?*?*?*?*?*?*?*?*?*/x", as + "/y", false},
        {"[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*!", as, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern + " ~ " + row.path);
        EXPECT_EQ(publish::MatchesGlob(QString::fromStdString(row.pattern),
                                       QString::fromStdString(row.path)),
                  row.matches);
    }
}

// The documented meaning of a pattern as a regular expression over the normalized path: `**/`
// is no folder or anything up to a separator, `**` anything, `*` and `?` stay within a folder,
// a set never takes a separator.
std::regex AsRegex(const std::string& pattern) {
    std::string expression;
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (pattern.compare(i, 3, "**/") == 0) {
            expression += "(?:.*/)?";
            i += 3;
        } else if (pattern.compare(i, 2, "**") == 0) {
            expression += ".*";
            i += 2;
        } else if (pattern[i] == '*') {
            expression += "[^/]*";
            ++i;
        } else if (pattern[i] == '?') {
            expression += "[^/]";
            ++i;
        } else if (pattern.compare(i, 4, "[ab]") == 0) {
            expression += "[ab]";
            i += 4;
        } else if (pattern.compare(i, 4, "[!a]") == 0) {
            expression += "[^a/]";
            i += 4;
        } else {
            expression += static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[i])));
            ++i;
        }
    }
    return std::regex(expression);
}

// Every pattern of up to four pieces against every path of up to four characters: the
// matcher agrees with the regular expression everywhere, stars next to stars and separators
// included.
TEST(PublishGlobTest, AgreesWithTheRegularExpressionOfEveryShortPattern) {
    const std::vector<std::string> pieces = {"a", "B", "/", "*", "?", "[ab]", "[!a]"};
    std::vector<std::string> paths = {""};
    for (std::size_t begin = 0, length = 0; length < 4; ++length) {
        const std::size_t end = paths.size();
        for (std::size_t k = begin; k < end; ++k) {
            for (const char c : std::string("ab/")) {
                paths.push_back(paths[k] + c);
            }
        }
        begin = end;
    }
    std::vector<std::string> patterns = {""};
    for (std::size_t begin = 0, length = 0; length < 4; ++length) {
        const std::size_t end = patterns.size();
        for (std::size_t k = begin; k < end; ++k) {
            for (const std::string& piece : pieces) {
                patterns.push_back(patterns[k] + piece);
            }
        }
        begin = end;
    }
    int disagreements = 0;
    for (const std::string& pattern : patterns) {
        const std::regex expected = AsRegex(pattern);
        const QString glob = QString::fromStdString(pattern);
        for (const std::string& path : paths) {
            const bool matches = publish::MatchesGlob(glob, QString::fromStdString(path));
            if (matches != std::regex_match(path, expected) && ++disagreements <= 20) {
                ADD_FAILURE() << pattern << " ~ " << path << ": " << matches;
            }
        }
    }
    EXPECT_EQ(disagreements, 0);
}

}  // namespace
