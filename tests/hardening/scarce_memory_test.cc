// The server under a limit on its address space (ulimit -v), over a library
// of more than one page of records, some of them megabytes large: whatever
// the limit, every request is answered (with its result, or with an error
// saying the memory did not suffice) and the server goes on to the end of
// its input.
//
// A sanitizer's shadow memory does not fit under such a limit, so the test
// exists only in builds without AddressSanitizer.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "tests/hardening/library_files.h"
#include "tests/support/orvane_binaries.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

#ifndef ORVANE_UNDER_ADDRESS_SANITIZER

namespace orvane::hardening {
namespace {

using testing::ChildOptions;
using testing::ChildProcess;
using testing::kServerBinary;
using testing::ProcessOutcome;
using testing::programOptions;
using testing::TempFolder;

namespace fs = std::filesystem;

constexpr int kSmallMemories = 250;
constexpr int kLargeMemories = 6;
constexpr std::size_t kLargeText = 5'500'000;
constexpr std::uint64_t kMiB = 1024 * 1024;

std::string memoryId(int i) {
  char id[40];
  std::snprintf(id, sizeof id, "30000000-0000-4000-8000-%012d", i);
  return id;
}

// The address space the server has mapped, from /proc.
std::uint64_t mappedBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

class ScarceMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::pair<std::string, std::string>> records;
    for (int i = 0; i < kSmallMemories; ++i) {
      records.emplace_back(memoryId(i), notePayload(memoryId(i), "Small " + std::to_string(i),
                                                    "needle small " + std::string(2000, 's')));
    }
    std::string large = "needle large ";
    while (large.size() < kLargeText) large += "abcdefgh ";
    for (int i = 0; i < kLargeMemories; ++i) {
      const std::string id = memoryId(1000 + i);
      records.emplace_back(id, notePayload(id, "Large " + std::to_string(i), large));
    }
    records.emplace_back("list-1", R"({"id":"L1","name":"Reading"})");
    ASSERT_NO_FATAL_FAILURE(importLibrary(library_, records));
  }

  TempFolder folder_;
  fs::path library_ = folder_.file("library.sqlite3");
};

TEST_F(ScarceMemoryTest, EveryRequestIsAnsweredAndTheServerGoesOn) {
  // What the server maps once it has served a small read: the limits are
  // set above it, from barely enough to serve a large result.
  std::uint64_t baseline = 0;
  {
    ChildProcess server(kServerBinary, programOptions(folder_.path(), library_));
    ASSERT_TRUE(server.write(toolCallLine(1, "get_memory", {{"memory_id", memoryId(1)}})));
    ASSERT_TRUE(server.readLine());
    baseline = mappedBytes(server.pid());
    ASSERT_GT(baseline, 0u);
  }
  const std::vector<std::pair<std::string, boost::json::object>> requests = {
      {"search_memories", {{"query", "needle"}, {"limit", 100}}},
      {"search_memories", {{"query", "needle"}, {"limit", 3}}},
      {"get_memory", {{"memory_id", memoryId(1002)}}},
      {"search_memories", {{"query", "needle small"}, {"limit", 1}}},
      {"list_lists", {}},
      {"create_memory", {{"title", "Scarce"}, {"text", "written under a limit"}}},
      {"search_memories", {{"query", "needle"}}},
  };
  int served = 0;
  int refused = 0;
  for (std::uint64_t extra : {16 * kMiB, 48 * kMiB, 96 * kMiB, 200 * kMiB}) {
    SCOPED_TRACE("address space limit " + std::to_string((baseline + extra) / kMiB) + " MiB");
    ChildOptions limited = programOptions(folder_.path(), library_);
    limited.addressSpaceLimit = baseline + extra;
    ChildProcess server(kServerBinary, limited);
    std::int64_t id = 0;
    for (const auto& [tool, arguments] : requests) {
      ASSERT_TRUE(server.write(toolCallLine(++id, tool, arguments))) << server.finish().describe();
      auto line = server.readLine(std::chrono::seconds(120));
      ASSERT_TRUE(line) << "no answer to " << tool << "; the server " << server.finish().describe();
      auto reply = parseReply(*line);
      ASSERT_TRUE(reply) << line->substr(0, 300);
      EXPECT_EQ(reply->at("id"), id);
      auto outcome = toolOutcome(*reply);
      ASSERT_TRUE(outcome) << line->substr(0, 300);
      if (!outcome->isError) {
        boost::system::error_code ec;
        boost::json::parse(outcome->text, ec);
        EXPECT_FALSE(ec) << tool << " gave a result that is not JSON";
        ++served;
        continue;
      }
      ++refused;
      const bool known = outcome->text ==
                             "The result was too large for the memory available. For a search, "
                             "try a smaller limit." ||
                         outcome->text.starts_with("There was not enough memory to ");
      EXPECT_TRUE(known) << tool << ": " << outcome->text;
    }
    ASSERT_TRUE(server.write(pingLine(++id)));
    EXPECT_EQ(server.readLine(),
              R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})");
    ProcessOutcome end = server.finish(std::chrono::seconds(120));
    EXPECT_EQ(end.exitCode, 0) << end.describe();
    EXPECT_TRUE(end.err.empty()) << end.err;
  }
  // The limits were tight enough to refuse, and loose enough to serve.
  EXPECT_GT(refused, 0);
  EXPECT_GT(served, 0);
  EXPECT_EQ(integrityCheck(library_), "ok");
}

}  // namespace
}  // namespace orvane::hardening

#endif  // ORVANE_UNDER_ADDRESS_SANITIZER
