/*
 * Accepts loopback connections on one thread and serves each on its own, where requests are read,
 * recorded, passed to the handler and answered with the cut the reply asks for. The wait for input
 * and a stalled reply watch stopping_, which lets the destructor join the threads. The request
 * list is shared under a mutex; the stop flag and the body count are atomic. The folder handler at
 * the end is one such handler: it builds replies from files on disk and lets `rewrite` alter them.
 */
#include "support/fault_server.h"

#include "support/bunzip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArrayList>
#include <QDir>
#include <QFile>

#include <stdexcept>

namespace testing_support {

namespace {

bool SendAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL makes a client that
        // has gone away a false result instead of a SIGPIPE, which would end the test program.
        const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

QByteArray Unescape(const QByteArray& text) {
    QByteArray plus = text;
    // Before the percent escapes: done afterwards, a real plus sent as %2B would turn into a space
    // too.
    plus.replace('+', ' ');
    return QByteArray::fromPercentEncoding(plus);
}

QByteArray ExtraHeaders(const FaultReply& reply) {
    QByteArray lines;
    for (auto it = reply.headers.begin(); it != reply.headers.end(); ++it) {
        lines += it.key() + ": " + it.value() + "\r\n";
    }
    return lines;
}

// The start N of a "bytes=N-" range; -1 for none (or a form this server does not serve).
qint64 RangeStart(const FaultRequest& request) {
    const QByteArray range = request.headers.value("range").trimmed();
    if (!range.startsWith("bytes=") || !range.endsWith('-')) {
        return -1;
    }
    bool ok = false;
    // Leaves out the 6 characters of "bytes=" and the final dash: "bytes=100-" has 10, so mid(6,
    // 3) gives "100". For "bytes=-" nothing is left, the conversion fails and the result is -1.
    const qint64 start = range.mid(6, range.size() - 7).toLongLong(&ok);
    return ok && start >= 0 ? start : -1;
}

}  // namespace

// The first pair with this name wins. The name is compared as it was sent, only the value is
// unescaped; a null array means the field is absent.
QByteArray FaultRequest::FormField(const QByteArray& name) const {
    for (const QByteArray& pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq > 0 && pair.left(eq) == name) {
            return Unescape(pair.mid(eq + 1));
        }
    }
    return {};
}

FaultServer::FaultServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so the kernel picks a free one, which getsockname reads back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::listen(listenFd_, 16) ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length)) {
        throw std::runtime_error("fault server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // Started last: the socket already listens, so a client may connect as soon as the constructor
    // returns, and the members declared after thread_ are built before Serve uses them.
    thread_ = std::thread([this] { Serve(); });
}

FaultServer::~FaultServer() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    // Serve joins the connection threads before it returns, so from here on no thread uses the
    // members. Closing the listening socket earlier could give its number to another file while
    // Serve still polls it.
    thread_.join();
    ::close(listenFd_);
}

QString FaultServer::baseAddress() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(port_);
}

std::vector<FaultRequest> FaultServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FaultServer::Serve() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // The thread owns fd and closes it after the last request. A finished thread stays in
        // connections_ until Serve joins it at the end.
        connections_.emplace_back([this, fd] {
            while (!stopping_ && ServeConnection(fd)) {
            }
            ::close(fd);
        });
    }
    for (std::thread& connection : connections_) {
        connection.join();
    }
}

