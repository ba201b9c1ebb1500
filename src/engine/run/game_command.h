#pragma once
// The game path of the settings as a command: the program it names and the arguments after it,
// split as a Windows command line is split (quotes and backslashes), and the runner command of a
// Windows program, split as a desktop entry's Exec line. No shell is ever involved.
// Pure text work (SplitGamePath asks the file system which prefixes exist). Any thread.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace engine {

struct GameCommand {
    QString program;  // as the game path gives it (either separator), relative to the folder
    QStringList arguments;
};

// Splits `gamePath` ("bin\game.exe -launcher 1"). A program in double quotes is taken whole, up
// to the closing quote. Otherwise the program is the longest prefix that ends before a space or
// tab and names an existing file (asked through `exists`, with the prefix as given), so folder
// and file names may hold spaces; when no prefix exists, the whole trimmed text is the program.
// The rest is split by SplitWindowsArguments.
GameCommand SplitGamePath(const QString& gamePath,
                          const std::function<bool(const QString& program)>& exists);

// Splits the arguments of a command line by the rules of the Windows C runtime: spaces and tabs
// separate; double quotes group; 2n backslashes before a quote give n backslashes and the quote
// groups, 2n+1 give n backslashes and a literal quote; "" inside a group is a literal quote;
// other backslashes stay as they are.
QStringList SplitWindowsArguments(QStringView text);

// Splits a desktop entry's Exec-style command ("env A=1 \"/opt/My Proton/proton\" run"): spaces
// and tabs separate; double quotes group, inside them \" \` \$ \\ stand for the character; "%%"
// is a literal "%". Nothing when a quote is not closed or no word is left.
std::optional<QStringList> SplitExecLine(QStringView text);

// Whether the update list's `entryPath` is the program that `gamePath` starts: the same path
// (either separator), alone, followed by a space or tab, or in quotes. The list's file may not
// exist yet when this is asked, so no file system lookup is made.
bool IsGameProgram(const QString& entryPath, const QString& gamePath);

}  // namespace engine
