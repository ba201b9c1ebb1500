// Whole runs of the real brelmar-update against PHP's server with signed and unsigned lists: a
// launcher with the publisher's key takes only a list that is signed by it, current and not
// older than the one it applied, and refuses any other before it fetches or writes anything;
// a launcher without a key reads every list as before.

#include "publish/publish.h"
#include "publish/signing.h"
#include "support/fault_server.h"
#include "support/fetch_fixture.h"
#include "support/folder_snapshot.h"
#include "support/gzip.h"
#include "support/php_server.h"
#include "support/publish_fixture.h"
#include "support/qt_printers.h"

#include "engine/list/data_file.h"
#include "engine/list/file_list.h"
#include "engine/list/list_signature.h"
#include "engine/net/fetch_plan.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <functional>

namespace {

using fetch_testing::TempFilesIn;
using fetch_testing::WriteFile;
using publish::SigningKey;
using publish_testing::ReadAll;
using testing_support::FolderSnapshot;
using testing_support::Snapshot;

const QString Program = QStringLiteral(BRELMAR_BINARY_DIR "/bin/brelmar-update");
const QString GamePath = QStringLiteral("bin\\game");
const QString UpToDate = QStringLiteral("Files are up to date, You may start the game\n");
const QString XmlBox = QStringLiteral("Error in XML file!: ");

struct RunResult {
    int exitCode = -1;
    QString out, err;
};

RunResult RunProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

void Replace(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

// A client folder published to a server folder, and a launcher folder that holds an older
// version of it (one file missing), in a temporary place of their own.
struct Deployment {
    QTemporaryDir root;
    QString source = root.filePath(QStringLiteral("source"));
    QString server = root.filePath(QStringLiteral("server"));
    QString launcher = root.filePath(QStringLiteral("launcher"));

    Deployment() {
        WriteFile(source, QStringLiteral("bin/game"), "game v2");
        WriteFile(source, QStringLiteral("brelmar-launcher"), "launcher v2");
        WriteFile(source, QStringLiteral("Data/a.txt"), "a v2");
        WriteFile(source, QStringLiteral("Data/b.bin"), publish_testing::RandomBytes(70000, 5));
        WriteFile(launcher, QStringLiteral("bin/game"), "game v1");
        WriteFile(launcher, QStringLiteral("brelmar-launcher"), "launcher v1");
        WriteFile(launcher, QStringLiteral("Data/a.txt"), "a v1");
    }

    // Publishes the source, signed by `key` when it is given.
    void Publish(const QString& keyPath, int expiresDays = 0) {
        publish::Options options;
        options.sourceDir = source;
        options.outputDir = server;
        options.selfPath = QStringLiteral("brelmar-launcher");
        options.scriptPath = QStringLiteral(BRELMAR_SOURCE_DIR "/server/download.php");
        options.signKeyPath = keyPath;
        options.expiresDays = expiresDays;
        ASSERT_NO_THROW(publish::Publish(options));
    }

    QString ListPath() const { return server + QStringLiteral("/files.xml"); }
    QString SignaturePath() const { return server + QStringLiteral("/files.xml.sig"); }

    // The list changed by `edit` and signed again by the publisher: what a publisher's own
    // mistake, or its stolen key, would serve.
    void EditAndSign(const SigningKey& key, const std::function<void(QString&)>& edit) {
        QString text = QString::fromUtf8(ReadAll(ListPath()));
        edit(text);
        const QByteArray list = text.toUtf8();
        Replace(ListPath(), list);
        Replace(SignaturePath(), engine::ListSignatureText(key.Sign(list)));
    }

    // data.dat with the quick-check stamp and, when not 0, the rollback floor.
    void StoreStamp(std::int64_t stamp, std::int64_t floor = 0) {
        QByteArray bytes;
        for (const std::int64_t value : {stamp, floor}) {
            for (int i = 0; i < 8; ++i) {
                bytes.append(
                    static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
            }
            if (floor == 0) {
                break;
            }
        }
        WriteFile(launcher, QStringLiteral("bin/data.dat"), bytes);
    }
    // The newest time stamp of the served list.
    std::int64_t ListNewest() const {
        return publish_testing::NewestEntryStamp(ReadAll(ListPath()));
    }
};

// Sets the sha256 of the element with `path` to a digest of other bytes; its MD5 stays right.
void WrongSha256(QString& list, const QString& path) {
    const QRegularExpression element(QStringLiteral("(path=\"%1\"[^>]*sha256=\")[0-9a-f]{64}")
                                         .arg(QRegularExpression::escape(path)));
    ASSERT_TRUE(element.match(list).hasMatch()) << path.toStdString();
    list.replace(element, QStringLiteral("\\1") + QString(64, QLatin1Char('e')));
}

enum class LauncherKey { Publisher, Other, None };

struct Keys {
    QTemporaryDir dir;
    SigningKey publisher = SigningKey::Generate(dir.filePath(QStringLiteral("publisher.pem")));
    SigningKey other = SigningKey::Generate(dir.filePath(QStringLiteral("other.pem")));
    QString publisherPath = dir.filePath(QStringLiteral("publisher.pem"));
};

// Changes the published server folder before a run.
using Tamper = std::function<void(Deployment&, const Keys&)>;

// The list edited by `edit` and signed again by the publisher.
Tamper Resigned(std::function<void(QString&)> edit) {
    return [edit](Deployment& d, const Keys& k) { d.EditAndSign(k.publisher, edit); };
}
Tamper WithExpiry(const QString& text) {
    return Resigned([text](QString& list) {
        list.replace(QRegularExpression(QStringLiteral("expires=\"[^\"]*\"")),
                     QStringLiteral("expires=\"%1\"").arg(text));
    });
}
Tamper WithWrongSha256(const QString& path) {
    return Resigned([path](QString& list) { WrongSha256(list, path); });
}

struct RunCase {
    const char* name;
    bool signedServer;
    LauncherKey launcherKey;
    Tamper tamper;
    std::int64_t storedStamp;  // written to data.dat before the run; 0: none
    bool accepted;
    QString box;  // the start of the box on stderr; empty: none
    // For a refusal during the fetch: the one file that must keep its content (other files of
    // the same reply may be put in place). Empty: the whole folder stays as it was.
    QString untouched;
    // The rollback floor written to data.dat beside the stamp; 0: none (a file of 8 bytes).
    std::int64_t storedFloor = 0;
};

TEST(SignedRun, EachCaseIsAcceptedOrRefusedWithItsBoxAndARefusalChangesNothing) {
    const Keys keys;
    const RunCase rows[] = {
        {"a valid signature", true, LauncherKey::Publisher, {}, 0, true, {}, {}},
        {"no signature file",
         true,
         LauncherKey::Publisher,
         [](Deployment& d, const Keys&) { ASSERT_TRUE(QFile::remove(d.SignaturePath())); },
         0,
         false,
         XmlBox + QStringLiteral("The update list is not signed: files.xml.sig could not be "
                                 "fetched (HTTP 404 Not Found). The list was refused."),
         {}},
        {"a signature by another key",
         true,
         LauncherKey::Other,
         {},
         0,
         false,
         XmlBox + QStringLiteral("The update list's signature does not verify"),
         {}},
        {"one flipped byte in the list",
         true,
         LauncherKey::Publisher,
         [](Deployment& d, const Keys&) {
             QByteArray list = ReadAll(d.ListPath());
             const qsizetype at = list.indexOf("size=\"") + 6;
             list[at] = static_cast<char>(list[at] ^ 0x01);
             Replace(d.ListPath(), list);
         },
         0,
         false,
         XmlBox + QStringLiteral("The update list's signature does not verify"),
         {}},
        {"one flipped byte in the signature",
         true,
         LauncherKey::Publisher,
         [](Deployment& d, const Keys&) {
             auto signature = engine::ParseListSignature(ReadAll(d.SignaturePath()));
             ASSERT_TRUE(signature);
             (*signature)[17] ^= 0x80;
             Replace(d.SignaturePath(), engine::ListSignatureText(*signature));
         },
         0,
         false,
         XmlBox + QStringLiteral("The update list's signature does not verify"),
         {}},
        {"an expired list",
         true,
         LauncherKey::Publisher,
         WithExpiry(QStringLiteral("2001-02-03T04:05:06Z")),
         0,
         false,
         XmlBox + QStringLiteral("The update list expired at 2001-02-03T04:05:06Z. The list was "
                                 "refused."),
         {}},
        {"a malformed expiry",
         true,
         LauncherKey::Publisher,
         WithExpiry(QStringLiteral("2999-01-01")),
         0,
         false,
         XmlBox + QStringLiteral("The update list's expiry \"2999-01-01\" is malformed."),
         {}},
        // Only the floor that signed lists raised refuses a list, also in a full check...
        {"a list older than the rollback floor",
         true,
         LauncherKey::Publisher,
         {},
         std::int64_t{1} << 40,
         false,
         XmlBox + QStringLiteral("The update list is older than the one applied before"),
         {},
         std::int64_t{1} << 40},
        // ...while a quick-check stamp that an unsigned run stored (a mistaken mirror's far
        // future) only makes the run a full check: it cannot lock the launcher out.
        {"a stored stamp above the list, without a floor",
         true,
         LauncherKey::Publisher,
         {},
         0x7fffffffffffffff,
         true,
         {},
         {}},
        {"a launcher with a key against an unsigned server",
         false,
         LauncherKey::Publisher,
         {},
         0,
         false,
         XmlBox + QStringLiteral("The update list is not signed"),
         {}},
        {"a launcher without a key against a signed server",
         true,
         LauncherKey::None,
         {},
         0,
         true,
         {},
         {}},
        {"a fetched file whose MD5 matches but whose SHA-256 does not", true,
         LauncherKey::Publisher, WithWrongSha256(QStringLiteral("Data\\a.txt")), 0, false,
         QStringLiteral("Data\\a.txt: Hashes mismatch! (SHA-256)"), QStringLiteral("Data/a.txt")},
        // The signed list gives each file's unpacked size, so a compressed file that unpacks
        // to far more (a bzip2 bomb put on the server) is stopped there, not at the disk's end.
        {"a served file that unpacks to more than the signed list gives", true,
         LauncherKey::Publisher,
         [](Deployment& d, const Keys&) {
             const std::string bomb = engine::Bz2Compress(std::string(16 << 20, '\0'), 9, 0, 0);
             Replace(d.server + QStringLiteral("/Data/b.bin.bz2"), QByteArray::fromStdString(bomb));
         },
         0, false,
         QStringLiteral("Data\\b.bin: Size mismatch! The file unpacks to more than the 70000 "
                        "bytes the list gives."),
         QStringLiteral("Data/b.bin")},
        {"a new launcher whose MD5 matches but whose SHA-256 does not",
         true,
         LauncherKey::Publisher,
         WithWrongSha256(QStringLiteral("brelmar-launcher")),
         0,
         false,
         QStringLiteral("brelmar-launcher: Hashes mismatch! (SHA-256)"),
         {}},
    };

    for (const RunCase& row : rows) {
        SCOPED_TRACE(row.name);
        Deployment d;
        ASSERT_TRUE(d.root.isValid());
        d.Publish(row.signedServer ? keys.publisherPath : QString(), row.signedServer ? 30 : 0);
        if (row.tamper) {
            row.tamper(d, keys);
        }
        if (row.storedStamp != 0) {
            d.StoreStamp(row.storedStamp, row.storedFloor);
        }
        const FolderSnapshot before = Snapshot(d.launcher);
        testing_support::PhpServer php(d.server);
        QStringList arguments{QStringLiteral("--base-address"), php.baseAddress(),
                              QStringLiteral("--game-path"),    GamePath,
                              QStringLiteral("--dir"),          d.launcher};
        if (row.launcherKey != LauncherKey::None) {
            const SigningKey& key =
                row.launcherKey == LauncherKey::Publisher ? keys.publisher : keys.other;
            arguments << QStringLiteral("--list-key") << key.PublicKeyText();
        }

        const RunResult r = RunProgram(Program, arguments);
        FolderSnapshot after = Snapshot(d.launcher);
        EXPECT_EQ(TempFilesIn(d.launcher), QStringList());
        if (row.accepted) {
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            EXPECT_EQ(r.err, QString());
            EXPECT_TRUE(r.out.endsWith(UpToDate)) << r.out.toStdString();
            // The list's newest stamp is stored; a verified list also raises the floor.
            const engine::DataRecord record =
                engine::ReadDataRecord(d.launcher + QStringLiteral("/bin/game"));
            EXPECT_EQ(record.stamp, d.ListNewest());
            if (row.launcherKey == LauncherKey::None) {
                EXPECT_EQ(record.floor, std::nullopt);
            } else {
                EXPECT_EQ(record.floor, d.ListNewest());
            }
            after.files.remove(QStringLiteral("bin/data.dat"));
            after.modes.remove(QStringLiteral("bin/data.dat"));
            EXPECT_EQ(after, Snapshot(d.source))
                << Describe(Snapshot(d.source), after).toStdString();
            continue;
        }
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.startsWith(row.box)) << r.err.toStdString();
        EXPECT_FALSE(r.out.contains(UpToDate));
        if (row.untouched.isEmpty()) {
            EXPECT_EQ(after, before) << Describe(before, after).toStdString();
            // Nothing was fetched, not even the launcher, before the list was refused.
            if (row.box.startsWith(XmlBox)) {
                EXPECT_FALSE(r.out.contains(QStringLiteral("Downloading brelmar-launcher")))
                    << r.out.toStdString();
            }
        } else {
            EXPECT_EQ(after.files.value(row.untouched), before.files.value(row.untouched));
            EXPECT_EQ(after.files.value(QStringLiteral("bin/data.dat")),
                      before.files.value(QStringLiteral("bin/data.dat")));
        }
    }
}

// packsmith puts the key into a program's settings block, and the program then holds to it
// without being told: it refuses an unsigned list and takes the signed one.
TEST(SignedRun, KeyFromTheSettingsBlockIsEnforced) {
    const Keys keys;
    Deployment d;
    const QString program = d.root.filePath(QStringLiteral("brelmar-update"));
    ASSERT_TRUE(QFile::copy(Program, program));
    const QString packsmith = QStringLiteral(BRELMAR_BINARY_DIR "/bin/packsmith");

    const RunResult bad = RunProgram(
        packsmith, {QStringLiteral("settings"), program, QStringLiteral("--base-address"),
                    QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("--game-path"), GamePath,
                    QStringLiteral("--list-key"), keys.publisher.PublicKeyText().chopped(2)});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("--list-key takes the public key")))
        << bad.err.toStdString();

