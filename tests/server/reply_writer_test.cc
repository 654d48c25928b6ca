#include "server/reply_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <csignal>

namespace orvane::server {
namespace {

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
  EXPECT_TRUE(writeReply(fds[1], {{"z", "a/b\nc"}, {"a", 1.5}}));
  close(fds[1]);
  EXPECT_EQ(drain(fds[0]), "{\"a\":1.5,\"z\":\"a/b\\nc\"}\n");
  close(fds[0]);
}

TEST(ReplyWriterTest, UnwritableReplyWritesNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_TRUE(writeReply(fds[1], {{"a", std::nan("")}}));
  close(fds[1]);
  EXPECT_EQ(drain(fds[0]), "");
  close(fds[0]);
}

TEST(ReplyWriterTest, VanishedReaderIsAFailedWriteNotACrash) {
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
