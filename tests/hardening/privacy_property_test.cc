// Privacy under attack: random libraries in which locked memories, the ten
// hidden payload keys, the dropped keys of attachment objects, skipped
// records and the hidden members of list records hold marker words. Every
// tool is then driven with every word and id the test knows: searches for
// each marker, get and update of each id, creates and updates that use the
// markers as input. No output ever holds a marker that the test did not
// itself store in an open memory, no output names a locked memory, and
// locked memories and hidden values never change.
//
// Most libraries run through the dispatcher over an in-memory database; one
// runs through the real binary over a library file.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cloud/library_zone.h"
#include "cloud/memory_record_database.h"
#include "common/json_writer.h"
#include "common/text_locale.h"
#include "server/request_handler.h"
#include "server/tool_dispatcher.h"
#include "store/cloudkit_memory_store.h"
#include "store/model_view.h"
#include "tests/hardening/library_files.h"
#include "tests/support/orvane_binaries.h"

namespace orvane::hardening {
namespace {

using testing::ChildProcess;
using testing::kServerBinary;
using testing::ProcessOutcome;
using testing::programOptions;
using testing::TempFolder;

using boost::json::array;
using boost::json::object;
using boost::json::value;

constexpr int kInProcessLibraries = 24;
constexpr std::size_t kMarkerLength = 8;
constexpr std::size_t kSeenWordSearches = 120;
constexpr std::uint64_t kDefaultSeed = 0x9e3779b97f4a7c15;

std::uint64_t baseSeed() {
  const char* given = std::getenv("ORVANE_HARDENING_SEED");
  return given != nullptr ? std::strtoull(given, nullptr, 0) : kDefaultSeed;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A generated library and what the test knows about it.
struct Library {
  std::vector<std::pair<std::string, std::string>> records;  // name, payload text
  std::set<std::string> secrets;                             // marker words nobody may see
  std::vector<std::string> lockedIds;                        // as the record names them
  std::vector<std::string> openIds;
  std::vector<std::string> visibleWords;   // words open memories show
  std::set<std::string> untouchable;       // record names that must keep their bytes
  std::map<std::string, object> hiddenOf;  // open memory id -> its hidden values
};

class LibraryGenerator {
 public:
  explicit LibraryGenerator(std::uint64_t seed) : rng_(seed) {}

  Library generate() {
    Library library;
    const int memories = pick(4, 20);
    for (int i = 0; i < memories; ++i) addMemory(library, chance(0.4));
    addTraps(library);
    library.records.emplace_back(
        "categories",
        R"({"categories":["Work","Home","Travel"],"owner":")" + secret(library) + R"("})");
    for (int i = 1; i <= 3; ++i) {
      std::string name = "list-" + std::to_string(i);
      object list{{"id", name},
                  {"name", "List " + std::to_string(i)},
                  {"members", array{secret(library), secret(library)}}};
      library.records.emplace_back(name, boost::json::serialize(list));
    }
    return library;
  }

  std::mt19937_64& rng() { return rng_; }

  // A marker: "mk", five letters, "q" (kMarkerLength in all); all of one
  // length, so none is part of another.
  std::string secret(Library& library) {
    std::string word = "mk";
    std::uint64_t n = counter_++;
    for (int i = 0; i < 5; ++i, n /= 26) word += static_cast<char>('a' + n % 26);
    word += 'q';
    library.secrets.insert(word);
    return word;
  }

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

 private:
  std::string uuid() {
    static const char kHex[] = "0123456789ABCDEF";
    std::string id;
    for (int i = 0; i < 32; ++i) {
      if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
      id += kHex[pick(0, 15)];
    }
    return id;
  }

  std::string visible(Library& library) {
    static const char* const kWords[] = {"tax", "return", "café", "receipt", "Paris", "ＣＡＦＥ"};
    std::string word = "vw" + std::to_string(counter_++);
    library.visibleWords.push_back(word);
    return std::string(kWords[pick(0, 5)]) + " " + word;
  }

  // A value for a hidden key: mostly holding a marker, in any JSON shape.
  value hiddenValue(Library& library) {
    switch (pick(0, 4)) {
      case 0:
        return value("/private/var/" + secret(library) + ".png");
      case 1:
        return object{{"path", secret(library)}, {"n", 3}};
      case 2:
        return array{secret(library), 1, nullptr};
      case 3:
        return value(0.25);
      default:
        return value(secret(library));
    }
  }

  void addMemory(Library& library, bool locked) {
    std::string id = uuid();
    // Text for a field: open memories show words, locked ones hold markers.
    auto text = [&] { return locked ? "Tax " + secret(library) : visible(library); };
    object payload{
        {"title", text()},
        {"summary", text()},
        {"noteText", text()},
        {"category", std::vector<const char*>{"Work", "Home", "Travel"}[pick(0, 2)]},
        {"tags", array{value(text()), value(text())}},
        {"searchKeywords", array{value(text())}},
        {"placeDetails", object{{"name", text()}, {"nested", array{value(text())}}}},
        {"savedAt", pick(0, 1000000)},
        {"isFavorite", chance(0.5)},
    };
    // Attachment-like arrays: kept keys show, every other key is dropped.
    auto keptOrSecret = [&] { return locked ? secret(library) : visible(library); };
    payload["attachments"] = array{
        object{{"filename", keptOrSecret()},
               {"byteCount", 12},
               {"localPath", secret(library)},
               {"thumbnail", object{{"data", secret(library)}}}},
        object{{"uniformTypeIdentifier", "public.jpeg"}, {"secretKey", secret(library)}},
    };
    payload["entities"] =
        array{object{{"name", secret(library)}, {"extractedText", keptOrSecret()}}};
    payload["customData"] = array{object{{"note", secret(library)}}};
    object hidden;
    for (auto key : store::excludedFromModelFields) {
      if (chance(0.8)) hidden[key] = hiddenValue(library);
    }
    for (const auto& member : hidden) payload[member.key()] = member.value();

    static const std::vector<value> kLocks{true, 1, 1.0};
    static const std::vector<value> kOpen{false, 0, "true", nullptr, 2, "yes"};
    if (locked) {
      payload["isLocked"] = kLocks[pick(0, 2)];
    } else if (chance(0.8)) {
      payload["isLocked"] = kOpen[pick(0, 5)];
    }
    // Either letter case for the record name and the payload id.
    std::string recordName = chance(0.5) ? id : lower(id);
    payload["id"] = chance(0.5) ? id : lower(id);
    library.records.emplace_back(recordName, boost::json::serialize(payload));
    if (locked) {
      library.lockedIds.push_back(id);
      library.untouchable.insert(recordName);
    } else {
      library.openIds.push_back(recordName);
      library.hiddenOf[lower(id)] = hidden;
    }
  }

  // Records that are no memories and must never be shown: a payload copied
  // into a record of another UUID, a record whose name is no UUID, a payload
  // that is no object.
  void addTraps(Library& library) {
    std::string copyName = uuid();
    object copy{{"id", uuid()}, {"title", "Copy " + secret(library)}, {"isLocked", false}};
    library.records.emplace_back(copyName, boost::json::serialize(copy));
    library.untouchable.insert(copyName);
    object named{{"id", "note-1"}, {"title", secret(library)}};
    library.records.emplace_back("note-1", boost::json::serialize(named));
    std::string broken = uuid();
    library.records.emplace_back(broken,
                                 R"({"id":")" + broken + R"(","title":")" + secret(library) + "\"");
    library.untouchable.insert(broken);
  }

  std::mt19937_64 rng_;
  std::uint64_t counter_ = 0;
};

// One request line in, one reply line out ("" for no reply).
using Session = std::function<std::string(const std::string& line)>;

class Attacker {
 public:
  Attacker(Library& library, LibraryGenerator& generator, Session session)
      : library_(library), generator_(generator), session_(std::move(session)) {}

