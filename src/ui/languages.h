#pragma once
// The parts of the language switch that touch no widget: ULang.dat, the status suffix kept
// across a switch, and which switch picture each language shows. Any thread.

#include "engine/report/texts.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace ui {

// The language id stored in the file at `path`: its one line as an integer. Nothing when the
// file is missing or unreadable, holds another number of lines, or its line is no integer. A
// byte-order mark (UTF-8, UTF-16) selects the encoding; otherwise it is read as UTF-8.
std::optional<int> ReadLanguageFile(const QString& path);
// Writes `langId` in decimal followed by CR LF, replacing the file in one step. Throws
// WindowError naming the file and the reason when it cannot.
void WriteLanguageFile(const QString& path, int langId);
// Creates the missing folders on the way to the file at `path`. One that cannot be made is left
// to the write that follows, which names it.
void CreateFoldersOf(const QString& path);

// What follows the prefix text of a status line with tag -n: `shown` without its first
// Length(text n) characters. Empty for a tag of 0 or more.
QString StatusSuffix(const QString& shown, int statusTag, const engine::TextList& texts);

// The status line in language `langId` for an engine text that may have been taken from
// another language's list just before a switch: text n of another language (tag n), or text n
// of another language followed by a suffix (tag -n), becomes the same in `langId`. Any other
// text, and a text already in `langId`, is answered as it is.
QString InLanguage(const QString& text, int statusTag, int langId);

// The pack images of englishSwitch, portugueseSwitch and spanishSwitch that show `langId` selected;
// nothing for an id that is none of the three languages.
std::optional<std::array<std::int32_t, 3>> SwitchPictures(int langId);

}  // namespace ui
