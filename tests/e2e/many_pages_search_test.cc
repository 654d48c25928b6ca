// A search through the server over a library of several pages, which the
// server reads and searches on two threads: the results and their order are
// those of one search over the whole library (higher score, then newer
// savedAt, then the order in which the library holds the memories).
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/mcp_lines.h"
#include "tests/support/orvane_binaries.h"

namespace orvane::e2e {
namespace {

using testing::importRecords;
using testing::ProcessOutcome;
using testing::runServer;
using testing::TempFolder;
using testing::toolCallLine;

namespace json = boost::json;

constexpr int kMemories = 1100;  // six pages of 200

std::string memoryId(int i) {
  char id[40];
  std::snprintf(id, sizeof id, "5E5E5E5E-0000-4000-8000-%012d", i);
  return id;
}

// Memory i: saved at 2 for every eleventh, else at 0 or 1 (many ties, every
// rank spread over every page); every summary holds "alpha", and every
// seventh title is "alpha" itself, which ranks above the others.
bool titled(int i) { return i % 7 == 0; }
int savedAt(int i) { return i % 11 == 0 ? 2 : i % 2; }

class ManyPagesSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string lines;
    for (int i = 0; i < kMemories; ++i) {
      const std::string id = memoryId(i);
      lines += R"({"recordName":")" + id + R"(","payload":{"id":")" + id + R"(","title":")" +
               (titled(i) ? std::string("alpha") : "Note " + std::to_string(i)) +
               R"(","summary":"alpha )" + std::to_string(i) + R"(","savedAt":)" +
               std::to_string(savedAt(i)) + "}}\n";
    }
    ProcessOutcome imported = importRecords(folder_, lines);
    ASSERT_TRUE(imported.exitedWith(0)) << imported.describe();
  }

  // The ids that search_memories answers, in order.
  std::vector<std::string> search(const std::string& query, int limit) {
    ProcessOutcome outcome = runServer(
        folder_,
        toolCallLine(1, "search_memories",
                     R"({"query":")" + query + R"(","limit":)" + std::to_string(limit) + "}"));
    EXPECT_TRUE(outcome.exitedWith(0)) << outcome.describe();
    std::vector<std::string> ids;
    auto reply = json::parse(outcome.out).as_object();
    const auto& result = reply.at("result").as_object();
    EXPECT_EQ(result.at("isError"), false) << outcome.out;
    const json::value memories = json::parse(result.at("content").at(0).at("text").as_string());
    for (const auto& memory : memories.as_array()) {
      ids.emplace_back(memory.at("id").as_string());
    }
    return ids;
  }

  TempFolder folder_;
};

TEST_F(ManyPagesSearchTest, ResultsAreThoseOfOneSearchOverTheWholeLibrary) {
  // The memories in the order one search ranks them: titled ones first, then
  // newer first, then in the order they were imported.
  auto ranked = [](bool byTitle) {
    std::vector<std::string> ids;
    for (bool title : byTitle ? std::vector<bool>{true, false} : std::vector<bool>{false}) {
      for (int saved = 2; saved >= 0; --saved) {
        for (int i = 0; i < kMemories; ++i) {
          if (savedAt(i) == saved && (!byTitle || titled(i) == title)) ids.push_back(memoryId(i));
        }
      }
    }
    return ids;
  };
  const struct {
    const char* query;
    bool byTitle;
  } cases[] = {{"", false}, {"alpha", true}};
  for (const auto& c : cases) {
    std::vector<std::string> expected = ranked(c.byTitle);
    expected.resize(100);
    EXPECT_EQ(search(c.query, 100), expected) << "query \"" << c.query << "\"";
  }
}

}  // namespace
}  // namespace orvane::e2e
