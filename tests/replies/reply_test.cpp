// Whole update runs of the real brelmar-update against servers that redirect, answer an error
// status or encode their replies: every redirect within the rules is followed and the folder
// ends identical to the source; every other reply ends the run with a box that names what the
// server did, and the folder as it was.

#include "support/fetch_fixture.h"
#include "support/gzip.h"
#include "support/qt_printers.h"

#include <QFile>

#include <functional>
#include <mutex>
#include <ostream>

namespace reply_testing {
namespace {

using fetch_testing::FetchTest;
using fetch_testing::RequestedNames;
using fetch_testing::RunResult;
using fetch_testing::TempFilesIn;
using fetch_testing::WriteFile;
using testing_support::FaultReply;
using testing_support::FaultRequest;
using testing_support::FaultServer;

#define CASE_HINT "Path is case-sensitive - try to correct it."
#define NO_LIST \
    "Unable to download...: The update list could not be downloaded from {base}files.xml:\n"
#define NO_SINGLE "Unable to download...: Data\\m1.bin\n"
#define NO_BULK "Unable to download...: {first}\n"
#define NOT_FOLLOWED_PROTOCOL \
    ": not followed (only http and https addresses are, and never from https to http)"

// What the two servers of a row know of each other while they answer.
struct Servers {
    QByteArray base;   // "http://127.0.0.1:A/": the configured one
    QByteArray other;  // "http://127.0.0.1:B/": another port
    QString folder;    // the published folder
};

enum class Kind { List, Single, Bulk, Other };

Kind KindOf(const FaultRequest& request) {
    if (request.method == "POST") {
        return Kind::Bulk;
    }
    if (request.target == "/files.xml") {
        return Kind::List;
    }
    return request.target.endsWith(".bz2") ? Kind::Single : Kind::Other;
}

void Redirect(FaultReply& reply, int status, const QByteArray& location) {
    reply.status = status;
    reply.body = "<html><body>Moved</body></html>";
    reply.headers["Location"] = location;
}

struct Row {
    const char* name;
    // What the configured server (`onBase`) and the other one (`onOther`) make of each reply
    // of the published folder; null: served as published.
    std::function<void(const Servers&, const FaultRequest&, FaultReply&)> onBase;
    std::function<void(const Servers&, const FaultRequest&, FaultReply&)> onOther;
    // Empty: the run succeeds and the folder equals the source. Else every box, as
    // "caption: text" lines; {base} and {other} are the servers' addresses, {first} the first
    // entry of the first bulk request.
    const char* boxes;
    // Checks the requests each server saw (after a successful run, say); may be null.
    std::function<void(const std::vector<FaultRequest>& base,
                       const std::vector<FaultRequest>& other)>
        check;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// A reply of `status` with an error page for every request of `kind`.
std::function<void(const Servers&, const FaultRequest&, FaultReply&)> StatusFor(Kind kind,
                                                                                int status) {
    return [kind, status](const Servers&, const FaultRequest& request, FaultReply& reply) {
        if (KindOf(request) == kind) {
            reply.status = status;
            reply.body = "<html><head><title>" + QByteArray::number(status) +
                         "</title></head><body><center><h1>" + QByteArray::number(status) +
                         "</h1></center><hr><center>nginx</center></body></html>";
        }
    };
}

// A row whose server answers every request of `kind` with `status`; `boxes` as in Row.
Row StatusRow(const char* name, Kind kind, int status, const char* boxes) {
    return {name, StatusFor(kind, status), {}, boxes, nullptr};
}

bool OnlyConfiguredAddressesAsked(const std::vector<FaultRequest>& requests) {
    for (const FaultRequest& request : requests) {
        if (request.target.startsWith("/new/") && request.target != "/new/files.xml") {
            return false;
        }
    }
    return true;
}

const Row Rows[] = {
    {"ListMovedPermanently",
     [](const Servers& s, const FaultRequest& request, FaultReply& reply) {
         if (request.target == "/files.xml") {
             Redirect(reply, 301, s.base + "new/files.xml");
         } else if (request.target == "/new/files.xml") {
             QFile list(s.folder + QStringLiteral("/files.xml"));
             ASSERT_TRUE(list.open(QIODevice::ReadOnly));
             reply.status = 200;
             reply.body = list.readAll();
         }
     },
     {},
     nullptr,
     // The base address for the files stays the configured one.
     [](const std::vector<FaultRequest>& base, const std::vector<FaultRequest>&) {
         EXPECT_TRUE(OnlyConfiguredAddressesAsked(base));
         EXPECT_EQ(std::count_if(base.begin(), base.end(),
                                 [](const FaultRequest& r) { return r.target == "/download.php"; }),
                   1);
     }},
    {"SingleFileRedirectChainToAnotherPort",
     [](const Servers& s, const FaultRequest& request, FaultReply& reply) {
         if (KindOf(request) == Kind::Single) {
             Redirect(reply, 302, s.other + "hop/1" + request.target);
         }
     },
     [](const Servers& s, const FaultRequest& request, FaultReply& reply) {
         if (request.target.startsWith("/hop/1/")) {
             Redirect(reply, 302, s.other + "hop/2/" + request.target.mid(7));
         } else if (request.target.startsWith("/hop/2/")) {
             QFile file(s.folder + QLatin1Char('/') +
                        QString::fromUtf8(QByteArray::fromPercentEncoding(request.target.mid(7))));
             ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
             reply.status = 200;
             reply.body = file.readAll();
         }
     },
     nullptr,
     [](const std::vector<FaultRequest>&, const std::vector<FaultRequest>& other) {
         ASSERT_EQ(other.size(), 2u);
         EXPECT_EQ(other[1].target, "/hop/2/Data/m1.bin.bz2");
     }},
    {"BulkTemporaryRedirectKeepsThePost",
     [](const Servers& s, const FaultRequest& request, FaultReply& reply) {
         if (KindOf(request) == Kind::Bulk) {
             Redirect(reply, 307, s.other + "download.php");
         }
     },
     {},
     nullptr,
     [](const std::vector<FaultRequest>&, const std::vector<FaultRequest>& other) {
         ASSERT_EQ(other.size(), 1u);
         EXPECT_EQ(other[0].method, "POST");
         EXPECT_FALSE(other[0].FormField("files").isEmpty());
     }},
    {"BulkFoundWouldBecomeAGet",
     [](const Servers& s, const FaultRequest& request, FaultReply& reply) {
         if (KindOf(request) == Kind::Bulk) {
             Redirect(reply, 302, s.other + "download.php");
         }
     },
     {},
     "Unable to download...: {first}\nHTTP 302 Found to {other}download.php: not followed, "
     "since it would turn the request into a GET (only 307 and 308 keep a POST)",
     [](const std::vector<FaultRequest>&, const std::vector<FaultRequest>& other) {
         EXPECT_TRUE(other.empty());
     }},
    {"ListRedirectToAFile",
     [](const Servers&, const FaultRequest& request, FaultReply& reply) {
         if (KindOf(request) == Kind::List) {
             Redirect(reply, 302, "file:///etc/passwd");
         }
     },
     {},
     NO_LIST "HTTP 302 Found to file:///etc/passwd" NOT_FOLLOWED_PROTOCOL,
     nullptr},
    // The body of a redirect that cannot be followed is never the list, even when it is one.
    {"ListFoundWithTheListAsItsBody",
     [](const Servers&, const FaultRequest& request, FaultReply& reply) {
         if (KindOf(request) == Kind::List) {
             reply.status = 302;
         }
     },
     {},
     NO_LIST "HTTP 302 Found without a redirect address",
     nullptr},
    {"SixRedirectsInALoop",
     [](const Servers& s, const FaultRequest& request, FaultReply& reply) {
         if (KindOf(request) == Kind::List) {
             Redirect(reply, 302, s.base + "loop/1");
         } else if (request.target.startsWith("/loop/")) {
             const int hop = request.target.mid(6).toInt();
             Redirect(reply, 302, s.base + "loop/" + QByteArray::number(hop % 3 + 1));
         }
     },
     {},
     NO_LIST "more than 5 redirects (the last to {base}loop/3): not followed",
     [](const std::vector<FaultRequest>& base, const std::vector<FaultRequest>&) {
         EXPECT_EQ(base.size(), 6u);  // the list and five hops; the sixth is not asked
     }},
    StatusRow("ListNotFound", Kind::List, 404, NO_LIST "HTTP 404 Not Found"),
    StatusRow("ListTooLarge", Kind::List, 413, NO_LIST "HTTP 413 Content Too Large"),
    StatusRow("ListServerError", Kind::List, 500, NO_LIST "HTTP 500 Internal Server Error"),
    StatusRow("ListBadGateway", Kind::List, 502, NO_LIST "HTTP 502 Bad Gateway"),
    StatusRow("SingleNotFound", Kind::Single, 404, NO_SINGLE "HTTP 404 Not Found"),
    StatusRow("SingleTooLarge", Kind::Single, 413, NO_SINGLE "HTTP 413 Content Too Large"),
    StatusRow("SingleServerError", Kind::Single, 500, NO_SINGLE "HTTP 500 Internal Server Error"),
    StatusRow("SingleBadGateway", Kind::Single, 502, NO_SINGLE "HTTP 502 Bad Gateway"),
    StatusRow("BulkNotFound", Kind::Bulk, 404, NO_BULK "HTTP 404 Not Found"),
    StatusRow("BulkTooLarge", Kind::Bulk, 413, NO_BULK "HTTP 413 Content Too Large"),
    StatusRow("BulkServerError", Kind::Bulk, 500, NO_BULK "HTTP 500 Internal Server Error"),
    StatusRow("BulkBadGateway", Kind::Bulk, 502, NO_BULK "HTTP 502 Bad Gateway"),
    // The one answer after which the hint about case helps.
    {"BulkMissing",
     [](const Servers&, const FaultRequest& request, FaultReply& reply) {
         if (KindOf(request) == Kind::Bulk) {
             reply.body = "Missing " + RequestedNames(request).value(0).toUtf8();
         }
     },
     {},
     NO_BULK CASE_HINT,
     nullptr},
    {"GzipEncodedList",
     [](const Servers&, const FaultRequest& request, FaultReply& reply) {
         if (KindOf(request) == Kind::List &&
             request.headers.value("accept-encoding").contains("gzip")) {
             reply.body = testing_support::Gzip(reply.body);
             reply.headers["Content-Encoding"] = "gzip";
         }
     },
     {},
     nullptr,
     [](const std::vector<FaultRequest>& base, const std::vector<FaultRequest>&) {
         ASSERT_FALSE(base.empty());
         EXPECT_TRUE(base[0].headers.value("accept-encoding").contains("gzip"));
     }},
};

constexpr qint64 AboveSingleFetchThreshold = 9437185;

class ReplyTable : public FetchTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ReplyTable, RunFollowsOrNamesWhatTheServerDid) {
    const Row& row = GetParam();
    WriteFile(source_, QStringLiteral("bin/game"), "the game");
    WriteFile(source_, QStringLiteral("Data/m1.bin"), QByteArray(5000, 'm'));
    WriteFile(source_, QStringLiteral("Data/a.txt"), "a text");
    WriteFile(source_, QStringLiteral("Data/b b.txt"), "another text");
    Publish();
    // Data\m1.bin is fetched by a request of its own.
    {
        QFile list(server_ + QStringLiteral("/files.xml"));
        ASSERT_TRUE(list.open(QIODevice::ReadOnly));
        QByteArray xml = list.readAll();
        list.close();
        fetch_testing::DeclareSize(xml, QStringLiteral("Data\\m1.bin"), AboveSingleFetchThreshold);
        ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        list.write(xml);
    }

