/*
 * Starts php's own web server as a child process on a port picked in advance, and waits until it
 * answers. FreeLoopbackPort picks the port, LoopbackAccepts probes it, and the constructor repeats
 * the pair with a new port when the child ends early or does not answer. A constructed PhpServer
 * therefore has a server that was accepting connections a moment before.
 */
#include "support/php_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QThread>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace testing_support {

bool LoopbackAccepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On loopback a port without a listener refuses at once, so this blocking connect serves as a
    // quick probe. The connection is closed without sending anything.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel choose; getsockname then tells which port it gave.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    // The port comes back in network byte order. Once the socket is closed the port is free for
    // the caller, but for any other process too.
    const int port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

PhpServer::PhpServer(const QString& folder) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = FreeLoopbackPort();
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->setStandardOutputFile(QProcess::nullDevice());
        process_->start(
            QStringLiteral("php"),
            {QStringLiteral("-d"), QStringLiteral("display_errors=stderr"), QStringLiteral("-S"),
             QStringLiteral("127.0.0.1:%1").arg(port_), QStringLiteral("-t"), folder});
        // A php that does not start ends the constructor at once, since another port would not
        // help.
        if (!process_->waitForStarted(10000)) {
            throw std::runtime_error("php could not be started");
        }
        // php's server cannot take port 0, so the port was free only a moment ago: another
        // server may have taken it since. php then fails to listen and ends at once, so the
        // port is trusted only while our own process runs, before and a little after it
        // answers.
        for (int i = 0; i < 200; ++i) {
            if (process_->state() != QProcess::Running) {
                break;
            }
            if (LoopbackAccepts(port_)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                // No event loop runs here, so waitForFinished(0) makes QProcess look for an exit
                // that state() may not show yet. The second probe then tells that the port still
                // answers after the 50 ms pause.
                if (process_->state() == QProcess::Running && !process_->waitForFinished(0) &&
                    LoopbackAccepts(port_)) {
                    return;
                }
                break;
            }
            // 200 rounds of 25 ms give each attempt about 5 seconds to come up.
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // Reached both when php has ended and when it never answered; the wait collects the
        // process before the next attempt replaces it.
        process_->kill();
        process_->waitForFinished();
    }
    throw std::runtime_error("php's server did not come up");
}

PhpServer::~PhpServer() {
    if (process_) {
        process_->terminate();
        // php gets 3 seconds to end by itself before it is killed.
        if (!process_->waitForFinished(3000)) {
            process_->kill();
            process_->waitForFinished();
        }
    }
}

qint64 PhpServer::processId() const {
    return process_ ? process_->processId() : 0;
}

QString PhpServer::baseAddress() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(port_);
}

}  // namespace testing_support
