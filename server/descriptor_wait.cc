#include "server/descriptor_wait.h"

#include <poll.h>

#include <cerrno>

namespace orvane::server {

bool waitUntilReady(int fd, Readiness readiness) {
  pollfd entry{fd, static_cast<short>(readiness == Readiness::readable ? POLLIN : POLLOUT), 0};
  for (;;) {
    int ready = ::poll(&entry, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    // POLLHUP and POLLERR count as ready: the read or write that follows
    // reports the end of input or the failure itself.
    return ready == 1 && (entry.revents & POLLNVAL) == 0;
  }
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace orvane::server
