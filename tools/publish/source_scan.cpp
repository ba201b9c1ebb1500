/*
 * Turns a folder tree into a sorted list of files to publish, or throws at the first entry that
 * cannot be published. ScanSource runs a new Scanner, whose Walk goes down depth first, checks
 * each name, resolves links and passes files through Examined to Add. Add collects them in a map
 * whose order is that of the result and whose keys expose names that collide. During the walk,
 * ancestors_ holds the folders between the root and the current one, which is how link loops are
 * found.
 */
#include "publish/source_scan.h"

#include "engine/list/file_list.h"
#include "platform/folder_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <map>

#include <sys/stat.h>

namespace publish {

namespace {

// Only the part before the first dot counts, trimmed and in capitals: "com1.tar.gz" gives "COM1"
// and "con .txt" gives "CON", while "console.txt" gives "CONSOLE" and passes.
bool IsDeviceName(const QString& name) {
    // Windows reserves these names with any extension: "con.txt" is the console too.
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QSet<QString> devices = {QStringLiteral("CON"),    QStringLiteral("PRN"),
                                          QStringLiteral("AUX"),    QStringLiteral("NUL"),
                                          QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (devices.contains(base)) {
        return true;
    }
    // COM1 to COM9 and LPT1 to LPT9 match; "COM0" fails the digit range and "COM10" the length.
    return base.size() == 4 &&
           (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))) &&
           base[3] >= QLatin1Char('1') && base[3] <= QLatin1Char('9');
}

QString Quoted(const QString& path) {
    return QLatin1Char('"') + path + QLatin1Char('"');
}

class Scanner {
public:
    // The canonical root has its own links resolved, so canonical link targets can be compared
    // with it as text. It is empty when the folder does not exist, which Run tests first.
    explicit Scanner(const QString& root)
        : given_(root), root_(QFileInfo(root).canonicalFilePath()) {}

    std::vector<SourceFile> Run() {
        if (root_.isEmpty() || !QFileInfo(root_).isDir()) {
            // The folder as it was given: a missing one has no canonical path to show.
            throw PublishError(QStringLiteral("The source folder %1 does not exist.")
                                   .arg(Quoted(QDir::toNativeSeparators(given_))));
        }
        Walk(root_, QString());
        std::vector<SourceFile> result;
        result.reserve(files_.size());
        for (auto& [key, file] : files_) {
            result.push_back(std::move(file));
        }
        return result;
    }

private:
    // Keys in the launcher's own order and case fold, so a case twin is found on insert.
    using Ordered = std::map<engine::File, SourceFile, engine::FileNameOrder>;

    // `folder` is where the entries lie on disk, `relative` the path they get in the list. The two
    // part ways below a link: with "maps" linked to "data/m", the file data/m/a.txt is also listed
    // as maps\a.txt.
    void Walk(const QString& folder, const QString& relative) {
        ancestors_.insert(QFileInfo(folder).canonicalFilePath());
        const QDir dir(folder);
        // Listing an unreadable folder would just give no entries, and its files would be missing
        // from the release without a word. The execute right is what allows reaching the files
        // inside.
        if (!QFileInfo(folder).isReadable() || !QFileInfo(folder).isExecutable()) {
            Refuse(relative.isEmpty() ? folder : relative,
                   QStringLiteral("the folder cannot be read"));
        }
        // Hidden and System make dot files, broken links, sockets and the like appear, so that
        // they are published or refused rather than passed over.
        const QFileInfoList entries = dir.entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo& info : entries) {
            const QString name = info.fileName();
            // The lock of an update run that holds (or a killed one left in) the folder: not a
            // file of the client, and a listed one would be renamed over a live lock.
            if (relative.isEmpty() && name == platform::FolderLock::FileName) {
                continue;
            }
            const QString path = relative.isEmpty() ? name : relative + QLatin1Char('\\') + name;
            // Also refuses a backslash inside a name, which Linux allows; "a\b" would otherwise
            // look like the file b in a folder a.
            if (const QString problem = WindowsNameProblem(name); !problem.isEmpty()) {
                Refuse(path, problem);
            }
            QString location = info.absoluteFilePath();
            if (info.isSymLink()) {
                const QString target = info.canonicalFilePath();
                if (target.isEmpty()) {
                    Refuse(path, QStringLiteral("the link points to nothing"));
                }
                // The added slash keeps a neighbour out: with the root /srv/client, the target
                // /srv/client2/x does not pass. A link to the root itself passes here and is
                // refused below as a loop.
                if (target != root_ && !target.startsWith(root_ + QLatin1Char('/'))) {
                    Refuse(path, QStringLiteral("the link points outside the source folder (to %1)")
                                     .arg(Quoted(target)));
                }
                location = target;
            }
            const QFileInfo resolved(location);
            if (resolved.isDir()) {
                // Only folders on the current way down count, so two links to one folder beside
                // them are both followed. If a/x links to b and b/y links to a, the walk from a
                // enters b and stops at y, because a is still in the set.
                if (ancestors_.contains(resolved.canonicalFilePath())) {
                    Refuse(path, QStringLiteral("the link leads back into a folder that holds it"));
                }
                Walk(location, path);
            } else if (resolved.isFile()) {
                Add(Examined(path, location, resolved.size()));
            } else {
                Refuse(path, QStringLiteral("it is neither a file nor a folder"));
            }
        }
        // Leaving the folder frees it to be walked again under another path.
        ancestors_.remove(QFileInfo(folder).canonicalFilePath());
    }

