/*
 * Writes the settings block, the image pack or a font into a launcher or updater program, or lists
 * what such a program holds. Run picks the command and turns the failures thrown below it into a
 * message and an exit status. The writing commands check their input first, then read the program,
 * set one resource in memory and write the file back as the last step, so a failure before that
 * leaves the program untouched. Show shares the reading step and writes nothing to disk.
 */
#include "packsmith.h"

#include "cli/command_line.h"
#include "config/errors.h"
#include "config/image_pack.h"
#include "config/resource_container.h"
#include "config/settings.h"
#include "config/window_images.h"
#include "engine/list/list_signature.h"
#include "engine/run/game_command.h"
#include "platform/files.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

#include <cstring>
#include <map>
#include <set>

namespace packsmith {

namespace {

using config::Resource;
using config::ResourceFile;
using config::ResourceKey;
using config::ResourceType;

// The default when --name is not given. The help text below repeats it, so the two must change
// together.
const QString FontResourceName = QStringLiteral("INTER");
// 1 GiB, or 1,073,741,824 bytes. The limit holds for the program, for each image and for the font
// file.
constexpr std::size_t ProgramSizeLimit = std::size_t{1} << 30;

// Also supplies the program name for the version text and for usage errors. Its option list is
// kept by hand, so a change to the options that Settings or Font accept has to be repeated here.
const cli::Usage Help = {
    "packsmith",
    {"settings PROGRAM --base-address URL --game-path PATH [OPTION]...", "pack PROGRAM FOLDER",
     "font PROGRAM FONTFILE [--name NAME]", "show PROGRAM"},
    "Writes the settings block, the image pack or the font into PROGRAM (a launcher or an "
    "updater of this project), or lists what it holds. PROGRAM is rewritten in one rename, "
    "keeping its permissions; on any error it is left as it was.\n\n"
    "settings writes the settings block; pack writes the image pack from FOLDER, which holds "
    "ID.png for every image id of the window; font writes a TrueType or OpenType font; show "
    "lists the resources, the settings and the images.",
    {
        {"--base-address URL",
         "settings: the update server's folder, an http:// or https:// address ending with "
         "\"/\""},
        {"--game-path PATH", "settings: the game program, relative to the launcher's folder"},
        {"--shortcut-name NAME", "settings: the desktop shortcut's name (default Brelmar)"},
        {"--no-shortcut", "settings: write no desktop shortcut"},
        {"--news-site URL", "settings: the news pages' address, without the language's part"},
        {"--website URL", "settings: the address of the website link"},
        {"--video URL", "settings: the address of the video link"},
        {"--social URL", "settings: the address of the social network link"},
        {"--chat URL", "settings: the address of the chat link"},
        {"--list-key PUBLICKEY",
         "settings: trust only update lists signed by this key (as brelmar-publish keygen "
         "prints it)"},
        {"--game-runner COMMAND",
         "settings: the program plus arguments that starts a Windows game program (for "
         "example wine); the game's path follows its words"},
        {"--name NAME", "font: the font resource's name (default INTER)"},
    },
    "Exit status: 0 when done, 1 when it failed, 2 for a usage error.",
};

// A failure with its message; the command stops and the program file stays as it was.
struct Failure {
    QString message;
};

// A command line that does not fit the usage: told with the hint to --help, exit status 2.
struct UsageFailure {
    QString message;
};

// What ReadProgram found. A command changes `file` in memory, and WriteProgram puts it back under
// the same path with the same permissions.
struct Program {
    QString path;  // the real file, links resolved
    unsigned mode = 0755;
    ResourceFile file;
};

// Throws a Failure at the first test that does not hold: the file exists, can be read, has intact
// resources and is a program of this project. Messages name the path as the user gave it.
Program ReadProgram(const QString& given) {
    // Links are resolved because the file is later replaced by a rename, which would put a plain
    // file in the link's place. The result is empty for a path that does not exist, dangling links
    // included.
    const QString path = QFileInfo(given).canonicalFilePath();
    if (path.isEmpty() || !platform::FileExists(path)) {
        throw Failure{QStringLiteral("%1: no such file").arg(given)};
    }
    const std::optional<QByteArray> bytes = platform::ReadFileBytes(path, ProgramSizeLimit);
    if (!bytes) {
        throw Failure{QStringLiteral("%1: cannot be read").arg(given)};
    }
    std::optional<ResourceFile> file = ResourceFile::FromBytes(*bytes);
    if (!file) {
        throw Failure{QStringLiteral("%1: its resources are damaged").arg(given)};
    }
    // Intact resources alone are not enough: without this test, the tool would also rewrite a
    // program that does not look for them.
    if (!config::IsResourceAwareProgram(file->program())) {
        throw Failure{QStringLiteral("%1: not a Brelmar program (launcher or updater)").arg(given)};
    }
    // If the permissions cannot be read, the file is written back as 0755, so that it stays
    // executable.
    return Program{path, platform::FileMode(path).value_or(0755), std::move(*file)};
}

void WriteProgram(const Program& program) {
    // The result is 0 on success and otherwise a system error number, which strerror turns into
    // the reason shown.
    const int error =
        platform::WriteFileAtomically(program.path, program.file.Serialize(), program.mode);
    if (error != 0) {
        throw Failure{
            QStringLiteral("%1: cannot be written: %2").arg(program.path, strerror(error))};
    }
}

bool IsWebAddress(const QString& text) {
    // Looks at the scheme alone and in lower case; what follows it is not examined here.
    return text.startsWith(QLatin1String("https://")) || text.startsWith(QLatin1String("http://"));
}

// Options of the form "--name value" or "--flag"; `flags` take no value.
std::map<QString, QString> ParseOptions(const QStringList& arguments, qsizetype from,
                                        const std::set<QString>& valued,
                                        const std::set<QString>& flags) {
    // Keyed by option name, so an option given twice keeps its last value.
    std::map<QString, QString> options;
    for (qsizetype i = from; i < arguments.size(); ++i) {
        const QString& name = arguments[i];
        if (flags.count(name)) {
            // A flag is stored with an empty value; its presence in the map is what the callers
            // test.
            options[name] = QString();
        } else if (valued.count(name)) {
            if (i + 1 >= arguments.size()) {
                throw UsageFailure{QStringLiteral("%1 needs a value").arg(name)};
            }
            // The next argument is taken as the value whatever it looks like, even if it begins
            // with dashes, and the index moves past it.
            options[name] = arguments[++i];
        } else {
            throw UsageFailure{QStringLiteral("unknown option: %1").arg(name)};
        }
    }
    return options;
}

// A missing path is a usage error with status 2; a path that is given but not acceptable is a
// Failure with status 1.
void CheckGamePath(const QString& path) {
    if (path.isEmpty()) {
        throw UsageFailure{QStringLiteral("--game-path is required")};
    }
    // Drive letters and both kinds of slash are tested by hand, because the path is meant for the
    // launcher and must be judged alike on whatever system packsmith runs. "C:game" is refused as
    // well as "C:\game".
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')) ||
        drive.match(path).hasMatch()) {
        throw Failure{QStringLiteral("the game path must be relative to the launcher's folder: %1")
                          .arg(path)};
    }
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    for (const QString& part : path.split(separators)) {
        // Whole components are compared: bin\..\game is refused, while a name such as a..b is
        // accepted.
        if (part == QLatin1String("..")) {
            throw Failure{QStringLiteral("the game path must stay inside the launcher's folder: %1")
                              .arg(path)};
        }
    }
}

void CheckShortcutName(const QString& name) {
    // It becomes a file name on the desktop: no folders, nothing that leaves the desktop.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name == QLatin1String(".") || name == QLatin1String("..")) {
        throw Failure{QStringLiteral("the shortcut name must be a plain file name: %1").arg(name)};
    }
    for (const QChar c : name) {
        // This category covers U+0000 to U+001F and U+007F to U+009F, so line breaks and tabs are
        // refused too.
        if (c.category() == QChar::Other_Control) {
            throw Failure{QStringLiteral("the shortcut name holds a control character")};
        }
    }
}

