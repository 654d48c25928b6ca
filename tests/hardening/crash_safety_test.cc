// The server killed (SIGKILL) at random moments while it creates and updates
// memories, in a library file and in a PostgreSQL library: afterwards the
// library is sound, every write whose reply was written is there with
// exactly its values, the one write in flight is either wholly there or not
// at all, and no payload is half written.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "tests/hardening/library_files.h"
#include "tests/postgres/test_cluster.h"
#include "tests/support/orvane_binaries.h"

namespace orvane::hardening {
namespace {

using testing::ChildProcess;
using testing::kServerBinary;
using testing::ProcessOutcome;
using testing::programOptions;
using testing::TempFolder;

constexpr int kRuns = 50;            // server processes, each killed once
constexpr double kKillChance = 0.2;  // per request: kill while it is handled
constexpr std::uint64_t kDefaultSeed = 0x5eed0001;

// What a memory must hold after the writes acknowledged so far.
struct Memory {
  std::string title;
  std::string summary;
  std::string noteText;
  std::vector<std::string> tags;
  bool favorite = false;

  friend bool operator==(const Memory&, const Memory&) = default;
};

std::ostream& operator<<(std::ostream& out, const Memory& m) {
  out << "{title " << m.title << ", summary " << m.summary.size() << " bytes, noteText "
      << m.noteText.size() << " bytes, " << m.tags.size() << " tags, favorite " << m.favorite
      << "}";
  return out;
}

std::optional<Memory> memoryOf(const boost::json::object& payload) {
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto* value = payload.if_contains(key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string(value->get_string());
  };
  auto title = text("title");
  auto summary = text("summary");
  auto noteText = text("noteText");
  const auto* tags = payload.if_contains("tags");
  const auto* favorite = payload.if_contains("isFavorite");
  if (!title || !summary || !noteText || tags == nullptr || !tags->is_array() ||
      favorite == nullptr || !favorite->is_bool()) {
    return std::nullopt;
  }
  Memory memory{*title, *summary, *noteText, {}, favorite->get_bool()};
  for (const auto& tag : tags->get_array()) {
    if (!tag.is_string()) return std::nullopt;
    memory.tags.emplace_back(tag.get_string());
  }
  return memory;
}

// The request in flight when the server was killed, and the memory it
// would leave if it was carried out.
struct InFlight {
  enum class Kind { create, update } kind;
  std::string id;  // for an update
  Memory result;
};

// The library killed servers write to: "file" or "postgres".
class CrashSafetyTest : public ::testing::TestWithParam<std::string> {
 protected:
  std::uint64_t seed() const {
    const char* given = std::getenv("ORVANE_HARDENING_SEED");
    return given != nullptr ? std::strtoull(given, nullptr, 0) : kDefaultSeed;
  }

  std::string words(std::size_t minimum, std::size_t maximum) {
    static const char* const kWords[] = {"tax",    "return", "café",  "ＣＡＦＥ", "receipt",
                                         "ledger", "🙂",   "naïve", "zebra",    "paper"};
    std::size_t length = std::uniform_int_distribution<std::size_t>(minimum, maximum)(rng_);
    std::string text = "w" + std::to_string(serial_++);
    while (text.size() < length) {
      text += ' ';
      text += kWords[std::uniform_int_distribution<int>(0, 9)(rng_)];
    }
    return text;
  }

  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  // A create or update request, and the memory it leaves when carried out.
  std::pair<std::string, InFlight> nextRequest(std::int64_t requestId) {
    if (known_.empty() || chance(0.4)) {
      Memory created{"c" + std::to_string(serial_++), "", "", {}, false};
      created.noteText = created.summary = words(1, 20000);
      boost::json::object arguments{
          {"title", created.title}, {"text", created.noteText}, {"category", "Crash"}};
      return {toolCallLine(requestId, "create_memory", arguments),
              InFlight{InFlight::Kind::create, "", created}};
    }
    auto it = known_.begin();
    std::advance(it, std::uniform_int_distribution<std::size_t>(0, known_.size() - 1)(rng_));
    Memory updated = it->second;
    boost::json::object arguments{{"memory_id", it->first}};
    do {
      if (chance(0.5)) arguments["title"] = updated.title = "u" + std::to_string(serial_++);
      if (chance(0.4)) arguments["noteText"] = updated.noteText = words(0, 20000);
      if (chance(0.3)) arguments["summary"] = updated.summary = words(0, 500);
      if (chance(0.3)) {
        updated.tags = {"t" + std::to_string(serial_++), "crash"};
        arguments["tags"] = boost::json::array{updated.tags[0], updated.tags[1]};
      }
      if (chance(0.3)) arguments["isFavorite"] = updated.favorite = !updated.favorite;
    } while (arguments.size() == 1);
    return {toolCallLine(requestId, "update_memory", arguments),
            InFlight{InFlight::Kind::update, it->first, updated}};
  }

  // Takes in the reply to `request`: the memory it made or changed is now
  // known.
  void acknowledge(const std::string& line, const InFlight& request) {
    auto reply = parseReply(line);
    ASSERT_TRUE(reply) << line;
    auto outcome = toolOutcome(*reply);
    ASSERT_TRUE(outcome) << line;
    ASSERT_FALSE(outcome->isError) << outcome->text;
    if (request.kind == InFlight::Kind::update) {
      known_[request.id] = request.result;
      return;
    }
    auto shown = boost::json::parse(outcome->text).as_object();
    known_[std::string(shown.at("id").as_string())] = request.result;
  }

