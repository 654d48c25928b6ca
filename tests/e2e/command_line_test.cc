// orvane-mcp's command line: a lone --help, -h or --version answers and
// exits; anything else is ignored and the server serves its input as it
// always does, writing nothing to standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/orvane_binaries.h"

namespace orvane::e2e {
namespace {

using testing::kServerBinary;
using testing::libraryFile;
using testing::ProcessOutcome;
using testing::programEnvironment;
using testing::runProcess;
using testing::TempFolder;

constexpr char kPing[] = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                         "\n";
// The reply is compared byte for byte, so the order of the keys matters as well as their values.
constexpr char kPong[] = R"({"id":1,"jsonrpc":"2.0","result":{}})"
                         "\n";

// Each run gets the ping as input, whatever its arguments, so the output shows whether the server
// served it or answered the option instead. The library lies in the test's own folder.
ProcessOutcome runWith(const TempFolder& folder, const std::vector<std::string>& args) {
  return runProcess(kServerBinary, args, programEnvironment(folder.path(), libraryFile(folder)),
                    kPing);
}

TEST(CommandLineTest, HelpAndVersionAnswerAndExit) {
  TempFolder folder;
  struct Case {
    std::vector<std::string> args;
    const char* startsWith;
  } cases[] = {
      {{"--help"}, "Usage: orvane-mcp\n"},
      {{"-h"}, "Usage: orvane-mcp\n"},
      {{"--version"}, "orvane-mcp 0.1.0\n"},
  };
  for (const auto& c : cases) {
    ProcessOutcome outcome = runWith(folder, c.args);
    EXPECT_TRUE(outcome.exitedWith(0)) << c.args[0] << ": " << outcome.describe();
    // Searching backwards from position 0 can match at the very start and nowhere else, which
    // makes this a prefix test.
    EXPECT_EQ(outcome.out.rfind(c.startsWith, 0), 0u) << c.args[0] << ": " << outcome.out;
    EXPECT_EQ(outcome.out.find("\"jsonrpc\""), std::string::npos) << c.args[0];
    EXPECT_EQ(outcome.err, "") << c.args[0];
  }
  // The table above checks just the beginning; this makes sure nothing follows the version line.
  EXPECT_EQ(runWith(folder, {"--version"}).out, "orvane-mcp 0.1.0\n");
}

// The help names every place the library can come from, in a terminal's
// width.
TEST(CommandLineTest, HelpTellsWhereTheLibraryComesFrom) {
  TempFolder folder;
  const std::string help = runWith(folder, {"--help"}).out;
  for (const char* told : {"ORVANE_LIBRARY", "absolute path", "postgresql://", "PGPASSWORD",
                           "$XDG_DATA_HOME/orvane/library.sqlite3",
                           "$HOME/.local/share/orvane/library.sqlite3", "orvane-library status"}) {
    EXPECT_NE(help.find(told), std::string::npos) << told << " missing from:\n" << help;
  }
  // The width of a line is the distance from its start to the newline, which is not counted: in
  // "ab\ncd\n" the lines run from 0 to 2 and from 3 to 5. Text after the last newline is not
  // measured.
  std::size_t start = 0;
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  }
}

// A known option stops counting once another argument stands beside it, so "--help --version"
// still gets the ping answered.
TEST(CommandLineTest, OtherArgumentsAreIgnored) {
  TempFolder folder;
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--frobnicate"}, {"help"}, {"--help", "--version"}, {"--version", "x"}, {"-"},
  };
  for (const auto& args : cases) {
    ProcessOutcome outcome = runWith(folder, args);
    // The empty list has no args[0] to read, so it needs a name of its own.
    const std::string name = args.empty() ? "no arguments" : args[0] + " ...";
    EXPECT_TRUE(outcome.exitedWith(0)) << name << ": " << outcome.describe();
    EXPECT_EQ(outcome.out, kPong) << name;
    EXPECT_EQ(outcome.err, "") << name;
  }
}

}  // namespace
}  // namespace orvane::e2e
