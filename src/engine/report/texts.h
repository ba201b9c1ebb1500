#pragma once
// The texts of the three languages, compiled into the program, and the window's list of the
// current language's texts, which the worker reads by index. TextList may be read and replaced
// from any thread; a reader sees the old or the new list whole, never a half-built one.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <mutex>

namespace engine {

inline constexpr int LanguageEnglish = 0;
inline constexpr int LanguagePortuguese = 100;
inline constexpr int LanguageSpanish = 200;
inline constexpr int TextsPerLanguage = 23;
// Text 21: the free-space box, "%1" the megabytes a fetch needs, "%2" those free.
inline constexpr int FreeSpaceText = 21;

// The index of each text in a language's list (add the language id for LoadString). Plain
// enumerators, so an index reads as the int the text table and the status Tag hold.
namespace Text {
enum Id : int {
    Fonts = 0,              // "<label face>|<heading face>"
    Checking = 1,           // "Checking files, please wait..."
    CheckingFile = 2,       // "Checking " (a file name follows)
    CouldNotUpdate = 3,     // "Could not update files": the status after a failed run
    Downloading = 4,        // "Downloading " (a file name follows)
    Extracting = 5,         // "Extracting "
    UpToDate = 6,           // the status after a run that fetched everything
    NothingToFetch = 7,     // the status after a run that found nothing to fetch
    DownloadingList = 8,    // "Downloading updates list"
    UpdateFailed = 9,       // "Update Failed"
    Loading = 10,           // "Loading..."
    FileProgress = 11,      // caption of the file bar
    TotalProgress = 12,     // caption of the total bar
    FileInUse = 13,         // box text when a target cannot be written
    CaseHint = 14,          // box hint: paths are case-sensitive
    GameAccount = 15,       // "Game account"
    Password = 16,          // "Password"
    FollowNetworks = 17,    // "Follow our networks"
    PasswordRecovery = 18,  // "Password recovery"
    AccountHint = 19,       // the account panel's explanation
    AllDownloaded = 20,     // the note shown when a run ends up to date
    FolderBusy = 22,        // box text when another run holds the client folder
};
}  // namespace Text

// The text with id `id` (language id + index); empty for an id the table does not hold, which
// ends a language's list. Any thread.
QString LoadString(int id);
// Texts `langId` + 0, + 1, ... up to the first empty one. Any thread.
QStringList LanguageTexts(int langId);

// The status line's retry notice of a language is text `langId` + RetryNoticeTextId ("Retrying in
// %1 (%2 of %3)"), kept apart from the texts the window lists. A front end that speaks the
// language adds it to its list as line RetryNoticeLine.
inline constexpr int RetryNoticeTextId = 43;
inline constexpr int RetryNoticeLine = TextsPerLanguage;
// The status line's resume notice ("Resuming %1 at %2": the file as the list names it, the
// amount of its compressed bytes kept by an earlier run) is text `langId` + ResumeNoticeTextId,
// line ResumeNoticeLine of a list that holds it.
inline constexpr int ResumeNoticeTextId = 44;
inline constexpr int ResumeNoticeLine = TextsPerLanguage + 1;

// The window's list: the language's texts, then its retry notice and its resume notice.
QStringList WindowTexts(int langId);
// The terminal's: the same with the retry notice's line left empty, since the terminal shows
// that notice beside the amounts itself.
QStringList TerminalTexts(int langId);

// The current language's texts. The window replaces the whole list in one step; the worker
// reads one line at a time.
class TextList;

// The resume notice for `path` at `bytes` from `texts` (ResumeNoticeLine), the English one when
// the list lacks it; the amount as the amount label writes it ("3.6 GB", "52 MB"). Any thread.
QString ResumeNoticeText(const TextList* texts, const QString& path, std::int64_t bytes);

class TextList {
public:
    TextList() = default;
    explicit TextList(QStringList lines) : lines_(std::move(lines)) {}

    // Line n, or an empty text when the list has no line n. Any thread.
    QString Line(int n) const;
    // A copy of every line. Any thread.
    QStringList Lines() const;
    // Puts `lines` in place of the whole list. Any thread (the window's).
    void Replace(QStringList lines);

private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

}  // namespace engine
