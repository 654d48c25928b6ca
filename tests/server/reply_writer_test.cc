/*
 * Checks that a reply is written to a descriptor as one whole line of JSON, whether the output
 * blocks, is slow, or is gone. Each test writes into a pipe and reads the other end back with
 * drain().
 */
#include "server/reply_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <string>
#include <thread>

namespace orvane::server {
namespace {

// Stops at end of file or at any read error, so the write end must be closed for a blocking read
// to finish.
std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

TEST(ReplyWriterTest, WritesOneSortedLine) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The members are given out of order and come out sorted. The newline inside the text is
  // escaped, which keeps the reply on one line.
  EXPECT_TRUE(writeReply(fds[1], {{"z", "a/b\nc"}, {"a", 1.5}}));
  close(fds[1]);
  EXPECT_EQ(drain(fds[0]), "{\"a\":1.5,\"z\":\"a/b\\nc\"}\n");
  close(fds[0]);
}

TEST(ReplyWriterTest, UnwritableReplyWritesNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // JSON has no form for NaN. The call still returns true, as nothing failed on the descriptor.
  EXPECT_TRUE(writeReply(fds[1], {{"a", std::nan("")}}));
  close(fds[1]);
  EXPECT_EQ(drain(fds[0]), "");
  close(fds[0]);
}

// A non-blocking output whose reader is slow: every reply, each larger than
// the pipe holds, arrives whole and on its own line.
TEST(ReplyWriterTest, NonBlockingOutputToASlowReader) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  const std::string big(200'000, 'x');
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int flags = fcntl(fds[0], F_GETFL);
    // Only the read end becomes blocking, so drain() waits for more data and doesn't stop at the
    // first empty moment. The write end stays non-blocking.
    fcntl(fds[0], F_SETFL, flags & ~O_NONBLOCK);
    received = drain(fds[0]);
  });
  for (int id = 1; id <= 3; ++id) EXPECT_TRUE(writeReply(fds[1], {{"id", id}, {"text", big}}));
  close(fds[1]);
  reader.join();
  close(fds[0]);
  std::string expected;
  for (int id = 1; id <= 3; ++id) {
    expected += "{\"id\":" + std::to_string(id) + ",\"text\":\"" + big + "\"}\n";
  }
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

TEST(ReplyWriterTest, VanishedReaderIsAFailedWriteNotACrash) {
  // Without this, writing to a pipe that has no reader would kill the process with a signal before
  // the write could report its failure.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  EXPECT_FALSE(writeReply(fds[1], {{"a", 1}}));
  close(fds[1]);
  EXPECT_FALSE(writeReply(-1, {{"a", 1}}));
}

}  // namespace
}  // namespace orvane::server