// Checks all options before the program is opened, then builds the block and writes it.
int Settings(const QStringList& arguments, QTextStream& out) {
    // Used twice: to extend the accepted option names, and to place each given address in its
    // field.
    const std::vector<std::pair<QString, int>> optional = {
        {QStringLiteral("--news-site"), config::NewsSiteField},
        {QStringLiteral("--website"), config::WebsiteField},
        {QStringLiteral("--video"), config::VideoField},
        {QStringLiteral("--social"), config::SocialField},
        {QStringLiteral("--chat"), config::ChatField},
    };
    std::set<QString> valued = {QStringLiteral("--base-address"), QStringLiteral("--game-path"),
                                QStringLiteral("--shortcut-name"), QStringLiteral("--list-key"),
                                QStringLiteral("--game-runner")};
    for (const auto& [name, field] : optional) {
        valued.insert(name);
    }
    // Options start at index 2, after the command and the program.
    const auto options = ParseOptions(arguments, 2, valued, {QStringLiteral("--no-shortcut")});
    // Keeps "not given" apart from "given but empty": the first yields no value, the second an
    // empty string.
    const auto value = [&options](const char* name) {
        const auto it = options.find(QString::fromLatin1(name));
        return it == options.end() ? std::optional<QString>() : std::optional(it->second);
    };

    const QString base = value("--base-address").value_or(QString());
    if (base.isEmpty()) {
        throw UsageFailure{QStringLiteral("--base-address is required")};
    }
    if (!IsWebAddress(base) || !base.endsWith(QLatin1Char('/'))) {
        throw Failure{
            QStringLiteral("the base address must be an http:// or https:// address ending "
                           "with \"/\": %1")
                .arg(base)};
    }
    const QString gamePath = value("--game-path").value_or(QString());
    CheckGamePath(gamePath);
    const QString shortcut = value("--shortcut-name").value_or(QStringLiteral("Brelmar"));
    CheckShortcutName(shortcut);

    // Starts from empty fields and not from the program's present block. An option left out on
    // this run is therefore not carried over from an earlier one.
    std::vector<QString> fields(config::RequiredFieldCount);
    // Fields are positional: the ones before a given one are written empty (build value).
    const auto put = [&fields](int field, const QString& text) {
        // Grows the list as far as needed and does not shrink it, so setting a low field cannot
        // cut off a higher one. A field with index 10 needs at least 11 entries; those skipped on
        // the way stay empty.
        fields.resize(std::max<std::size_t>(fields.size(), field + 1));
        fields[field] = text;
    };
    fields[config::BaseAddressField] = base;
    fields[config::ShortcutNameField] = shortcut;
    // "1" turns the shortcut off and "0" leaves it on, which is how ShowSettings reads the field
    // back.
    fields[config::ShortcutSwitchField] =
        value("--no-shortcut") ? QStringLiteral("1") : QStringLiteral("0");
    fields[config::GamePathField] = gamePath;
    for (const auto& [name, field] : optional) {
        const std::optional<QString> address = value(name.toLatin1().constData());
        if (!address) {
            continue;
        }
        QString text = *address;
        if (!IsWebAddress(text)) {
            throw Failure{
                QStringLiteral("%1 must be an http:// or https:// address: %2").arg(name, text)};
        }
        if (field == config::NewsSiteField) {
            // Trailing slashes are removed, however many there are: "news//" becomes "news".
            while (text.endsWith(QLatin1Char('/'))) {
                text.chop(1);
            }
        }
        // The opposite of the news address: the website is stored with a slash at its end, added
        // if missing.
        if (field == config::WebsiteField && !text.endsWith(QLatin1Char('/'))) {
            text += QLatin1Char('/');
        }
        put(field, text);
    }

    if (const std::optional<QString> key = value("--list-key")) {
        // A key the launcher cannot read would make it refuse every list.
        if (!engine::ParseListKey(*key)) {
            throw Failure{QStringLiteral("--list-key takes the public key that brelmar-publish "
                                         "keygen prints (ed25519: and 44 base64 characters): %1")
                              .arg(*key)};
        }
        put(config::ListKeyField, *key);
    }
    if (const std::optional<QString> runner = value("--game-runner")) {
        // Refused here, not at the player's Start: a runner the launcher cannot split.
        if (!engine::SplitExecLine(*runner)) {
            throw Failure{QStringLiteral("--game-runner takes a program and its arguments, "
                                         "quoted as in a desktop entry's Exec line: %1")
                              .arg(*runner)};
        }
        // Stored without surrounding white space; the words inside and their quoting stay as
        // given.
        put(config::GameRunnerField, runner->trimmed());
    }

    Program program = ReadProgram(arguments[1]);
    QByteArray block;
    // Run catches the two failure types of this file, so an encoding error has to be turned into
    // one of them here.
    try {
        block = config::EncodeSettingsBlock(fields);
    } catch (const config::ConfigError& error) {
        throw Failure{error.message()};
    }
    program.file.Set(
        Resource{ResourceType::Data, ResourceKey::Id(config::SettingsResourceId), block});
    WriteProgram(program);
    out << program.path << ": settings written\n";
    return 0;
}

