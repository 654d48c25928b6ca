// orvane-library's progress line on a real terminal: import and export draw
// it on standard error when that is a terminal, and every message after it
// starts on a line of its own. (On pipes, as every other test runs the
// program, nothing of it appears.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/orvane_binaries.h"

namespace orvane::tools {
namespace {

using testing::kHangGuard;
using testing::kLibraryBinary;
using testing::TempFolder;

struct TerminalOutcome {
  std::string err;  // what the program drew on the terminal
  int exitCode = -1;
};

// Runs orvane-library with `args`, standard error on a raw terminal (no
// line-feed translation), standard input and output on /dev/null.
TerminalOutcome runOnTerminal(const TempFolder& folder, std::vector<std::string> args) {
  int terminal = -1;
  int device = -1;
  struct termios raw {};
  cfmakeraw(&raw);
  if (::openpty(&terminal, &device, nullptr, &raw, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  const std::string home = "HOME=" + folder.path().string();
  std::vector<char*> argv;
  std::string program = kLibraryBinary;
  argv.push_back(program.data());
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  char locale[] = "LC_ALL=C.UTF-8";
  std::string homeSetting = home;
  char* envp[] = {locale, homeSetting.data(), nullptr};

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(device, 2) < 0) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  ::close(device);
  TerminalOutcome outcome;
  char buffer[4096];
  for (;;) {
    struct pollfd ready = {terminal, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(kHangGuard.count())) <= 0) break;
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO: the program closed its end
    outcome.err.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

std::string memoryLine(int n) {
  char id[37];
  std::snprintf(id, sizeof id, "6F1C0E52-4D4A-4B8E-9C2B-%012d", n);
  return std::string(R"({"recordName":")") + id + R"(","payload":{"id":")" + id +
         R"(","title":"Note )" + std::to_string(n) + "\"}}\n";
}

// What a run drew on the terminal: the progress lines, each after a carriage
// return up to the first line feed, and the rest.
struct Drawing {
  std::vector<std::string> lines;  // without a trailing rate and padding
  std::string after;
};

// Takes the rate (", N records/s") and the padding off a progress line.
std::string withoutRate(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  const std::string unit = " records/s";
  const std::size_t comma = line.rfind(", ");
  if (comma == std::string::npos || !line.ends_with(unit)) return line;
  const std::string number = line.substr(comma + 2, line.size() - unit.size() - comma - 2);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return line;
  return line.substr(0, comma);
}

Drawing drawing(const std::string& err) {
  Drawing drawn;
  const std::size_t end = err.find('\n');
  if (err.empty() || err[0] != '\r' || end == std::string::npos) {
    drawn.after = err;
    return drawn;
  }
  std::size_t at = 1;
  for (;;) {
    const std::size_t next = err.find('\r', at);
    const std::size_t stop = next == std::string::npos || next > end ? end : next;
    drawn.lines.push_back(withoutRate(err.substr(at, stop - at)));
    if (stop == end) break;
    at = stop + 1;
  }
  drawn.after = err.substr(end + 1);
  return drawn;
}

TEST(OrvaneLibraryProgressTest, DrawsOnATerminalAndEndsTheLineBeforeAnyMessage) {
  TempFolder folder;
  const std::string library = (folder.path() / "library.sqlite3").string();
  const std::string good = (folder.path() / "good.jsonl").string();
  const std::string bad = (folder.path() / "bad.jsonl").string();
  std::ofstream(good) << memoryLine(1) << memoryLine(2) << memoryLine(3);
  std::ofstream(bad) << memoryLine(1) << "not json\n" << memoryLine(3);

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string label;     // every progress line starts with it
    std::string last;      // the final progress line, without its rate
    std::string after;     // what follows the final line starts so
    std::string afterEnd;  // and ends so
  } cases[] = {
      {{"--library", library, "import", good},
       0,
       "import: ",
       "import: 3 records",
       "orvane-library: imported 3 records into " + library + ": 3 readable memories\n",
       ""},
      {{"--library", library, "export"}, 0, "export: ", "export: 3 records", "", ""},
      {{"--library", library, "import", bad},
       1,
       "import: ",
       "import: 1 record",
       "orvane-library: " + bad + ", line 2: ",
       "; nothing was imported\n"},
  };
  for (const Case& c : cases) {
    const TerminalOutcome outcome = runOnTerminal(folder, c.args);
    const std::string command = c.args[2];
    EXPECT_EQ(outcome.exitCode, c.exitCode) << command << ": " << outcome.err;
    const Drawing drawn = drawing(outcome.err);
    ASSERT_GE(drawn.lines.size(), 2u) << command << " drew: " << outcome.err;
    EXPECT_EQ(drawn.lines.front(), c.label + "1 record") << command;
    for (const std::string& line : drawn.lines) {
      EXPECT_TRUE(line.starts_with(c.label)) << command << ": " << line;
    }
    EXPECT_EQ(drawn.lines.back(), c.last) << command;
    if (c.afterEnd.empty()) {
      EXPECT_EQ(drawn.after, c.after) << command;
    } else {
      EXPECT_TRUE(drawn.after.starts_with(c.after)) << command << ": " << drawn.after;
      EXPECT_TRUE(drawn.after.ends_with(c.afterEnd)) << command << ": " << drawn.after;
      EXPECT_EQ(drawn.after.find('\n'), drawn.after.size() - 1) << command << ": " << drawn.after;
    }
  }
}

}  // namespace
}  // namespace orvane::tools
