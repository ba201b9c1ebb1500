#pragma once
// The sockets that libcurl opens, where the engine needs more than libcurl's options. Any
// thread; the socket stays its owner's.

namespace platform {

// Bounds the kernel's receive buffer of `socket` to about `bytes` (SO_RCVBUF; the kernel
// doubles it for its own bookkeeping and no longer grows it by itself). Before the socket
// connects, so that the window it offers follows. Answers 0 or the error number.
int BoundReceiveBuffer(int socket, int bytes);

}  // namespace platform
