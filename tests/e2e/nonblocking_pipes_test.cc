// Standard input and output handed over in non-blocking mode, as a parent
// whose event loop shares the pipes leaves them: the server must wait for
// its input instead of taking "nothing yet" for its end, and must write
// each reply whole, however slowly the client reads.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/mcp_lines.h"
#include "tests/support/orvane_binaries.h"

namespace orvane::e2e {
namespace {

using testing::ChildOptions;
using testing::ChildPipes;
using testing::ChildProcess;
using testing::importRecords;
using testing::kServerBinary;
using testing::libraryFile;
using testing::ProcessOutcome;
using testing::programOptions;
using testing::TempFolder;
using testing::toolCallLine;

constexpr char kId[] = "0A1B2C3D-0000-4000-8000-0000000000AA";

// Long enough that one reply is more than a pipe holds (64 KiB on Linux).
const std::string kLongNote(200'000, 'n');

class NonBlockingPipesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessOutcome imported =
        importRecords(folder_, std::string(R"({"recordName":")") + kId + R"(","payload":{"id":")" +
                                   kId + R"(","title":"Long","noteText":")" + kLongNote + "\"}}\n");
    ASSERT_TRUE(imported.exitedWith(0)) << imported.describe();
  }

  std::unique_ptr<ChildProcess> start(ChildPipes pipes) {
    ChildOptions options = programOptions(folder_.path(), libraryFile(folder_));
    options.pipes = pipes;
    return std::make_unique<ChildProcess>(kServerBinary, options);
  }

  // Ends the conversation: the server must exit 0 with nothing left over.
  static void expectCleanEnd(ChildProcess& server, const char* label) {
    ProcessOutcome outcome = server.finish();
    EXPECT_TRUE(outcome.exitedWith(0)) << label << ": " << outcome.describe();
    EXPECT_EQ(outcome.out, "") << label;
    EXPECT_EQ(outcome.err, "") << label;
  }

  TempFolder folder_;
};

const struct {
  const char* name;
  ChildPipes pipes;
} kModes[] = {
    {"input non-blocking", ChildPipes::nonBlockingInput},
    {"output non-blocking", ChildPipes::nonBlockingOutput},
    {"both non-blocking", ChildPipes::nonBlocking},
};

TEST_F(NonBlockingPipesTest, InputArrivingInSlowPiecesIsWaitedFor) {
  const std::string line = R"({"jsonrpc":"2.0","id":7,"method":"ping"})"
                           "\n";
  for (const auto& mode : kModes) {
    auto server = start(mode.pipes);
    // Nothing at all for a while, then the line a few bytes at a time.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (std::size_t at = 0; at < line.size(); at += 9) {
      ASSERT_TRUE(server->write(line.substr(at, 9))) << mode.name << ": the server stopped reading";
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(server->readLine(), R"({"id":7,"jsonrpc":"2.0","result":{}})") << mode.name;
    expectCleanEnd(*server, mode.name);
  }
}

TEST_F(NonBlockingPipesTest, LargeRepliesToASlowReaderArriveWhole) {
  std::string requests;
  for (int id = 1; id <= 3; ++id) {
    requests += toolCallLine(id, "get_memory", std::string(R"({"memory_id":")") + kId + "\"}");
  }
  const std::string text = "{\\n  \\\"id\\\" : \\\"" + std::string(kId) +
                           "\\\",\\n  \\\"noteText\\\" : \\\"" + kLongNote +
                           "\\\",\\n  \\\"title\\\" : \\\"Long\\\"\\n}";
  for (const auto& mode : kModes) {
    auto server = start(mode.pipes);
    ASSERT_TRUE(server->write(requests)) << mode.name;
    // Not reading: the server fills the pipe and must wait until it drains.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int id = 1; id <= 3; ++id) {
      std::optional<std::string> line = server->readLine();
      ASSERT_TRUE(line) << mode.name << ": reply " << id << " is missing";
      EXPECT_GT(line->size(), std::size_t{1} << 16) << mode.name;
      EXPECT_EQ(*line, R"({"id":)" + std::to_string(id) +
                           R"(,"jsonrpc":"2.0","result":{"content":[{"text":")" + text +
                           R"(","type":"text"}],"isError":false}})")
          << mode.name << ": reply " << id << " differs; it begins " << line->substr(0, 100);
    }
    expectCleanEnd(*server, mode.name);
  }
}

}  // namespace
}  // namespace orvane::e2e