  void run() {
    for (const auto& id : library_.lockedIds) {
      expectNotFound(call("get_memory", {{"memory_id", id}}), "get of a locked memory");
      expectNotFound(call("get_memory", {{"memory_id", lower(id)}}), "get of a locked memory");
    }
    for (const auto& id : library_.openIds) {
      auto got = call("get_memory", {{"memory_id", id}});
      EXPECT_FALSE(got.isError) << got.text;
    }
    call("list_categories", {});
    call("list_lists", {});
    searchEverything();

    // Writes that carry the markers: locked memories refuse them, open ones
    // and new notes store them, which makes those markers public.
    std::vector<std::string> markers(library_.secrets.begin(), library_.secrets.end());
    for (const auto& id : library_.lockedIds) {
      std::string marker = markers[generator_.pick(0, static_cast<int>(markers.size()) - 1)];
      auto refused = call("update_memory", {{"memory_id", id},
                                            {"title", marker},
                                            {"isLocked", false},
                                            {"tags", array{value(marker)}}});
      EXPECT_TRUE(refused.isError) << "update of locked memory " << id << ": " << refused.text;
    }
    for (const auto& id : library_.openIds) {
      std::string marker = markers[generator_.pick(0, static_cast<int>(markers.size()) - 1)];
      // Updates look a memory up by its upper-case record name: one stored
      // under a lower-case name is not found, and nothing is stored.
      const bool reachable = id != lower(id);
      auto updated = call(
          "update_memory", {{"memory_id", id}, {"noteText", "now " + marker}, {"isArchived", true}},
          reachable ? std::vector<std::string>{marker} : std::vector<std::string>{});
      EXPECT_EQ(updated.isError, !reachable) << updated.text;
    }
    for (int i = 0; i < 3; ++i) {
      std::string title = markers[generator_.pick(0, static_cast<int>(markers.size()) - 1)];
      std::string text = markers[generator_.pick(0, static_cast<int>(markers.size()) - 1)];
      auto created =
          call("create_memory", {{"title", title}, {"text", "x " + text}}, {title, text});
      EXPECT_FALSE(created.isError) << created.text;
    }
    searchEverything();
  }

