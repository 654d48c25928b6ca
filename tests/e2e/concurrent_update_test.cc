// Two servers editing one memory in the same library at once, a file or a
// PostgreSQL database: every edit either lands or is refused as a conflict,
// and no landed edit is lost.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/postgres/test_cluster.h"
#include "tests/support/mcp_lines.h"
#include "tests/support/orvane_binaries.h"

namespace orvane::e2e {
namespace {

using testing::ChildOptions;
using testing::ChildProcess;
using testing::importRecordsInto;
using testing::kServerBinary;
using testing::libraryFile;
using testing::programOptions;
using testing::TempFolder;
using testing::toolCallLine;
using testing::toolOutcome;

namespace json = boost::json;

constexpr char kMemoryId[] = "5E5E5E5E-0000-4000-8000-000000000001";
constexpr char kConflict[] =
    "This memory changed at the same time. Read it again and retry the requested edit.";
constexpr int kUpdatesPerServer = 150;

struct Outcome {
  int lastLanded = -1;  // the index of the last edit that landed
  int landed = 0;
  int conflicts = 0;
  std::vector<std::string> unexpected;
};

// Sends every edit at once (the server answers them one by one), then reads
// the replies. `field` is the one field this server changes; edit i sets it
// to "<label>-i".
Outcome runEdits(ChildProcess& server, const std::string& field, const std::string& label) {
  std::string requests;
  for (int i = 0; i < kUpdatesPerServer; ++i) {
    requests += toolCallLine(i, "update_memory",
                             R"({"memory_id":")" + std::string(kMemoryId) + R"(",")" + field +
                                 R"(":")" + label + "-" + std::to_string(i) + R"("})");
  }
  Outcome outcome;
  std::thread writer([&] { server.write(requests); });
  for (int i = 0; i < kUpdatesPerServer; ++i) {
    auto line = server.readLine();
    if (!line) {
      outcome.unexpected.push_back("no reply to edit " + std::to_string(i));
      break;
    }
    auto reply = json::parse(*line).as_object();
    auto tool = toolOutcome(reply);
    if (!tool) {
      outcome.unexpected.push_back("edit " + std::to_string(i) + " got no tool result: " + *line);
      continue;
    }
    const std::string& text = tool->text;
    if (!tool->isError) {
      auto memory = json::parse(text).as_object();
      if (memory.at(field) != (label + "-" + std::to_string(i)).c_str()) {
        outcome.unexpected.push_back("edit " + std::to_string(i) + " returned " + text);
      }
      outcome.lastLanded = static_cast<int>(reply.at("id").as_int64());
      ++outcome.landed;
    } else if (text == kConflict) {
      ++outcome.conflicts;
    } else {
      outcome.unexpected.push_back("edit " + std::to_string(i) + ": " + text);
    }
  }
  writer.join();
  return outcome;
}

// The library both servers use: "file" or "postgres".
class ConcurrentUpdateTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::string library() {
    if (GetParam() == "file") return libraryFile(folder_).string();
    role_.emplace(testing::PostgresCluster::shared().newRole());
    return role_->uri();
  }

  TempFolder folder_;
  std::optional<testing::PostgresRole> role_;
};

INSTANTIATE_TEST_SUITE_P(Libraries, ConcurrentUpdateTest,
                         ::testing::Values(std::string("file"), std::string("postgres")),
                         [](const auto& info) { return info.param; });

// One race of the two servers over a memory that starts afresh: every edit
// lands or is a conflict, and both fields hold their last landed edit. Sets
// `a` and `b` to what each server saw.
void raceOnce(TempFolder& folder, const std::string& library, Outcome& a, Outcome& b) {
  auto imported =
      importRecordsInto(folder, library,
                        R"({"recordName":")" + std::string(kMemoryId) + R"(","payload":{"id":")" +
                            kMemoryId + R"(","title":"start","summary":"start"}})" + "\n");
  ASSERT_TRUE(imported.exitedWith(0)) << imported.describe();

  const ChildOptions options = programOptions(folder.path(), library);
  ChildProcess titles(kServerBinary, options);
  ChildProcess summaries(kServerBinary, options);
  std::thread first([&] { a = runEdits(titles, "title", "A"); });
  std::thread second([&] { b = runEdits(summaries, "summary", "B"); });
  first.join();
  second.join();

  EXPECT_TRUE(a.unexpected.empty()) << a.unexpected.front();
  EXPECT_TRUE(b.unexpected.empty()) << b.unexpected.front();
  EXPECT_EQ(a.landed + a.conflicts, kUpdatesPerServer);
  EXPECT_EQ(b.landed + b.conflicts, kUpdatesPerServer);
  std::cout << "landed " << a.landed << " + " << b.landed << ", conflicts " << a.conflicts << " + "
            << b.conflicts << "\n";

  // Each server changes its own field. An edit written over a copy that the
  // other server had changed in the meantime would bring back an older value
  // of that other field: both fields must hold their last landed edit (or
  // the first value, when none of a server's edits landed).
  titles.write(
      toolCallLine(1000, "get_memory", R"({"memory_id":")" + std::string(kMemoryId) + R"("})"));
  auto line = titles.readLine();
  ASSERT_TRUE(line);
  auto memory =
      json::parse(json::parse(*line).at("result").at("content").at(0).at("text").as_string());
  auto lastOf = [](const Outcome& outcome, const char* label) {
    return outcome.landed > 0 ? label + std::string("-") + std::to_string(outcome.lastLanded)
                              : std::string("start");
  };
  EXPECT_EQ(memory.at("title"), lastOf(a, "A").c_str());
  EXPECT_EQ(memory.at("summary"), lastOf(b, "B").c_str());

  EXPECT_TRUE(titles.finish().exitedWith(0));
  EXPECT_TRUE(summaries.finish().exitedWith(0));
}

TEST_P(ConcurrentUpdateTest, TwoServersLoseNoEdit) {
  // The race is only a test when both servers land edits. Conditional saves
  // can starve one side for a whole run (each of its saves meets a change
  // the other has just committed), so a run where one side landed nothing
  // is checked and then run again.
  Outcome a, b;
  for (int run = 0; run < 4 && (run == 0 || a.landed == 0 || b.landed == 0); ++run) {
    a = {};
    b = {};
    ASSERT_NO_FATAL_FAILURE(raceOnce(folder_, library(), a, b));
  }
  EXPECT_GT(a.landed, 0);
  EXPECT_GT(b.landed, 0);
}

}  // namespace
}  // namespace orvane::e2e
