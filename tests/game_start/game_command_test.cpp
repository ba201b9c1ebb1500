// The game path and the runner command as the launcher splits them.

#include "engine/run/game_command.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using engine::GameCommand;

// The existence check is passed in as a function, so these rows run against a fixed set of names
// and not the disk. An unquoted path is cut at blanks until a known file is found, while a quoted
// one is taken without asking.
TEST(SplitGamePath, TakesTheLongestExistingPrefixOrAQuotedProgram) {
    // "my" stands beside "my game.exe" so that a search stopping at the shortest match would be
    // caught. "run" is there for "running x": it is a prefix of that text but does not end at a
    // blank, so it must not match.
    const std::set<QString> files = {
        QStringLiteral("bin\\game.exe"),
        QStringLiteral("Game Files\\bin\\my game.exe"),
        QStringLiteral("Game Files\\bin\\my"),
        QStringLiteral("run"),
    };
    const auto exists = [&files](const QString& path) { return files.count(path) > 0; };
    struct Row {
        const char* name;
        QString gamePath;
        QString program;
        QStringList arguments;
    };
    // For "Game Files\bin\my other.exe" the whole text is not in the set. Cutting before
    // "other.exe" leaves "Game Files\bin\my", which is, so the remainder becomes the single
    // argument.
    const Row rows[] = {
        {"alone", QStringLiteral("bin\\game.exe"), QStringLiteral("bin\\game.exe"), {}},
        {"with arguments",
         QStringLiteral("bin\\game.exe -launcher 1"),
         QStringLiteral("bin\\game.exe"),
         {QStringLiteral("-launcher"), QStringLiteral("1")}},
        {"spaces in names: the longest existing prefix wins",
         QStringLiteral("Game Files\\bin\\my game.exe  -a"),
         QStringLiteral("Game Files\\bin\\my game.exe"),
         {QStringLiteral("-a")}},
        {"a shorter prefix when the longer does not exist",
         QStringLiteral("Game Files\\bin\\my other.exe"),
         QStringLiteral("Game Files\\bin\\my"),
         {QStringLiteral("other.exe")}},
        {"quoted program taken whole, even when missing",
         QStringLiteral("\"Game Files\\x y.exe\" \"a b\" c"),
         QStringLiteral("Game Files\\x y.exe"),
         {QStringLiteral("a b"), QStringLiteral("c")}},
        {"nothing exists: the whole text",
         QStringLiteral(" gone\\a b.exe "),
         QStringLiteral("gone\\a b.exe"),
         {}},
        {"a prefix ends only at a blank",
         QStringLiteral("running x"),
         QStringLiteral("running x"),
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const GameCommand command = engine::SplitGamePath(row.gamePath, exists);
        EXPECT_EQ(command.program, row.program);
        EXPECT_EQ(command.arguments, row.arguments);
    }
}

TEST(SplitWindowsArguments, FollowsTheWindowsRuntimesQuotingRules) {
    struct Row {
        QString text;
        QStringList arguments;
    };
    // Backslashes are special only in front of a quote: a\\b keeps both, \" gives a plain quote,
    // and in "a\\" the pair becomes one backslash while the quote still closes. A doubled quote
    // inside quotes gives one quote. An empty pair of quotes still counts as one argument, and
    // QString compares null and empty as equal there.
    const Row rows[] = {
        {QStringLiteral("  a\tb  "), {QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("\"a b\" c\"d e\"f"), {QStringLiteral("a b"), QStringLiteral("cd ef")}},
        {QStringLiteral("\"\""), {QString()}},
        {QStringLiteral("a\\\\b \\\"q\\\""), {QStringLiteral("a\\\\b"), QStringLiteral("\"q\"")}},
        {QStringLiteral("\"a\\\\\" b"), {QStringLiteral("a\\"), QStringLiteral("b")}},
        {QStringLiteral("\"say \"\"hi\"\"\""), {QStringLiteral("say \"hi\"")}},
        {QStringLiteral("C:\\dir\\ x"), {QStringLiteral("C:\\dir\\"), QStringLiteral("x")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(engine::SplitWindowsArguments(row.text), row.arguments);
    }
}

TEST(SplitExecLine, SplitsAsADesktopEntrysExecAndRefusesWhatItCannot) {
    struct Row {
        QString text;
        std::optional<QStringList> words;
    };
    // Inside double quotes a backslash escapes a quote, a dollar sign, a backtick or another
    // backslash. Outside them it stays, as in a\b, and %% becomes one percent sign. An unclosed
    // quote and a text of blanks both give no value.
    const Row rows[] = {
        {QStringLiteral("wine"), QStringList{QStringLiteral("wine")}},
        {QStringLiteral(" env  WINEDEBUG=-all\twine "),
         QStringList{QStringLiteral("env"), QStringLiteral("WINEDEBUG=-all"),
                     QStringLiteral("wine")}},
        {QStringLiteral("\"/opt/My Proton/proton\" run"),
         QStringList{QStringLiteral("/opt/My Proton/proton"), QStringLiteral("run")}},
        {QStringLiteral("\"a \\\"b\\\" \\$c \\`d\\` \\\\e\""),
         QStringList{QStringLiteral("a \"b\" $c `d` \\e")}},
        {QStringLiteral("run 100%% a\\b"),
         QStringList{QStringLiteral("run"), QStringLiteral("100%"), QStringLiteral("a\\b")}},
        {QStringLiteral("\"unclosed"), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        // An empty optional does not equal an optional holding an empty list, so a refused line
        // has to come back as nullopt and not as zero words.
        EXPECT_EQ(engine::SplitExecLine(row.text), row.words);
    }
}

TEST(IsGameProgram, NamesTheEntryThatTheGamePathStarts) {
    struct Row {
        const char* entry;
        const char* gamePath;
        bool program;
    };
    // Slash and backslash count as the same separator, and quotes and arguments are dropped from
    // the game path before comparing. The whole name must then match, including case: "bin\game"
    // and "bin\game.exe" differ in both directions of prefix, and an empty entry matches nothing.
    const Row rows[] = {
        {"bin\\game.exe", "bin\\game.exe", true},
        {"bin/game.exe", "bin\\game.exe -launcher 1", true},
        {"Game Files\\my game.exe", "\"Game Files/my game.exe\" -x", true},
        {"bin\\game.exe", "bin\\game.exe.bak", false},
        {"bin\\game", "bin\\game.exe", false},
        {"bin\\GAME.exe", "bin\\game.exe", false},
        {"", "bin\\game.exe", false},
    };
    for (const Row& row : rows) {
        // The first operand is made a std::string because two C strings cannot be joined with a
        // plus sign.
        SCOPED_TRACE(std::string(row.entry) + " / " + row.gamePath);
        EXPECT_EQ(
            engine::IsGameProgram(QString::fromUtf8(row.entry), QString::fromUtf8(row.gamePath)),
            row.program);
    }
}

}  // namespace
