/*
 * Checks how a byte stream read from a descriptor is cut into lines, using real pipes so that
 * partial reads, end of file and non-blocking descriptors behave as they do in use. A second
 * thread writes while the test thread calls next() until it yields nothing, which happens once the
 * write end is closed and the last line has been handed out.
 */
#include "server/line_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace orvane::server {
namespace {

// The lines a reader yields for `input`, fed through a pipe.
std::vector<std::string> linesOf(const std::string& input) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // Writing needs its own thread: a pipe holds a limited amount, so a three-megabyte input written
  // before any reading would block for good.
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < input.size()) {
      // A pipe may take only part of what is offered, so the loop carries on from the count
      // accepted so far.
      ssize_t n = write(fds[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // Closing the write end is what ends the input; without it the reading loop would never
    // finish.
    close(fds[1]);
  });
  std::vector<std::string> lines;
  LineReader reader(fds[0]);
  while (auto line = reader.next()) lines.emplace_back(*line);
  writer.join();
  close(fds[0]);
  return lines;
}

TEST(LineReaderTest, Framing) {
  using Lines = std::vector<std::string>;
  // The NUL case passes explicit lengths, since a string built from a plain literal would stop at
  // the first zero byte.
  struct Case {
    const char* name;
    std::string input;
    Lines lines;
  } cases[] = {
      {"empty input", "", {}},
      {"one line", "a\n", {"a"}},
      {"last line without feed", "a\nb", {"a", "b"}},
      {"crlf", "a\r\nb\r\n", {"a", "b"}},
      {"lone cr stays", "a\rb\n", {"a\rb"}},
      {"only the last cr goes", "a\r\r\n", {"a\r"}},
      {"empty lines", "\n\n", {"", ""}},
      {"nul bytes", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  for (const auto& c : cases) EXPECT_EQ(linesOf(c.input), c.lines) << c.name;
}

TEST(LineReaderTest, LinesLongerThanAnyBuffer) {
  std::string big(3'000'000, 'x');
  auto lines = linesOf("s\n" + big + "\nt");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], big);
  EXPECT_EQ(lines[2], "t");
}

// A non-blocking input with nothing to read yet has not ended: the reader
// waits for the rest of the line.
TEST(LineReaderTest, NonBlockingInputArrivingInPieces) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  std::thread writer([&] {
    for (std::string_view piece : {"{\"a\"", ":1}\nsec", "ond\n", "last"}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_EQ(write(fds[1], piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    close(fds[1]);
  });
  std::vector<std::string> lines;
  LineReader reader(fds[0]);
  while (auto line = reader.next()) lines.emplace_back(*line);
  writer.join();
  close(fds[0]);
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "second", "last"}));
}

TEST(LineReaderTest, UnreadableDescriptorEndsInput) {
  LineReader reader(-1);
  EXPECT_FALSE(reader.next());
}

}  // namespace
}  // namespace orvane::server