// Serves one request on the connection; answers whether the connection stays open.
bool FaultServer::ServeConnection(int fd) {
    QByteArray data;
    char buffer[65536];
    qsizetype headerEnd = -1;
    // Appends what has arrived to `data`; false when the client has closed, the socket fails or
    // the server stops. Polling in steps of 100 ms lets an idle keep-alive connection notice the
    // stop.
    auto readMore = [&]() {
        for (;;) {
            if (stopping_) {
                return false;
            }
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready < 0) {
                return false;
            }
            if (ready == 0) {
                continue;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return false;
            }
            data.append(buffer, n);
            return true;
        }
    };
    while ((headerEnd = data.indexOf("\r\n\r\n")) < 0) {
        if (!readMore()) {
            return false;
        }
    }
    FaultRequest request;
    const QByteArrayList lines = data.left(headerEnd).split('\n');
    const QByteArrayList first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) {
            request.headers[lines[i].left(colon).trimmed().toLower()] =
                lines[i].mid(colon + 1).trimmed();
        }
    }
    const qint64 length = request.headers.value("content-length", "0").toLongLong();
    data.remove(0, headerEnd + 4);
    while (data.size() < length) {
        if (!readMore()) {
            return false;
        }
    }
    request.body = data.left(length);
    {
        // The lock is released before the handler runs, so a handler may call requests() itself,
        // and finds the current request in it.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }

    const FaultReply reply = handler_(request);
    if (reply.sendBuffer > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &reply.sendBuffer, sizeof reply.sendBuffer);
    }
    const qint64 declared = reply.declaredLength >= 0 ? reply.declaredLength : reply.body.size();
    const QByteArray head = QByteArray("HTTP/1.1 ") + QByteArray::number(reply.status) +
                            (reply.status < 400 ? " OK" : " Error") +
                            "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                            QByteArray::number(declared) + "\r\n" + ExtraHeaders(reply) + "\r\n";
    if (!SendAll(fd, head.constData(), head.size())) {
        return false;
    }
    const qint64 limit = reply.cut == FaultReply::Cut::None
                             ? reply.body.size()
                             : std::min<qint64>(reply.cutAt, reply.body.size());
    for (qint64 sent = 0; sent < limit;) {
        // `chunk` must be above 0, or `sent` would never grow. A limit of 2500 with a chunk of
        // 1000 goes out as 1000, 1000 and 500, with two pauses.
        const qint64 piece = std::min<qint64>(reply.chunk, limit - sent);
        if (!SendAll(fd, reply.body.constData() + sent, piece)) {
            return false;
        }
        bodyBytesSent_ += piece;
        sent += piece;
        if (reply.pause.count() > 0 && sent < limit) {
            std::this_thread::sleep_for(reply.pause);
        }
    }
    switch (reply.cut) {
        case FaultReply::Cut::None:
            // The connection can be used again only if the announced length was true; otherwise
            // the client could not tell where this body ends and the next reply begins.
            return declared == reply.body.size();
        case FaultReply::Cut::Close:
            ::shutdown(fd, SHUT_RDWR);
            return false;
        case FaultReply::Cut::Reset: {
            // Lingering switched on with a time of 0 makes the close() in Serve drop unsent data
            // and send RST instead of FIN, so the client may get fewer than cutAt bytes.
            const linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            return false;
        }
        case FaultReply::Cut::Stall:
            while (!stopping_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return false;
    }
    return false;
}

FaultServer::Handler PublishedFolderHandler(
    const QString& folder, std::function<void(const FaultRequest&, FaultReply&)> rewrite) {
    return [folder, rewrite](const FaultRequest& request) {
        FaultReply reply;
        QByteArray path = QByteArray::fromPercentEncoding(request.target);
        const qsizetype query = path.indexOf('?');
        if (query >= 0) {
            path.truncate(query);
        }
        // The file from byte `from` on; `size` gets its whole size.
        auto readPublished = [&folder](QString name, QByteArray& content, qint64 from = 0,
                                       qint64* size = nullptr) {
            // Backslashes are turned first, so that the check for ".." sees the parts of a name
            // written either way.
            name.replace(QLatin1Char('\\'), QLatin1Char('/'));
            if (name.startsWith(QLatin1Char('/')) || name.split(QLatin1Char('/')).contains("..")) {
                return false;
            }
            QFile file(QDir(folder).filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                return false;
            }
            if (size != nullptr) {
                *size = file.size();
            }
            // A start past the end is held at the end: the read then gives nothing but still
            // succeeds, and the caller compares `from` with `size` to answer 416 rather than 404.
            if (from > 0 && !file.seek(std::min(from, file.size()))) {
                return false;
            }
            content = file.readAll();
            return true;
        };
        if (request.method == "POST" && path == "/download.php") {
            const QByteArray names = Bunzip(request.FormField("files"));
            for (const QByteArray& name : names.split('*')) {
                QByteArray content;
                if (!readPublished(QString::fromUtf8(name), content)) {
                    // The text follows the files already added and the status stays 200: for "a*b"
                    // without b, the body is a's content and then "Missing b".
                    reply.body += "Missing " + name;
                    break;
                }
                reply.body += content;
            }
        } else if (const qint64 from = request.method == "GET" ? RangeStart(request) : -1;
                   from >= 0) {
            qint64 size = 0;
            if (!readPublished(QString::fromUtf8(path.mid(1)), reply.body, from, &size)) {
                reply.status = 404;
                reply.body = "<html><body>Not Found</body></html>";
            } else if (from >= size) {
                // The last byte is size - 1, so N equal to the size is already past the end. An
                // empty file gets this even for N = 0.
                reply.status = 416;
                reply.body.clear();
                reply.headers["Content-Range"] = "bytes */" + QByteArray::number(size);
            } else {
                // For N = 100 in a file of 250 bytes this announces "bytes 100-249/250", with a
                // body of 150 bytes.
                reply.status = 206;
                reply.headers["Content-Range"] = "bytes " + QByteArray::number(from) + '-' +
                                                 QByteArray::number(size - 1) + '/' +
                                                 QByteArray::number(size);
            }
        } else if (!readPublished(QString::fromUtf8(path.mid(1)), reply.body)) {
            reply.status = 404;
            reply.body = "<html><body>Not Found</body></html>";
        }
        if (rewrite) {
            rewrite(request, reply);
        }
        return reply;
    };
}

}  // namespace testing_support
