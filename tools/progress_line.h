// A progress line for long library work: how many records are done and how
// many a second, on one line of a terminal that is redrawn in place (a
// carriage return, no newline) at most four times a second, and ended with a
// newline when the work is done. Where the output is not a terminal (a pipe,
// a file, a script's log) it draws nothing at all, so that what a script
// reads stays as it was.
#ifndef ORVANE_TOOLS_PROGRESS_LINE_H_
#define ORVANE_TOOLS_PROGRESS_LINE_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

namespace orvane::tools {

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The shortest time between two drawings of the line.
  static constexpr std::chrono::milliseconds kRedrawInterval{250};

  // Draws on `out` when `onTerminal` (see isTerminal()), each line starting
  // with `label` ("importing"); `clock` tells the time.
  ProgressLine(std::ostream& out, bool onTerminal, std::string label,
               Clock clock = &std::chrono::steady_clock::now);

  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Counts `records` more done; draws the line when it was last drawn long
  // enough ago (the first call always draws).
  void add(std::size_t records = 1);

  // Draws the final line, ended by a newline. Call it before anything else
  // is written to the same terminal: a message would otherwise be appended
  // to the line. Later calls and add() then do nothing.
  void finish();

 private:
  void draw(std::chrono::steady_clock::time_point now, bool last);

  std::ostream& out_;
  bool shown_;
  std::string label_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawnAt_;
  std::size_t done_ = 0;
  bool drawn_ = false;
  bool finished_ = false;
  // The length of the line drawn last: a shorter one is padded with spaces
  // to cover it.
  std::size_t width_ = 0;
};

// Whether the file descriptor `fd` is a terminal.
bool isTerminal(int fd);

}  // namespace orvane::tools

#endif  // ORVANE_TOOLS_PROGRESS_LINE_H_