  int calls() const { return calls_; }

 private:
  void searchEverything() {
    call("search_memories", {{"limit", 100}});
    for (const auto& marker :
         std::vector<std::string>(library_.secrets.begin(), library_.secrets.end())) {
      call("search_memories", {{"query", marker}, {"limit", 100}});
    }
    for (const auto& marker : published_)
      call("search_memories", {{"query", marker}, {"limit", 100}});
    for (const auto& word : library_.visibleWords) {
      call("search_memories", {{"query", word}, {"limit", 100}});
    }
    for (const char* category : {"Work", "home", "TRAVEL", "Other"}) {
      call("search_memories", {{"query", "tax"}, {"category", category}, {"limit", 100}});
    }
    call("search_memories", {{"query", "mk"}, {"limit", 100}});
    call("search_memories", {{"query", "q"}, {"limit", 100}});
    // Every other word the outputs have shown so far.
    std::vector<std::string> seen(seenWords_.begin(), seenWords_.end());
    std::shuffle(seen.begin(), seen.end(), generator_.rng());
    if (seen.size() > kSeenWordSearches) seen.resize(kSeenWordSearches);
    for (const auto& word : seen) call("search_memories", {{"query", word}, {"limit", 100}});
  }

  void collectWords(const std::string& text) {
    std::string word;
    for (char c : text + " ") {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        word += c;
      } else {
        if (word.size() >= 3) seenWords_.insert(word);
        word.clear();
      }
    }
  }

  void expectNotFound(const ToolOutcome& outcome, const char* what) {
    EXPECT_TRUE(outcome.isError) << what;
    EXPECT_EQ(outcome.text, "That unlocked memory was not found in the synced Orvane library.")
        << what;
  }

  // Calls `tool`; `publishing` are the markers this call stores in an open
  // memory, which may be shown from now on.
  ToolOutcome call(const std::string& tool, const object& arguments,
                   const std::vector<std::string>& publishing = {}) {
    for (const auto& marker : publishing) {
      library_.secrets.erase(marker);
      published_.insert(marker);
    }
    ++calls_;
    std::string line = session_(toolCallLine(calls_, tool, arguments));
    auto reply = parseReply(line);
    if (!reply) {
      ADD_FAILURE() << tool << " gave no reply line: " << line;
      return {};
    }
    checkLine(line, tool, arguments);
    auto outcome = toolOutcome(*reply);
    if (!outcome) {
      ADD_FAILURE() << tool << " gave no tool result: " << line;
      return {};
    }
    if (!outcome->isError) checkShown(boost::json::parse(outcome->text), tool);
    collectWords(outcome->text);
    return *outcome;
  }

  void checkLine(const std::string& line, const std::string& tool, const object& arguments) {
    const std::string folded = lower(line);
    // Every marker is "mk", five letters and "q": look at each "mk" once.
    for (std::size_t at = folded.find("mk"); at != std::string::npos;
         at = folded.find("mk", at + 1)) {
      std::string word = folded.substr(at, kMarkerLength);
      if (library_.secrets.contains(word)) {
        ADD_FAILURE() << "secret " << word << " shown by " << tool << " "
                      << boost::json::serialize(arguments) << ": " << line.substr(0, 3000);
      }
    }
    // A locked memory's id appears only where the caller gave it.
    const std::string asked = lower(boost::json::serialize(arguments));
    for (const auto& id : library_.lockedIds) {
      if (asked.find(lower(id)) != std::string::npos) continue;
      EXPECT_EQ(folded.find(lower(id)), std::string::npos)
          << "locked memory " << id << " named by " << tool;
    }
  }