// Collects the images by id, makes sure that none the window needs is missing, decodes each one as
// a test, and opens the program after that.
int Pack(const QStringList& arguments, QTextStream& out) {
    if (arguments.size() != 3) {
        throw UsageFailure{QStringLiteral("pack takes a program and a folder")};
    }
    const QDir folder(arguments[2]);
    if (!folder.exists()) {
        throw Failure{QStringLiteral("%1: no such folder").arg(arguments[2])};
    }
    // At most ten digits, so the number fits in 64 bits, but not always in 32: 9999999999 matches
    // here and is refused by the range test below. The suffix may also be written .PNG.
    static const QRegularExpression idName(QStringLiteral("^(-?[0-9]{1,10})\\.png$"),
                                           QRegularExpression::CaseInsensitiveOption);
    // Ordered by id, so the images reach BuildImagePack in rising order whatever order the folder
    // lists them in.
    std::map<std::int32_t, QString> files;
    for (const QString& name : folder.entryList({QStringLiteral("*.png")}, QDir::Files)) {
        const QRegularExpressionMatch match = idName.match(name);
        bool ok = false;
        const qlonglong id = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
        // A name that does not match leaves ok false, so a stray file such as logo.png stops the
        // command instead of being left out silently.
        if (!ok || id < INT32_MIN || id > INT32_MAX) {
            throw Failure{QStringLiteral("%1: the name is not an image id (ID.png)").arg(name)};
        }
        const auto [it, inserted] = files.emplace(static_cast<std::int32_t>(id), name);
        // Different names can give one number: 5.png and 05.png both have the id 5.
        if (!inserted) {
            throw Failure{QStringLiteral("%1 and %2 have the same id").arg(it->second, name)};
        }
    }
    // Gathers the missing names first, so that one message lists them together. Ids beyond those
    // the window needs are packed as well.
    QStringList missing;
    for (const std::int32_t id : config::WindowImageIds) {
        if (!files.count(id)) {
            missing << QStringLiteral("%1.png").arg(id);
        }
    }
    if (!missing.isEmpty()) {
        throw Failure{QStringLiteral("%1: images the window needs are missing: %2")
                          .arg(arguments[2], missing.join(QStringLiteral(", ")))};
    }
    std::vector<std::pair<std::int32_t, QByteArray>> images;
    for (const auto& [id, name] : files) {
        const QString path = folder.filePath(name);
        std::optional<QByteArray> bytes = platform::ReadFileBytes(path, ProgramSizeLimit);
        if (!bytes) {
            throw Failure{QStringLiteral("%1: cannot be read").arg(path)};
        }
        QImage image;
        // The signature and the decoding are both required, since a damaged file can still begin
        // with the right eight bytes. The decoded image serves as a test; the pack receives the
        // file's own bytes.
        if (!bytes->startsWith("\x89PNG\r\n\x1a\n") || !image.loadFromData(*bytes, "PNG")) {
            throw Failure{QStringLiteral("%1: not a valid PNG image").arg(path)};
        }
        images.emplace_back(id, std::move(*bytes));
    }

    Program program = ReadProgram(arguments[1]);
    program.file.Set(Resource{ResourceType::Data, ResourceKey::Id(config::ImagePackResourceId),
                              config::BuildImagePack(images)});
    WriteProgram(program);
    out << program.path << ": image pack of " << images.size() << " images written\n";
    return 0;
}

