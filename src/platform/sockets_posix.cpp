/*
 * Sets one socket option and turns a failed call into its errno.
 */
#include "platform/sockets.h"

#include <sys/socket.h>

#include <cerrno>

namespace platform {

int BoundReceiveBuffer(int socket, int bytes) {
    return ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 ? 0 : errno;
}

}  // namespace platform