  // Checks the library after a kill, with `inFlight` the request whose reply
  // was not written; adopts what that request did, if anything.
  void verify(const std::optional<InFlight>& inFlight) {
    if (!role_) {
      ASSERT_EQ(integrityCheck(library_), "ok");
    }
    auto records = libraryRecords(library_);
    std::map<std::string, Memory> stored;
    for (const auto& [name, payload] : records) {
      ASSERT_TRUE(payload) << name << " has no payload";
      boost::system::error_code ec;
      auto parsed = boost::json::parse(*payload, ec);
      ASSERT_FALSE(ec) << name << " holds a half-written payload: " << payload->substr(0, 200);
      ASSERT_TRUE(parsed.is_object()) << name;
      auto memory = memoryOf(parsed.get_object());
      ASSERT_TRUE(memory) << name << " lacks a field: " << *payload;
      stored[name] = *memory;
    }
    for (auto& [id, expected] : known_) {
      auto found = stored.find(id);
      ASSERT_NE(found, stored.end()) << "acknowledged memory " << id << " is gone";
      bool maybeUpdated =
          inFlight && inFlight->kind == InFlight::Kind::update && inFlight->id == id;
      if (maybeUpdated && found->second == inFlight->result && !(expected == inFlight->result)) {
        expected = inFlight->result;
        ++appliedUnanswered_;
      }
      EXPECT_EQ(found->second, expected) << "memory " << id;
      stored.erase(found);
    }
    if (inFlight && inFlight->kind == InFlight::Kind::create && stored.size() == 1) {
      EXPECT_EQ(stored.begin()->second, inFlight->result) << "the unanswered create";
      known_.insert(*stored.begin());
      stored.clear();
      ++appliedUnanswered_;
    }
    EXPECT_TRUE(stored.empty()) << stored.size() << " memories nobody created, first "
                                << stored.begin()->first;
  }

  TempFolder folder_;
  std::optional<testing::PostgresRole> role_ =
      GetParam() == "postgres"
          ? std::optional<testing::PostgresRole>(testing::PostgresCluster::shared().newRole())
          : std::nullopt;
  std::filesystem::path library_ =
      role_ ? std::filesystem::path(role_->uri()) : folder_.file("library.sqlite3");
  std::mt19937_64 rng_{seed()};
  std::uint64_t serial_ = 0;
  std::map<std::string, Memory> known_;  // by id, as the server returned it
  int appliedUnanswered_ = 0;
};

INSTANTIATE_TEST_SUITE_P(Libraries, CrashSafetyTest,
                         ::testing::Values(std::string("file"), std::string("postgres")),
                         [](const auto& info) { return info.param; });

TEST_P(CrashSafetyTest, KilledAtRandomMomentsLosesNoAnsweredWrite) {
  SCOPED_TRACE("seed " + std::to_string(seed()) + " (set ORVANE_HARDENING_SEED to vary)");
  std::int64_t requestId = 0;
  double writeMicros = 3000;  // running estimate of one write, to aim the kills
  int answered = 0;
  int killedInFlight = 0;
  for (int run = 0; run < kRuns && !HasFatalFailure(); ++run) {
    ChildProcess server(kServerBinary, programOptions(folder_.path(), library_));
    for (;;) {
      auto [line, request] = nextRequest(++requestId);
      auto sent = std::chrono::steady_clock::now();
      ASSERT_TRUE(server.write(line));
      if (chance(kKillChance)) {
        auto delay = std::uniform_real_distribution<double>(0, 2 * writeMicros)(rng_);
        ::usleep(static_cast<useconds_t>(delay));
        server.kill(SIGKILL);
        ProcessOutcome end = server.finish();
        ASSERT_EQ(end.termSignal, SIGKILL) << end.describe();
        ASSERT_TRUE(end.err.empty()) << end.err;
        // A reply that was written whole counts as answered.
        std::optional<InFlight> inFlight = request;
        if (auto newline = end.out.find('\n'); newline != std::string::npos) {
          ASSERT_NO_FATAL_FAILURE(acknowledge(end.out.substr(0, newline), request));
          ++answered;
          inFlight.reset();
        } else {
          ++killedInFlight;
        }
        ASSERT_NO_FATAL_FAILURE(verify(inFlight));
        break;
      }
      auto reply = server.readLine();
      ASSERT_TRUE(reply) << "no reply to request " << requestId;
      ASSERT_NO_FATAL_FAILURE(acknowledge(*reply, request));
      ++answered;
      auto took =
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent);
      writeMicros = 0.8 * writeMicros + 0.2 * took.count();
    }
  }
  std::cout << "[ crash    ] " << kRuns << " kills, " << answered << " answered writes, "
            << killedInFlight << " kills before the reply (" << appliedUnanswered_
            << " of those writes had been stored)\n";

  // A server started afterwards reads every memory as it was last answered.
  ChildProcess server(kServerBinary, programOptions(folder_.path(), library_));
  for (const auto& [id, expected] : known_) {
    ASSERT_TRUE(server.write(toolCallLine(++requestId, "get_memory", {{"memory_id", id}})));
    auto line = server.readLine();
    ASSERT_TRUE(line);
    auto outcome = toolOutcome(*parseReply(*line));
    ASSERT_TRUE(outcome && !outcome->isError) << *line;
    auto memory = memoryOf(boost::json::parse(outcome->text).as_object());
    ASSERT_TRUE(memory);
    EXPECT_EQ(*memory, expected) << id;
  }
  ProcessOutcome end = server.finish();
  EXPECT_EQ(end.exitCode, 0) << end.describe();
}

}  // namespace
}  // namespace orvane::hardening
