#include "server/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/descriptor_wait.h"

namespace orvane::server {
namespace {

constexpr std::size_t kReadChunk = 1 << 16;

std::string_view withoutCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<std::string_view> LineReader::next() {
  for (;;) {
    if (const void* found =
            std::memchr(buffer_.data() + scanned_, '\n', buffer_.size() - scanned_)) {
      std::size_t end = static_cast<const char*>(found) - buffer_.data();
      std::string_view line(buffer_.data() + lineStart_, end - lineStart_);
      lineStart_ = scanned_ = end + 1;
      return withoutCarriageReturn(line);
    }
    scanned_ = buffer_.size();
    if (ended_) {
      if (lineStart_ == buffer_.size()) return std::nullopt;
      std::string_view line(buffer_.data() + lineStart_, buffer_.size() - lineStart_);
      lineStart_ = scanned_ = buffer_.size();
      return withoutCarriageReturn(line);
    }
    // Drop the consumed lines before reading more, so the buffer holds at
    // most one partial line plus one chunk.
    if (lineStart_ > 0) {
      buffer_.erase(0, lineStart_);
      scanned_ -= lineStart_;
      lineStart_ = 0;
    }
    std::size_t oldSize = buffer_.size();
    buffer_.resize(oldSize + kReadChunk);
    ssize_t got;
    for (;;) {
      got = ::read(fd_, buffer_.data() + oldSize, kReadChunk);
      if (got >= 0) break;
      if (errno == EINTR) continue;
      // A non-blocking input with nothing to read yet has not ended.
      if (wouldBlock(errno) && waitUntilReady(fd_, Readiness::readable)) continue;
      break;
    }
    buffer_.resize(oldSize + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got <= 0) ended_ = true;  // end of input, or it can no longer be read
  }
}

}  // namespace orvane::server
