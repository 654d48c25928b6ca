// Reading the input stream line by line.
#ifndef ORVANE_SERVER_LINE_READER_H_
#define ORVANE_SERVER_LINE_READER_H_

#include <optional>
#include <string>
#include <string_view>

namespace orvane::server {

// Splits the bytes of a file descriptor into lines. A line is the bytes up to
// a line feed; the line feed, and a carriage return directly before it, are
// removed. A last line that ends at end of input without a line feed is still
// a line. Lines have no length limit. The reader does not own the descriptor.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line, or nothing once the input has ended or can no longer be
  // read. Blocks until a whole line (or end of input) has arrived, also on
  // a descriptor in non-blocking mode (it then waits for readiness); never
  // reads past what it needs to return it... except for the bytes of later
  // lines that arrive in the same read, which are kept for the next call.
  // The view stays valid until the next call.
  std::optional<std::string_view> next();

 private:
  int fd_;
  std::string buffer_;
  std::size_t lineStart_ = 0;  // where the next line begins in buffer_
  std::size_t scanned_ = 0;    // buffer_[lineStart_, scanned_) holds no line feed
  bool ended_ = false;
};

}  // namespace orvane::server

#endif  // ORVANE_SERVER_LINE_READER_H_
