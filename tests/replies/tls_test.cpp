// Whole update runs over https against nginx (Debian's, started unprivileged on free loopback
// ports) with certificates made for the test: a private authority given through SSL_CERT_FILE,
// SSL_CERT_DIR or CURL_CA_BUNDLE is trusted, and an expired, self-signed or wrong-name
// certificate, an unknown authority and a redirect from https down to http are each refused
// with libcurl's own reason in the box.

#include "publish/publish.h"
#include "support/fetch_fixture.h"
#include "support/php_server.h"
#include "support/qt_printers.h"
#include "test_certificates.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <ostream>

namespace reply_testing {
namespace {

using fetch_testing::RunResult;
using fetch_testing::WriteFile;

// 9 * 1048576 + 1 bytes. SetUpTestSuite declares this size for both entries of the list.
constexpr qint64 AboveSingleFetchThreshold = 9437185;
const QString Nginx = QStringLiteral("/usr/sbin/nginx");

// The values index Shared::ports and Count gives its length, so a new site goes before Count. It
// also needs its own site() call in WriteNginxConfig, or its port stays 0.
enum class Site { Good, Expired, SelfSigned, WrongName, DownToHttp, Count };

struct Row {
    const char* name;
    Site site;
    // Only the name is kept here; the test gives SSL_CERT_DIR the hashed folder and the other two
    // the authority's file.
    const char* variable;  // the variable that names the authority; null: none
    // Null: the run succeeds. Else its one box; {base} is the https address, {http} the
    // plain one the downgrade points to.
    const char* box;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// A macro, so that the compiler joins it with the string literal that follows it in a row.
#define NO_LIST \
    "Unable to download...: The update list could not be downloaded from {base}files.xml:\n"

// The boxes are compared word for word, including the reasons that come from the TLS libraries.
// UnknownAuthority uses the good site without a variable, so trust is all that differs from the
// first three rows.
const Row Rows[] = {
    {"PrivateAuthorityThroughSslCertFile", Site::Good, "SSL_CERT_FILE", nullptr},
    {"PrivateAuthorityThroughSslCertDir", Site::Good, "SSL_CERT_DIR", nullptr},
    {"PrivateAuthorityThroughCurlCaBundle", Site::Good, "CURL_CA_BUNDLE", nullptr},
    {"UnknownAuthority", Site::Good, nullptr,
     NO_LIST "SSL certificate problem: unable to get local issuer certificate"},
    {"ExpiredCertificate", Site::Expired, "SSL_CERT_FILE",
     NO_LIST "SSL certificate problem: certificate has expired"},
    {"SelfSignedCertificate", Site::SelfSigned, "SSL_CERT_FILE",
     NO_LIST "SSL certificate problem: self-signed certificate"},
    {"WrongName", Site::WrongName, "SSL_CERT_FILE",
     NO_LIST "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
    {"RedirectDownToHttp", Site::DownToHttp, "SSL_CERT_FILE",
     NO_LIST "HTTP 302 Found to {http}files.xml: not followed (only http and https addresses are, "
             "and never from https to http)"},
};

// One nginx for the whole suite: a site per certificate over one published folder, and a
// plain-http site that the downgrading one points to.
class TlsRuns : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite() {
        // Set before the first assertion, so that TearDownTestSuite has an object to clean up even
        // when setup stops early.
        shared_ = new Shared;
        Shared& s = *shared_;
        ASSERT_TRUE(QFile::exists(Nginx)) << "nginx is installed by scripts/setup.sh";
        ASSERT_TRUE(MakeTestCertificates(s.root.path(), s.certificates));
        const QString source = s.root.filePath(QStringLiteral("source"));
        s.server = s.root.filePath(QStringLiteral("server"));
        WriteFile(source, QStringLiteral("bin/game"), "the game");
        WriteFile(source, QStringLiteral("Data/a.txt"), QByteArray(3000, 'a'));
        publish::Options options;
        options.sourceDir = source;
        options.outputDir = s.server;
        options.scriptPath = QStringLiteral(BRELMAR_SOURCE_DIR "/server/download.php");
        ASSERT_NO_THROW(publish::Publish(options));
        s.source = testing_support::Snapshot(source);
        // nginx serves no PHP here: every entry is fetched by a GET of its own.
        QFile list(s.server + QStringLiteral("/files.xml"));
        ASSERT_TRUE(list.open(QIODevice::ReadOnly));
        QByteArray xml = list.readAll();
        list.close();
        // Only the sizes in the list change. The source snapshot was taken above, so successful
        // runs are still compared with the real contents.
        for (const char* path : {"bin\\game", "Data\\a.txt"}) {
            fetch_testing::DeclareSize(xml, QString::fromLatin1(path), AboveSingleFetchThreshold);
        }
        ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        list.write(xml);
        // Closing flushes the list to disk before nginx can serve it.
        list.close();
        StartNginx(s);
    }
    static void TearDownTestSuite() {
        // nginx gets ten seconds to end by itself; deleting the shared state destroys its
        // QProcess, which kills a process still running.
        if (shared_->nginx.state() != QProcess::NotRunning) {
            shared_->nginx.terminate();
            shared_->nginx.waitForFinished(10000);
        }
        delete shared_;
    }

    // Members are destroyed in reverse order, so nginx is gone before `root` removes the folder it
    // serves from and logs to.
    struct Shared {
        QTemporaryDir root;
        TestCertificates certificates;
        QString server;
        testing_support::FolderSnapshot source;
        int ports[static_cast<int>(Site::Count)] = {};
        int httpPort = 0;
        QProcess nginx;
    };

    // nginx cannot listen on port 0, so each port was free only a moment ago: another server
    // may take one before nginx binds it. nginx then ends after its bind retries, and a new set
    // of ports is tried. The ports are trusted once our own nginx runs and has written its pid
    // file, which it does only after binding every one of them.
    static void StartNginx(Shared& s) {
        const QString prefix = s.root.filePath(QStringLiteral("nginx"));
        // nginx creates the folders named in its temp paths, but not their parent.
        ASSERT_TRUE(QDir().mkpath(prefix + QStringLiteral("/temp")));
        const QString errorLog = prefix + QStringLiteral("/error.log");
        const QString pidFile = prefix + QStringLiteral("/nginx.pid");
        QString log;
        for (int attempt = 0; attempt < 5; ++attempt) {
            // Leftovers of an earlier attempt would mislead this one: an old pid file would pass
            // for a successful bind, and an old log could report a port clash that did not happen
            // again.
            QFile::remove(errorLog);
            QFile::remove(pidFile);
            const QString config = WriteNginxConfig(s, prefix);
            s.nginx.setProcessChannelMode(QProcess::ForwardedChannels);
            // The log is also given by -e because nginx opens its default error log before it
            // reads the configuration, and an unprivileged user may not be able to write there.
            s.nginx.start(Nginx, {QStringLiteral("-p"), prefix, QStringLiteral("-e"), errorLog,
                                  QStringLiteral("-c"), config});
            ASSERT_TRUE(s.nginx.waitForStarted());
            bool bound = false;
            // Waits at most 400 * 25 ms, about ten seconds. waitForFinished doubles as the pause:
            // true means nginx has ended and waiting is pointless, false means the pid file is
            // worth a look.
            for (int i = 0; i < 400 && !bound; ++i) {
                if (s.nginx.waitForFinished(25)) {
                    break;
                }
                bound = QFile::exists(pidFile);
            }
            // The pid file alone is not enough, as nginx may have ended since writing it.
            if (bound && s.nginx.state() == QProcess::Running) {
                bool accepts = true;
                for (int port : s.ports) {
                    accepts = accepts && testing_support::LoopbackAccepts(port);
                }
                ASSERT_TRUE(accepts && testing_support::LoopbackAccepts(s.httpPort));
                return;
            }
            // Reached when nginx ended or ran out of time. The same QProcess can start again only
            // once the old process is finished.
            s.nginx.kill();
            s.nginx.waitForFinished();
            QFile file(errorLog);
            log = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
            // Only a port clash can be cured by other ports; any other error would just repeat, so
            // the loop ends and its log is reported.
            if (!log.contains(QStringLiteral("Address already in use"))) {
                break;
            }
        }
        FAIL() << "nginx did not come up: " << log.toStdString();
    }

    // A configuration over fresh free ports; answers its file name.
    static QString WriteNginxConfig(Shared& s, const QString& prefix) {
        // Picks a port, records it in `ports` and returns the matching server block, so that the
        // configuration and the addresses the tests use agree. Each retry overwrites the ports of
        // the previous attempt.
        const auto site = [&](Site which, const CertificateFiles& files, const QString& body) {
            s.ports[static_cast<int>(which)] = testing_support::FreeLoopbackPort();
            return QStringLiteral(
                       "server { listen 127.0.0.1:%1 ssl; ssl_certificate %2; "
                       "ssl_certificate_key %3; %4 }\n")
                .arg(s.ports[static_cast<int>(which)])
                .arg(files.certificate, files.key, body);
        };
        // Chosen before the sites are written, because the redirect of DownToHttp contains this
        // port.
        s.httpPort = testing_support::FreeLoopbackPort();
        const QString root = QStringLiteral("root %1;").arg(s.server);
        const TestCertificates& c = s.certificates;
        // With daemon and master process off, nginx stays the one process QProcess started, so
        // state(), terminate() and kill() act on the server itself.
        QString config = QStringLiteral(
                             "daemon off; master_process off; worker_processes 1;\n"
                             "error_log %1/error.log; pid %1/nginx.pid;\n"
                             "events { worker_connections 64; }\n"
                             "http { access_log off; default_type application/octet-stream;\n"
                             "client_body_temp_path %1/temp/body; proxy_temp_path %1/temp/proxy;\n"
                             "fastcgi_temp_path %1/temp/fastcgi; uwsgi_temp_path %1/temp/uwsgi;\n"
                             "scgi_temp_path %1/temp/scgi;\n")
                             .arg(prefix);
        config += site(Site::Good, c.good, root);
        config += site(Site::Expired, c.expired, root);
        config += site(Site::SelfSigned, c.selfSigned, root);
        config += site(Site::WrongName, c.wrongName, root);
        // The good certificate lets the handshake succeed, so the redirect is the only thing left
        // to refuse. $request_uri keeps the path: /files.xml goes to /files.xml on the plain port.
        config +=
            site(Site::DownToHttp, c.good,
                 QStringLiteral("return 302 http://127.0.0.1:%1$request_uri;").arg(s.httpPort));
        // Serves the same folder, so a client that did follow the redirect would find the list.
        // The last brace closes the http block.
        config +=
            QStringLiteral("server { listen 127.0.0.1:%1; %2 }\n}\n").arg(s.httpPort).arg(root);
        QFile file(prefix + QStringLiteral("/nginx.conf"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(config.toUtf8()) != config.toUtf8().size()) {
            // ASSERT macros cannot be used in a function that returns a value, so the failure is
            // only recorded here.
            ADD_FAILURE() << "cannot write " << file.fileName().toStdString();
        }
        return file.fileName();
    }

    static inline Shared* shared_ = nullptr;
};

TEST_P(TlsRuns, TrustsThePrivateAuthorityAndRefusesEachBadCertificateWithItsReason) {
    const Row& row = GetParam();
    Shared& s = *shared_;
    QTemporaryDir launcherRoot;
    const QString launcher = launcherRoot.filePath(QStringLiteral("launcher"));
    ASSERT_TRUE(QDir().mkpath(launcher));
    const QString base =
        QStringLiteral("https://127.0.0.1:%1/").arg(s.ports[static_cast<int>(row.site)]);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Variables inherited from the machine could name another authority and change a row's
    // outcome, so all three are cleared before the row's own is set.
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"}) {
        environment.remove(QString::fromLatin1(name));
    }
    if (row.variable != nullptr) {
        const QString name = QString::fromLatin1(row.variable);
        environment.insert(name, name == QLatin1String("SSL_CERT_DIR")
                                     ? s.certificates.authorityFolder
                                     : s.certificates.authority);
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(BRELMAR_BINARY_DIR "/bin/brelmar-update"),
                  {QStringLiteral("--base-address"), base, QStringLiteral("--game-path"),
                   QStringLiteral("bin\\game"), QStringLiteral("--dir"), launcher,
                   QStringLiteral("--retry-delays"), QStringLiteral("10")});
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());

    if (row.box == nullptr) {
        EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
        testing_support::FolderSnapshot files = testing_support::Snapshot(launcher);
        // The source holds only bin/game and Data/a.txt, so bin/data.dat has to leave both maps
        // before the folders can compare equal.
        files.files.remove(QStringLiteral("bin/data.dat"));
        files.modes.remove(QStringLiteral("bin/data.dat"));
        EXPECT_EQ(files, s.source);
    } else {
        EXPECT_EQ(process.exitCode(), 2);
        EXPECT_EQ(err, QString::fromUtf8(row.box)
                               .replace(QStringLiteral("{base}"), base)
                               .replace(QStringLiteral("{http}"),
                                        QStringLiteral("http://127.0.0.1:%1/").arg(s.httpPort)) +
                           QLatin1Char('\n'));
        // A refused run must leave the launcher folder as empty as it was created.
        EXPECT_EQ(testing_support::Snapshot(launcher), testing_support::FolderSnapshot());
    }
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsRuns, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<Row>& instance) {
                             // GoogleTest needs unique names of letters, digits and underscores
                             // here, which limits what a row may be called.
                             return std::string(instance.param.name);
                         });

}  // namespace
}  // namespace reply_testing
