/*
 * Keeps a running record count and redraws it, with the average rate, over itself on an output
 * stream. add() accumulates and draws when a redraw is due, finish() forces the last drawing, and
 * both go through draw(), which stores the time and width the next redraw depends on.
 */
#include "tools/progress_line.h"

#include <unistd.h>

#include <utility>

namespace orvane::tools {

namespace {

// Below this the rate would mostly measure the clock's granularity.
constexpr std::chrono::milliseconds kShortestRatedTime{100};

std::string counted(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

}  // namespace

ProgressLine::ProgressLine(std::ostream& out, bool onTerminal, std::string label, Clock clock)
    : out_(out), shown_(onTerminal), label_(std::move(label)), clock_(std::move(clock)) {
  if (shown_) start_ = clock_();
}

void ProgressLine::add(std::size_t records) {
  if (!shown_ || finished_) return;
  done_ += records;
  const auto now = clock_();
  if (!drawn_ || now - drawnAt_ >= kRedrawInterval) draw(now, false);
}

void ProgressLine::finish() {
  if (!shown_ || finished_) return;
  draw(clock_(), true);
  finished_ = true;
}

void ProgressLine::draw(std::chrono::steady_clock::time_point now, bool last) {
  std::string line = label_ + ": " + counted(done_);
  const auto elapsed = now - start_;
  // Also keeps a zero elapsed time out of the division. The rate is cut to a whole number: 500
  // records in 1.5 s give 333.
  if (elapsed >= kShortestRatedTime) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    line += ", " + std::to_string(static_cast<long long>(static_cast<double>(done_) / seconds)) +
            " records/s";
  }
  const std::size_t width = line.size();
  // Blanks the tail of a longer previous line. width_ then takes the unpadded length, as that tail
  // is now spaces.
  if (width < width_) line.append(width_ - width, ' ');
  width_ = width;
  out_ << '\r' << line << (last ? "\n" : "") << std::flush;
  drawn_ = true;
  drawnAt_ = now;
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace orvane::tools
