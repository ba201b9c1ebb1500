/*
 * Looks up the program's texts by number and builds the front ends' lists from them. The built-in
 * bytes are parsed once into a hash that LoadString reads, and TextList guards a replaceable list
 * with a mutex.
 */
#include "engine/report/texts.h"

#include "engine/report/pending_report.h"

#include <QHash>

namespace engine {

namespace {

// The text table (assets/texts.tsv), built into the program.
constexpr unsigned char TableBytes[] = {
#include "texts_table.inc"
};

// A backslash and n become a line break; before another character the backslash is dropped, so two
// give one. A lone backslash at the very end stays.
QString Unescape(QStringView text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            ++i;
            result += text[i] == QLatin1Char('n') ? QChar(QLatin1Char('\n')) : text[i];
        } else {
            result += text[i];
        }
    }
    return result;
}

const QHash<int, QString>& Table() {
    // The first caller builds it while other threads wait, as C++ guarantees for a local static;
    // after that it is merely read and needs no lock.
    static const QHash<int, QString> table = [] {
        QHash<int, QString> texts;
        const QString all = QString::fromUtf8(reinterpret_cast<const char*>(TableBytes),
                                              static_cast<qsizetype>(sizeof TableBytes));
        for (QStringView line : QStringView(all).split(QLatin1Char('\n'))) {
            if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
                continue;
            }
            const qsizetype tab = line.indexOf(QLatin1Char('\t'));
            bool ok = false;
            // A line holding 104, a tab and a text is stored under 104. Without a tab, or with no
            // number before it, ok stays false and the line is skipped. A repeated id replaces the
            // earlier text.
            const int id = tab > 0 ? line.left(tab).toInt(&ok) : 0;
            if (ok) {
                texts.insert(id, Unescape(line.mid(tab + 1)));
            }
        }
        return texts;
    }();
    return table;
}

}  // namespace

QString LoadString(int id) {
    return Table().value(id);
}

QStringList LanguageTexts(int langId) {
    QStringList texts;
    for (int id = langId;; ++id) {
        QString text = LoadString(id);
        if (text.isEmpty()) {
            break;
        }
        texts.append(std::move(text));
    }
    return texts;
}

QStringList WindowTexts(int langId) {
    return LanguageTexts(langId) << LoadString(langId + RetryNoticeTextId)
                                 << LoadString(langId + ResumeNoticeTextId);
}

QStringList TerminalTexts(int langId) {
    return LanguageTexts(langId) << QString() << LoadString(langId + ResumeNoticeTextId);
}

QString ResumeNoticeText(const TextList* texts, const QString& path, std::int64_t bytes) {
    QString format = texts != nullptr ? texts->Line(ResumeNoticeLine) : QString();
    if (format.isEmpty()) {
        format = LoadString(LanguageEnglish + ResumeNoticeTextId);
    }
    // Both values go in with one call, so a "%2" inside the path is not taken for a placeholder.
    return format.arg(path, AmountText(bytes));
}

QString TextList::Line(int n) const {
    std::lock_guard lock(mutex_);
    return n >= 0 && n < lines_.size() ? lines_[n] : QString();
}

QStringList TextList::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void TextList::Replace(QStringList lines) {
    std::lock_guard lock(mutex_);
    // The old lines leave in the parameter and are released after the lock.
    lines_.swap(lines);
}

}  // namespace engine