int Font(const QStringList& arguments, QTextStream& out) {
    if (arguments.size() < 3) {
        throw UsageFailure{QStringLiteral("font takes a program and a font file")};
    }
    // Options start at index 3, after the command, the program and the font file.
    const auto options = ParseOptions(arguments, 3, {QStringLiteral("--name")}, {});
    const QString name = options.count(QStringLiteral("--name"))
                             ? options.at(QStringLiteral("--name"))
                             : FontResourceName;
    if (name.isEmpty()) {
        throw Failure{QStringLiteral("the font's resource name must not be empty")};
    }
    const std::optional<QByteArray> bytes = platform::ReadFileBytes(arguments[2], ProgramSizeLimit);
    if (!bytes) {
        throw Failure{QStringLiteral("%1: cannot be read").arg(arguments[2])};
    }
    // Only the first four bytes are examined. The second form needs an explicit length, because it
    // begins with a zero byte and would be empty as a C string.
    if (!bytes->startsWith("OTTO") && !bytes->startsWith(QByteArray("\0\1\0\0", 4)) &&
        !bytes->startsWith("true") && !bytes->startsWith("ttcf")) {
        throw Failure{QStringLiteral("%1: not a TrueType or OpenType font").arg(arguments[2])};
    }
    Program program = ReadProgram(arguments[1]);
    // The font is keyed by name, while the settings and the image pack have numbers; Show tells
    // them apart by this.
    program.file.Set(Resource{ResourceType::Data, ResourceKey::Name(name), *bytes});
    WriteProgram(program);
    out << program.path << ": font " << name << " written\n";
    return 0;
}

