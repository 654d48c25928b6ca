#include "server/reply_writer.h"

#include <unistd.h>

#include <cerrno>

#include "common/json_writer.h"
#include "server/descriptor_wait.h"

namespace orvane::server {

bool writeReply(int fd, const boost::json::object& reply) {
  auto text = json::write(reply, json::Style::wire);
  if (!text.ok()) return true;  // nothing to write: not a failure of the stream
  std::string& bytes = text.value();
  bytes += '\n';
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A non-blocking output that is full: wait for the reader, so that
      // the reply goes out whole and the next one starts on its own line.
      if (wouldBlock(errno) && waitUntilReady(fd, Readiness::writable)) continue;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace orvane::server
