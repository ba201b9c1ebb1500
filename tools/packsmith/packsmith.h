#pragma once
// packsmith: writes the settings block, the image pack and the font into one of our programs,
// and lists what a program holds. The program file is rewritten in one rename, keeping its
// permissions; on any error it is left untouched.
//
//   packsmith settings PROGRAM --base-address URL --game-path PATH [--shortcut-name NAME]
//                      [--no-shortcut] [--news-site URL] [--website URL] [--video URL]
//                      [--social URL] [--chat URL] [--list-key PUBLICKEY]
//                      [--game-runner COMMAND]
//   packsmith pack PROGRAM FOLDER        (FOLDER holds ID.png for every image id of the window)
//   packsmith font PROGRAM FONTFILE [--name NAME]
//   packsmith show PROGRAM

#include <QStringList>
#include <QTextStream>

namespace packsmith {

// Runs one command (arguments without the program name). Answers the exit code: 0 done,
// 1 failed (the message is on `err`), 2 wrong usage. --help and --version write to `out`.
int Run(const QStringList& arguments, QTextStream& out, QTextStream& err);

}  // namespace packsmith