void ShowSettings(const QByteArray& data, QTextStream& out) {
    const std::optional<std::vector<QString>> fields = config::DecodeSettingsBlock(data);
    if (!fields) {
        out << "    malformed: the launcher would stop with \"No settings\"\n";
        return;
    }
    // Indexed by field number, so the order must follow the field constants, and a new field needs
    // its label at the matching place.
    static const char* const labels[config::FieldCount] = {
        "(ignored)", "base address", "shortcut name", "shortcut switch", "(ignored)",
        "game path", "news site",    "website",       "video",           "social",
        "chat",      "list key",     "game runner"};
    for (std::size_t i = 0; i < fields->size(); ++i) {
        out << "    " << labels[i] << ": \"" << (*fields)[i] << "\"\n";
    }
    out << "    desktop shortcut: "
        << ((*fields)[config::ShortcutSwitchField] == QLatin1String("0") ? "written at start"
                                                                         : "none")
        << "\n";
}

void ShowPack(const QByteArray& data, QTextStream& out) {
    const std::variant<config::PackContents, config::PackDefect> decoded =
        config::DecodeImagePack(data);
    // The decoder returns either the contents or a defect, so after this branch the contents can
    // be taken without another test.
    if (const config::PackDefect* defect = std::get_if<config::PackDefect>(&decoded)) {
        out << "    damaged (" << config::DescribePackDefect(*defect)
            << "): the launcher would stop with exit code 1\n";
        return;
    }
    const auto& contents = std::get<config::PackContents>(decoded);
    out << "    " << contents.entries.size() << " images, digest good\n";
    for (auto it = contents.entries.rbegin(); it != contents.entries.rend(); ++it) {
        // A new image for each entry: if decoding fails it stays null and is reported as such, and
        // the listing goes on.
        QImage image;
        // The length runs from the image's start to the directory, not to the next image. With
        // offset 100 and the directory at 1000, 900 bytes are passed, and the PNG reader stops at
        // the end of its own image.
        image.loadFromData(
            reinterpret_cast<const uchar*>(contents.payload.constData()) + it->offset,
            static_cast<int>(contents.directoryStart - it->offset), "PNG");
        // The field width of a QTextStream stays in force until it is changed, so it is set back
        // to 0 right after the id.
        out << "    " << qSetFieldWidth(6) << it->id << qSetFieldWidth(0) << "  ";
        if (image.isNull()) {
            out << "not a PNG image\n";
        } else {
            out << image.width() << " x " << image.height() << "\n";
        }
    }
}