    d.Publish(QString());
    testing_support::PhpServer php(d.server);
    const RunResult written = RunProgram(
        packsmith, {QStringLiteral("settings"), program, QStringLiteral("--base-address"),
                    php.baseAddress(), QStringLiteral("--game-path"), GamePath,
                    QStringLiteral("--list-key"), keys.publisher.PublicKeyText()});
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    const RunResult shown = RunProgram(packsmith, {QStringLiteral("show"), program});
    EXPECT_TRUE(shown.out.contains(QStringLiteral("list key: \"") + keys.publisher.PublicKeyText() +
                                   QLatin1Char('"')))
        << shown.out.toStdString();

    const FolderSnapshot before = Snapshot(d.launcher);
    RunResult r = RunProgram(program, {QStringLiteral("--dir"), d.launcher});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.startsWith(XmlBox + QStringLiteral("The update list is not signed")))
        << r.err.toStdString();
    EXPECT_EQ(Snapshot(d.launcher), before);

    d.Publish(keys.publisherPath);
    r = RunProgram(program, {QStringLiteral("--dir"), d.launcher});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.endsWith(UpToDate)) << r.out.toStdString();
}

// The list and its signature reached through redirects to another folder, and sent gzip-encoded:
// the signature is checked over the decoded list wherever it came from, so the signed list is
// taken and a list changed on the way is refused.
TEST(SignedRun, SignatureHoldsThroughRedirectsAndCompression) {
    const Keys keys;
    for (const bool changedOnTheWay : {false, true}) {
        SCOPED_TRACE(changedOnTheWay ? "changed on the way" : "as published");
        Deployment d;
        d.Publish(keys.publisherPath, 30);
        const FolderSnapshot before = Snapshot(d.launcher);
        const QByteArray list = ReadAll(d.ListPath());
        const QByteArray signature = ReadAll(d.SignaturePath());
        testing_support::FaultServer server(testing_support::PublishedFolderHandler(
            d.server,
            [&](const testing_support::FaultRequest& request, testing_support::FaultReply& reply) {
                if (request.target == "/files.xml" || request.target == "/files.xml.sig") {
                    reply.status = 301;
                    reply.headers["Location"] = "/mirror" + request.target;
                    return;
                }
                const bool isList = request.target == "/mirror/files.xml";
                if (!isList && request.target != "/mirror/files.xml.sig") {
                    return;
                }
                QByteArray body = isList ? list : signature;
                if (isList && changedOnTheWay) {
                    body.replace("Data\\a.txt", "Data\\z.txt");
                }
                reply.status = 200;
                reply.body = testing_support::Gzip(body);
                reply.headers["Content-Encoding"] = "gzip";
            }));
        const RunResult r = RunProgram(
            Program, {QStringLiteral("--base-address"), server.baseAddress(),
                      QStringLiteral("--game-path"), GamePath, QStringLiteral("--dir"), d.launcher,
                      QStringLiteral("--list-key"), keys.publisher.PublicKeyText()});
        int encodedAsked = 0;
        for (const testing_support::FaultRequest& request : server.requests()) {
            encodedAsked += request.target.startsWith("/mirror/") &&
                            request.headers.value("accept-encoding").contains("gzip");
        }
        EXPECT_EQ(encodedAsked, 2);
        FolderSnapshot after = Snapshot(d.launcher);
        if (!changedOnTheWay) {
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            after.files.remove(QStringLiteral("bin/data.dat"));
            after.modes.remove(QStringLiteral("bin/data.dat"));
            EXPECT_EQ(after, Snapshot(d.source))
                << Describe(Snapshot(d.source), after).toStdString();
        } else {
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_TRUE(r.err.startsWith(XmlBox)) << r.err.toStdString();
            EXPECT_EQ(after, before) << Describe(before, after).toStdString();
        }
    }
}

}  // namespace
