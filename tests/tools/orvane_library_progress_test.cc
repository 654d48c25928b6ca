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
#include <regex>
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

// `text` as a regular expression that matches only itself.
std::string literal(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

TEST(OrvaneLibraryProgressTest, DrawsOnATerminalAndEndsTheLineBeforeAnyMessage) {
  TempFolder folder;
  const std::string library = (folder.path() / "library.sqlite3").string();
  const std::string good = (folder.path() / "good.jsonl").string();
  const std::string bad = (folder.path() / "bad.jsonl").string();
  std::ofstream(good) << memoryLine(1) << memoryLine(2) << memoryLine(3);
  std::ofstream(bad) << memoryLine(1) << "not json\n" << memoryLine(3);

  // The progress lines, then the last one ended by a line feed.
  const std::string rate = "(, [0-9]+ records/s)? *";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string drawn;  // a regular expression for the whole of standard error
  } cases[] = {
      {{"--library", library, "import", good},
       0,
       "\rimport: 1 record(" + rate + "\rimport: [0-9]+ records?)*" + rate + "\rimport: 3 records" +
           rate + "\n" + "orvane-library: imported 3 records into " + literal(library) +
           ": 3 readable memories\n"},
      {{"--library", library, "export"},
       0,
       "\rexport: 1 record(" + rate + "\rexport: [0-9]+ records?)*" + rate + "\rexport: 3 records" +
           rate + "\n"},
      {{"--library", library, "import", bad},
       1,
       "\rimport: 1 record" + rate + "\rimport: 1 record" + rate + "\n" +
           "orvane-library: " + literal(bad) + ", line 2: [^\r\n]*; nothing was imported\n"},
  };
  for (const Case& c : cases) {
    const TerminalOutcome outcome = runOnTerminal(folder, c.args);
    const std::string command = c.args[2];
    EXPECT_EQ(outcome.exitCode, c.exitCode) << command << ": " << outcome.err;
    EXPECT_TRUE(std::regex_match(outcome.err, std::regex(c.drawn))) << command << " drew:\n"
                                                                    << outcome.err;
  }
}

}  // namespace
}  // namespace orvane::tools