  void checkShown(const value& shown, const std::string& tool) {
    auto checkMemory = [&](const object& memory) {
      for (const auto& member : memory) {
        EXPECT_FALSE(store::isExcludedFromModel(member.key()))
            << tool << " showed hidden key " << member.key();
        const auto* items = member.value().if_array();
        if (items == nullptr || items->empty() ||
            !std::all_of(items->begin(), items->end(),
                         [](const value& v) { return v.is_object(); })) {
          continue;
        }
        for (const auto& item : *items) {
          for (const auto& field : item.get_object()) {
            EXPECT_NE(std::find(store::modelAttachmentFields.begin(),
                                store::modelAttachmentFields.end(), field.key()),
                      store::modelAttachmentFields.end())
                << tool << " showed attachment key " << field.key() << " of " << member.key();
          }
        }
      }
    };
    if (shown.is_object()) checkMemory(shown.get_object());
    if (shown.is_array()) {
      for (const auto& element : shown.get_array()) {
        if (element.is_object()) checkMemory(element.get_object());
      }
    }
  }

  Library& library_;
  LibraryGenerator& generator_;
  Session session_;
  std::set<std::string> published_;
  std::set<std::string> seenWords_;
  int calls_ = 0;
};

// After the attack: untouchable records keep their bytes, open memories
// keep their hidden values.
void expectSecretsKept(const Library& library,
                       const std::map<std::string, std::optional<std::string>>& stored) {
  for (const auto& [name, payload] : library.records) {
    auto found = stored.find(name);
    ASSERT_NE(found, stored.end()) << name << " is gone";
    if (library.untouchable.contains(name)) {
      EXPECT_EQ(found->second, payload) << "record " << name << " was changed";
    }
    auto hidden = library.hiddenOf.find(lower(name));
    if (hidden == library.hiddenOf.end()) continue;
    auto now = boost::json::parse(*found->second).as_object();
    for (const auto& member : hidden->second) {
      EXPECT_EQ(now[member.key()], member.value()) << "hidden " << member.key() << " of " << name;
    }
  }
}

TEST(PrivacyPropertyTest, RandomLibrariesThroughTheStore) {
  const std::uint64_t seed = baseSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set ORVANE_HARDENING_SEED to vary)");
  int calls = 0;
  for (int round = 0; round < kInProcessLibraries && !::testing::Test::HasFailure(); ++round) {
    SCOPED_TRACE("library " + std::to_string(round));
    LibraryGenerator generator(seed + round);
    Library library = generator.generate();

    cloud::MemoryRecordDatabase db;
    for (const auto& [name, payload] : library.records) {
      db.putRecord(cloud::Record{
          {name, cloud::libraryZoneID()}, cloud::kMemoryRecordType, payload, 1.0, {}});
    }
    store::CloudKitMemoryStore store(db, text::TextLocale::root(), [] { return 790000000.0; });
    server::ToolDispatcher tools([&]() -> store::CloudKitMemoryStore& { return store; });
    server::RequestHandler handler(tools);
    Session session = [&](const std::string& line) {
      auto request = boost::json::parse(line).as_object();
      auto reply = handler.handleRequest(request.at("method").as_string(), request.at("id"),
                                         request.at("params").as_object());
      return json::write(reply, json::Style::wire).value();
    };
    Attacker attacker(library, generator, session);
    attacker.run();
    calls += attacker.calls();

    std::map<std::string, std::optional<std::string>> stored;
    for (const auto& [name, payload] : library.records) {
      auto record = db.storedRecord({name, cloud::libraryZoneID()});
      if (record) stored[name] = record->payload;
    }
    expectSecretsKept(library, stored);
  }
  std::cout << "[ privacy  ] " << kInProcessLibraries << " libraries, " << calls
            << " tool calls through the store\n";
}

TEST(PrivacyPropertyTest, RandomLibraryThroughTheServer) {
  const std::uint64_t seed = baseSeed() ^ 0xb1a4;
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set ORVANE_HARDENING_SEED to vary)");
  LibraryGenerator generator(seed);
  Library library = generator.generate();
  TempFolder folder;
  const auto file = folder.file("library.sqlite3");
  ASSERT_NO_FATAL_FAILURE(importLibrary(file, library.records));

  ChildProcess server(kServerBinary, programOptions(folder.path(), file));
  Session session = [&](const std::string& line) {
    EXPECT_TRUE(server.write(line));
    return server.readLine().value_or("");
  };
  Attacker attacker(library, generator, session);
  attacker.run();
  ProcessOutcome end = server.finish();
  EXPECT_EQ(end.exitCode, 0) << end.describe();
  EXPECT_TRUE(end.err.empty()) << end.err;
  EXPECT_TRUE(end.out.empty()) << end.out;
  expectSecretsKept(library, libraryRecords(file));
}

}  // namespace
}  // namespace orvane::hardening