    Servers servers;
    servers.folder = server_;
    std::mutex mutex;
    QString first;  // the first entry of the first bulk request
    const auto rewrite = [&](const auto& change) {
        return [&, change](const FaultRequest& request, FaultReply& reply) {
            std::lock_guard lock(mutex);
            if (request.method == "POST" && first.isEmpty()) {
                first = RequestedNames(request).value(0).chopped(4);
            }
            if (change) {
                change(servers, request, reply);
            }
        };
    };
    FaultServer other(testing_support::PublishedFolderHandler(server_, rewrite(row.onOther)));
    FaultServer base(testing_support::PublishedFolderHandler(server_, rewrite(row.onBase)));
    servers.base = base.baseAddress().toUtf8();
    servers.other = other.baseAddress().toUtf8();

    const RunResult r =
        Update(base.baseAddress(), {QStringLiteral("--retry-delays"), QStringLiteral("10,10")});

    if (row.boxes == nullptr) {
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.err, QString());
        EXPECT_EQ(LauncherFiles(), testing_support::Snapshot(source_));
    } else {
        std::lock_guard lock(mutex);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, QString::fromUtf8(row.boxes)
                                 .replace(QStringLiteral("{base}"), base.baseAddress())
                                 .replace(QStringLiteral("{other}"), other.baseAddress())
                                 .replace(QStringLiteral("{first}"), first) +
                             QLatin1Char('\n'));
        // Only a file that arrived whole and checked may be there, never a broken one.
        const testing_support::FolderSnapshot source = testing_support::Snapshot(source_);
        const testing_support::FolderSnapshot after = LauncherFiles();
        for (auto it = after.files.begin(); it != after.files.end(); ++it) {
            EXPECT_EQ(it.value(), source.files.value(it.key())) << it.key().toStdString();
        }
    }
    EXPECT_EQ(TempFilesIn(launcher_), QStringList());
    if (row.check) {
        row.check(base.requests(), other.requests());
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyTable, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<Row>& instance) {
                             return std::string(instance.param.name);
                         });

}  // namespace
}  // namespace reply_testing
