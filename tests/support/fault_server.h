#pragma once
// A small HTTP/1.1 server on 127.0.0.1 with a free port that answers what a test tells it to,
// and can misbehave on purpose: cut a reply after N bytes (close or reset), stall, answer text.
// One thread accepts connections and each is served on a thread of its own (a client may hold
// an idle keep-alive connection while it opens another); keep-alive is honoured, so a client
// that reuses its connection is served on it. The handler may be called from several threads.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support {

struct FaultRequest {
    QByteArray method;                     // "GET", "POST"
    QByteArray target;                     // "/files.xml", "/download.php", percent-escapes kept
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    // The value of form field `name` of an application/x-www-form-urlencoded body, unescaped.
    QByteArray FormField(const QByteArray& name) const;
};

struct FaultReply {
    enum class Cut {
        None,   // the whole body is sent
        Close,  // after cutAt body bytes the connection is closed cleanly
        Reset,  // after cutAt body bytes the connection is reset (RST)
        Stall,  // after cutAt body bytes nothing more is sent until the server stops
    };
    int status = 200;
    QByteArray body;
    Cut cut = Cut::None;
    qint64 cutAt = 0;
    // Content-Length announced; -1 announces the body's real length.
    qint64 declaredLength = -1;
    // The body is sent in pieces of at most this many bytes, with `pause` between them.
    qint64 chunk = 1 << 20;
    std::chrono::milliseconds pause{0};
    // Bounds the kernel's send buffer of the reply's connection (SO_SNDBUF) when above 0, so
    // that bodyBytesSent follows what the client reads instead of running megabytes ahead.
    int sendBuffer = 0;
    // More header lines, sent as "name: value" (a 206 reply's Content-Range, say).
    QMap<QByteArray, QByteArray> headers;
};

class FaultServer {
public:
    using Handler = std::function<FaultReply(const FaultRequest&)>;

    explicit FaultServer(Handler handler);
    ~FaultServer();  // stops the thread; stalled replies end then
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    int port() const { return port_; }
    QString baseAddress() const;                 // "http://127.0.0.1:PORT/"
    std::vector<FaultRequest> requests() const;  // every request served so far
    // Body bytes handed to the network so far, over all replies (a cut reply counts what went).
    qint64 bodyBytesSent() const { return bodyBytesSent_.load(); }

private:
    void Serve();
    bool ServeConnection(int fd);

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<qint64> bodyBytesSent_{0};
    mutable std::mutex mutex_;
    std::vector<FaultRequest> requests_;
    std::thread thread_;
    std::vector<std::thread> connections_;  // touched by the accepting thread only
};

// A handler that serves a published update-server folder as the real one does: GET of a file
// under it, and POST to download.php answered with the requested .bz2 files back to back (or
// "Missing <name>" for one it lacks). A GET with "Range: bytes=N-" is answered with 206 and the
// file from byte N (416 past its end). `rewrite` may change each reply before it is sent.
FaultServer::Handler PublishedFolderHandler(
    const QString& folder, std::function<void(const FaultRequest&, FaultReply&)> rewrite = {});

}  // namespace testing_support
