// The JSON parsing test suite (tests/support/json_test_suite.h) fed to the
// real server, many cases to one process. Each case becomes one input
// line (its line feeds turned into blanks) followed by a ping whose id is
// the case name, so the output says which case a stray reply or a crash
// came after.
//
//   n_ cases are not JSON: no reply, and the ping after them is answered.
//   y_ cases are JSON: sent alone they are no request (no reply); sent as
//     the "params" of a ping they must parse, so that ping is answered.
//   i_ cases may go either way but must not disturb the server.
#include "tests/support/json_test_suite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/orvane_binaries.h"

namespace orvane::e2e {
namespace {

using testing::ProcessOutcome;
using testing::runServer;
using testing::TempFolder;

struct CorpusFile {
  std::string name;
  std::string line;  // the bytes with every line feed turned into a blank
};

// The cases whose names start with `prefix`, sorted by name; empty when the
// suite is missing (SetUp has failed the test then).
std::vector<CorpusFile> corpus(const std::string& prefix) {
  std::vector<CorpusFile> files;
  auto suite = testing::jsonTestSuite(prefix);
  if (!suite.ok()) return files;
  for (const auto& c : suite.value()) {
    std::string line = c.input;
    std::replace(line.begin(), line.end(), '\n', ' ');
    files.push_back({c.name, std::move(line)});
  }
  return files;
}

std::string pingLine(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":")" + id + R"(","method":"ping"})" + "\n";
}

std::string pingWithParamsLine(const std::string& id, const std::string& params) {
  return R"({"jsonrpc":"2.0","id":")" + id + R"(","method":"ping","params":)" + params + "}\n";
}

std::string pingReply(const std::string& id) {
  return R"({"id":")" + id + R"(","jsonrpc":"2.0","result":{}})";
}

std::vector<std::string> splitLines(const std::string& out) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(out.substr(start) + " (no line feed)");
      break;
    }
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class JsonTestSuiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Missing data must fail the test: a skipped suite looks like a passed one.
    auto suite = testing::jsonTestSuite();
    ASSERT_TRUE(suite.ok()) << suite.error();
  }

  // Runs the server on `input`; a crash, an exit status other than 0 or any
  // standard error fails the test. Returns the output lines.
  std::vector<std::string> run(const std::string& input) {
    ProcessOutcome outcome = runServer(folder_, input);
    EXPECT_TRUE(outcome.exitedWith(0)) << outcome.describe();
    EXPECT_EQ(outcome.err, "");
    return splitLines(outcome.out);
  }

  // Walks the output in step with the expected ping replies; `optional` ids
  // may be skipped. Stops at the first line that does not fit, naming the
  // file it came after.
  void expectReplies(const std::vector<std::string>& lines, const std::vector<CorpusFile>& files,
                     bool embeddedReplyOptional) {
    size_t at = 0;
    for (const auto& file : files) {
      if (embeddedReplyOptional && at < lines.size() &&
          lines[at] == pingReply(file.name + "#params")) {
        ++at;
      }
      if (at >= lines.size()) {
        ADD_FAILURE() << "output ended at " << file.name << " (crash or lost reply)";
        return;
      }
      if (lines[at] != pingReply(file.name)) {
        ADD_FAILURE() << "unexpected output at " << file.name << ": " << lines[at].substr(0, 300);
        return;
      }
      ++at;
    }
    EXPECT_EQ(at, lines.size()) << "stray output after the last file";
  }

  TempFolder folder_;
};

TEST_F(JsonTestSuiteTest, RejectedDocumentsGetNoReply) {
  std::vector<CorpusFile> files = corpus("n_");
  ASSERT_GT(files.size(), 100u);
  std::string input;
  for (const auto& file : files) input += file.line + "\n" + pingLine(file.name);
  expectReplies(run(input), files, false);
}

TEST_F(JsonTestSuiteTest, AcceptedDocumentsParse) {
  std::vector<CorpusFile> files = corpus("y_");
  ASSERT_GT(files.size(), 50u);
  // Alone, a y_ document is no request and gets nothing; as the params of a
  // ping it must parse, or that ping would go unanswered.
  std::string input;
  for (const auto& file : files)
    input += file.line + "\n" + pingWithParamsLine(file.name, file.line);
  expectReplies(run(input), files, false);
}

TEST_F(JsonTestSuiteTest, ImplementationDefinedDocumentsDoNotDisturbTheServer) {
  std::vector<CorpusFile> files = corpus("i_");
  ASSERT_GT(files.size(), 10u);
  std::string input;
  for (const auto& file : files) {
    input += file.line + "\n" + pingWithParamsLine(file.name + "#params", file.line) +
             pingLine(file.name);
  }
  expectReplies(run(input), files, true);
}

}  // namespace
}  // namespace orvane::e2e
