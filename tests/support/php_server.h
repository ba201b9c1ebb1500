#pragma once
// PHP's built-in web server on 127.0.0.1 with a free port, serving a folder (for download.php
// and the published files). Started in the constructor, stopped in the destructor. php cannot
// listen on port 0, so the server is started on a port that was free a moment ago and trusted
// only once its own process runs and answers there; a port taken meanwhile means another try.

#include <QProcess>
#include <QString>

#include <memory>

namespace testing_support {

class PhpServer {
public:
    // Serves `folder`; throws std::runtime_error when the server does not come up.
    explicit PhpServer(const QString& folder);
    ~PhpServer();
    PhpServer(const PhpServer&) = delete;
    PhpServer& operator=(const PhpServer&) = delete;

    int port() const { return port_; }
    // The server's process (PHP's built-in server answers every request in it).
    qint64 processId() const;
    // "http://127.0.0.1:PORT/" — a base address as the launcher wants it.
    QString baseAddress() const;

private:
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();
// Whether something answers on `port` of 127.0.0.1 (a connection is accepted).
bool LoopbackAccepts(int port);

}  // namespace testing_support