    // Size and modification time from one look at the file, so they describe the same state.
    static SourceFile Examined(const QString& path, const QString& location, qint64 size) {
        // The size Qt reported stands in when stat fails; the time then stays empty.
        SourceFile file{path, location, size, std::nullopt};
        struct stat status {};
        if (::stat(QFile::encodeName(location).constData(), &status) == 0) {
            file.bytes = status.st_size;
            // Widened before multiplying so the product is computed in 64 bits: 5 s and 7 ns give
            // 5000000007.
            file.modifiedNs = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 +
                              status.st_mtim.tv_nsec;
        }
        return file;
    }

    void Add(SourceFile file) {
        // The path must stay below the limit both in UTF-16 units and in UTF-8 bytes; "é" counts
        // as one in the first and two in the second.
        if (file.path.size() >= engine::ConversionLimit ||
            file.path.toUtf8().size() >= engine::ConversionLimit) {
            Refuse(file.path, QStringLiteral("the path is longer than the launcher can read"));
        }
        engine::File key;
        key.path = file.path;
        // An existing entry is left untouched on a clash, so the message can name both spellings,
        // such as "Data.pak" and "data.pak".
        const auto [it, inserted] = files_.try_emplace(key, file);
        if (!inserted) {
            throw PublishError(
                QStringLiteral("Refused %1 and %2: the paths differ only in letter case, and "
                               "a Windows folder holds only one of them.")
                    .arg(Quoted(it->second.path), Quoted(file.path)));
        }
    }

    [[noreturn]] static void Refuse(const QString& path, const QString& why) {
        throw PublishError(QStringLiteral("Refused %1: %2.").arg(Quoted(path), why));
    }

    QString given_;  // as the caller named it
    QString root_;
    // Canonical paths, so a folder reached through a link is recognised as the same one.
    QSet<QString> ancestors_;
    Ordered files_;
};

}  // namespace

// Expects one name, not a path, since both slashes are refused. The first problem found is the one
// reported.
QString WindowsNameProblem(const QString& name) {
    for (const QChar c : name) {
        if (c.unicode() < 0x20) {
            return QStringLiteral("the name holds a control character");
        }
        if (QStringLiteral("<>:\"/\\|?*").contains(c)) {
            return QStringLiteral("the name holds %1, which a Windows folder cannot hold")
                .arg(QLatin1Char('"') + c + QLatin1Char('"'));
        }
        // Qt puts this character where bytes of a file name cannot be decoded, and the original
        // bytes are then lost. A name that really contains it is refused as well.
        if (c == QChar::ReplacementCharacter) {
            return QStringLiteral("the name is not valid UTF-8");
        }
    }
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))) {
        return QStringLiteral("the name ends with a dot or a space, which Windows drops");
    }
    if (IsDeviceName(name)) {
        return QStringLiteral("the name is reserved for a device on Windows");
    }
    return {};
}

std::vector<SourceFile> ScanSource(const QString& root) {
    return Scanner(root).Run();
}

}  // namespace publish