int Show(const QStringList& arguments, QTextStream& out) {
    if (arguments.size() != 2) {
        throw UsageFailure{QStringLiteral("show takes a program")};
    }
    const Program program = ReadProgram(arguments[1]);
    out << program.path << ": program of " << program.file.program().size() << " bytes, "
        << program.file.resources().size() << " resources\n";
    for (const Resource& resource : program.file.resources()) {
        out << "  RCDATA " << resource.key.ToString() << ", " << resource.data.size() << " bytes";
        // A name is ruled out before the number is read, so a resource with a name, such as the
        // font, falls through to the plain line.
        if (!resource.key.isName() && resource.key.id() == config::SettingsResourceId) {
            out << ": settings\n";
            ShowSettings(resource.data, out);
        } else if (!resource.key.isName() && resource.key.id() == config::ImagePackResourceId) {
            out << ": image pack\n";
            ShowPack(resource.data, out);
        } else {
            out << "\n";
        }
    }
    return 0;
}

}  // namespace

int Run(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    // value(0) gives an empty string for an empty list, where indexing would be out of bounds; the
    // empty command is reported below.
    const QString command = arguments.value(0);
    // Asked for anywhere ("packsmith settings --help"), as the other programs take it.
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        out << QString::fromStdString(cli::HelpText(Help));
        out.flush();
        return 0;
    }
    if (arguments.contains(QStringLiteral("--version"))) {
        out << QString::fromStdString(cli::VersionText(Help.program));
        out.flush();
        return 0;
    }
    int code = cli::ExitUsage;
    try {
        if (command.isEmpty()) {
            throw UsageFailure{QStringLiteral("a command is needed: settings, pack, font or show")};
        } else if (command == QLatin1String("settings") || command == QLatin1String("pack") ||
                   command == QLatin1String("font") || command == QLatin1String("show")) {
            // The commands read arguments[1] on the strength of this test.
            if (arguments.size() < 2) {
                throw UsageFailure{QStringLiteral("%1 takes a PROGRAM").arg(command)};
            }
        } else {
            throw UsageFailure{QStringLiteral("unknown command: %1").arg(command)};
        }
        if (command == QLatin1String("settings")) {
            code = Settings(arguments, out);
        } else if (command == QLatin1String("pack")) {
            code = Pack(arguments, out);
        } else if (command == QLatin1String("font")) {
            code = Font(arguments, out);
        } else {
            code = Show(arguments, out);
        }
    } catch (const UsageFailure& failure) {
        err << QString::fromStdString(
            cli::UsageErrorText(Help.program, failure.message.toStdString()));
        code = cli::ExitUsage;
    } catch (const Failure& failure) {
        err << "packsmith: " << failure.message << "\n";
        code = 1;
    }
    // The streams belong to the caller, so they are flushed here and the text is out before the
    // status is returned.
    out.flush();
    err.flush();
    return code;
}

}  // namespace packsmith
