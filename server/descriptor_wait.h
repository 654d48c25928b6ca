// Waiting for a file descriptor that is in non-blocking mode.
#ifndef ORVANE_SERVER_DESCRIPTOR_WAIT_H_
#define ORVANE_SERVER_DESCRIPTOR_WAIT_H_

namespace orvane::server {

// What to wait for.
enum class Readiness { readable, writable };

// Blocks until `fd` is ready as asked, or reports a hang-up or an error
// that the next read or write will show; for a descriptor in non-blocking
// mode whose read or write failed with EAGAIN or EWOULDBLOCK. Returns false
// when the descriptor cannot be waited for at all (it is not open, or the
// wait itself fails): the caller must then give up instead of retrying.
bool waitUntilReady(int fd, Readiness readiness);

// Whether the errno of a failed read or write says only that the
// descriptor is in non-blocking mode and not ready.
bool wouldBlock(int error);

}  // namespace orvane::server

#endif  // ORVANE_SERVER_DESCRIPTOR_WAIT_H_
