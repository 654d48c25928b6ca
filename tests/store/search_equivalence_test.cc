// Search and get read payloads with a streaming scanner and decode only what
// they return. These tests hold them to the plain reading of the rules,
// written out here: decode every memory (loadMemories), drop the locked
// ones, filter by category, build each model view, join and normalise its
// strings, score, stable-sort and cut. Libraries of random payloads cover
// what the two readings could disagree on: repeated keys, escapes, accented
// and fullwidth text, every form of "isLocked" and "savedAt", arrays of
// objects mixed with other values, and payloads that only one of the two
// parsers accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <simdjson.h>

#include "common/json_parse.h"
#include "common/json_read.h"
#include "common/localized_comparison.h"
#include "common/search_folding.h"
#include "common/uuid.h"
#include "store/memory_search.h"
#include "store/model_view.h"
#include "store/payload_scan.h"
#include "store_fixture.h"

namespace orvane::store {
namespace {

// --- The plain reading.

struct Scored {
  std::int64_t score;
  double savedAt;
  boost::json::object model;
};

class PlainSearch {
 public:
  explicit PlainSearch(std::vector<boost::json::object> memories)
      : memories_(std::move(memories)), folding_(text::TextLocale::root()),
        comparison_(text::TextLocale::root()) {}

  // The search results, as JSON text.
  std::string search(std::string_view query, std::optional<std::string_view> category,
                     std::int64_t limit) const {
    return cut(rank(query, category), limit);
  }

  // Every result of a search, best first.
  std::vector<Scored> rank(std::string_view query, std::optional<std::string_view> category) const {
    const std::string q = folding_.normalizedForSearch(query);
    const std::vector<std::string_view> tokens = text::queryTokens(q);
    std::vector<Scored> scored;
    for (const auto& payload : memories_) {
      if (json::booleanMember(payload, "isLocked") == true) continue;
      if (category) {
        auto c = json::textMember(payload, "category");
        if (!c || !comparison_.same(*c, *category)) continue;
      }
      boost::json::object model = modelView(payload);
      std::vector<std::string_view> strings;
      searchableStrings(model, strings);
      std::string joined;
      for (std::size_t i = 0; i < strings.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += strings[i];
      }
      const std::string text = folding_.normalizedForSearch(joined);
      bool all = true;
      for (auto token : tokens) all = all && text.find(token) != std::string::npos;
      if (!all) continue;
      auto title = json::textMember(model, "title");
      const std::string t = title ? folding_.normalizedForSearch(*title) : std::string();
      std::int64_t score = 10 * static_cast<std::int64_t>(tokens.size());
      if (t == q) score += 1000;
      if (!q.empty() && t.find(q) != std::string::npos) score += 500;
      const auto* saved = json::member(model, "savedAt");
      const double savedAt = saved ? json::readNumber(*saved).value_or(0) : 0;
      scored.push_back({score, savedAt, std::move(model)});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
      return a.score > b.score || (a.score == b.score && a.savedAt > b.savedAt);
    });
    return scored;
  }

  static std::string cut(const std::vector<Scored>& scored, std::int64_t limit) {
    boost::json::array results;
    for (std::size_t i = 0; i < scored.size() && static_cast<std::int64_t>(i) < limit; ++i) {
      results.emplace_back(scored[i].model);
    }
    return boost::json::serialize(results);
  }

  std::string get(std::string_view id) const {
    auto uuid = Uuid::parse(id);
    if (!uuid) return "notFound";
    const std::string key = uuid->lowerText();
    for (const auto& payload : memories_) {
      auto memoryId = json::textMember(payload, "id");
      if (!memoryId) continue;
      std::string lower(*memoryId);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower != key) continue;
      if (json::booleanMember(payload, "isLocked") == true) return "notFound";
      return boost::json::serialize(modelView(payload));
    }
    return "notFound";
  }

 private:
  std::vector<boost::json::object> memories_;
  text::SearchFolding folding_;
  text::LocalizedComparison comparison_;
};

// --- Random libraries.

const std::vector<std::string> kWords = {
    "tax",    "return",  "Tax Return", "Café",     "CAFE",   "ｃａｆｅ", "cafe\xCC\x81",
    "naïve",  "Straße",  "STRASSE",    "syntax",   "2024",   "the",      "İstanbul",
    "ΣΊΣΥΦΟΣ", "日本語", "hidden",     "summary",  "shown",  "Work",     "work ",
    "",       "  ",      " tax ",      "x",        "e\xCC\x81", "Ｗｏｒｋ", "wörk"};

const std::vector<std::string> kKeys = {
    "id", "title", "category", "isLocked", "savedAt",  // read by search
    "localImagePath", "cardImagePath", "originalAudioPath", "focusRectX", "focusRectY",
    "focusRectW", "focusRectH", "sharedImportID", "importProvenance", "deepLink",  // excluded
    "filename", "uniformTypeIdentifier", "extractedText", "byteCount", "createdAt",  // kept
    "attachments", "entities", "tags", "noteText", "summary", "x", "Title", "DEEPLINK",
    "ti\\u0074le", "deep\\u004cink", "isLock\\u0065d", "saved\\u0041t", "file\\u006eame"};

class Generator {
 public:
  // `repeats`: the percentage of payloads that repeat each named key.
  explicit Generator(std::uint64_t seed, int repeats = 5) : rng_(seed), repeats_(repeats) {}

  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return below(100) < percent; }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(below(static_cast<int>(items.size())))];
  }

  std::string uuid(bool upper) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 32; ++i) {
      if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
      char c = kHex[below(16)];
      id += upper ? static_cast<char>(std::toupper(c)) : c;
    }
    return id;
  }

  // A JSON string literal: words, escapes, now and then something only one
  // of the parsers accepts.
  std::string stringLiteral() {
    std::string text = pick(kWords);
    for (int n = below(3); n > 0; --n) text += " " + pick(kWords);
    std::string literal = "\"";
    for (unsigned char c : text) {
      if (c == 'a' && chance(20)) {
        literal += "\\u0061";
      } else if (c == 'e' && chance(20)) {
        literal += "\\u0045";
      } else {
        literal += static_cast<char>(c);
      }
    }
    switch (below(120)) {
      case 0: literal += "\\n\\t\\\"\\\\\\/"; break;
      case 1: literal += "\\u00e9\\u00C9"; break;
      case 2: literal += "\\ud83d\\ude00"; break;
      case 3: literal += "\\ud800"; break;      // lone surrogate
      case 4: literal += "\xFF"; break;         // not UTF-8
      case 5: literal += "\x01"; break;         // unescaped control character
      case 6: literal += "\\u0000"; break;
      case 7: literal += "\xED\xA0\x80"; break;  // encoded surrogate
      default: break;
    }
    return literal + "\"";
  }

  std::string number() {
    static const std::vector<std::string> kNumbers = {
        "0", "1", "-1", "7", "1.0", "0.0", "-0", "1e0", "2.5", "745123456.78901234",
        "745123456.7890123", "787654321.25", "1E2", "-4", "18446744073709551615",
        "100000000000000000000000", "1e-400", "0.99999999999999999999", "0.000123"};
    // Numbers that the decoder refuses, or that are no JSON.
    static const std::vector<std::string> kBadNumbers = {"1e400", "0e999", "1.7976931348623158e308",
                                                         "01", "1.", "-", "+1", ".5"};
    return chance(3) ? pick(kBadNumbers) : pick(kNumbers);
  }

  std::string value(int depth) {
    const int kind = depth > 3 ? below(4) : below(7);
    switch (kind) {
      case 0: return stringLiteral();
      case 1: return number();
      case 2:
        return chance(3) ? pick(std::vector<std::string>{"tru", "nul", "True"})
                         : pick(std::vector<std::string>{"true", "false", "null"});
      case 3: return stringLiteral();
      case 4: return object(depth + 1);
      case 5: return arrayOfObjects(depth + 1);
      default: return array(depth + 1);
    }
  }

  std::string array(int depth) {
    std::string out = "[";
    for (int n = below(4); n > 0; --n) out += value(depth) + (n > 1 ? "," : "");
    return out + "]";
  }

  std::string arrayOfObjects(int depth) {
    std::string out = "[";
    for (int n = below(4); n > 0; --n) {
      out += (chance(85) ? object(depth) : value(depth)) + (n > 1 ? "," : "");
    }
    return out + "]";
  }

  std::string object(int depth) {
    std::string out = "{";
    for (int n = below(5); n > 0; --n) {
      out += "\"" + pick(kKeys) + "\":" + value(depth) + (n > 1 ? "," : "");
    }
    return out + "}";
  }

  std::string special(const std::string& key, const std::string& name) {
    if (key == "id") {
      switch (below(10)) {
        case 0: return uuid(true);
        case 1: return "7";
        default: {
          std::string id = name;
          for (char& c : id) {
            c = static_cast<char>(chance(50) ? std::toupper(c) : std::tolower(c));
          }
          return "\"" + id + "\"";
        }
      }
    }
    if (key == "isLocked") {
      return pick(std::vector<std::string>{"true", "false", "1", "0", "1.0", "0.0", "\"true\"",
                                           "null", "2", "0.99999999999999999999", "1e400"});
    }
    if (key == "savedAt") {
      if (chance(60)) return std::to_string(below(6));  // many ties
      return pick(std::vector<std::string>{"745123456.78901234", "745123456.7890123", "-3",
                                           "\"5\"", "null", "2.5", "1e400", "0e999", "[1]"});
    }
    if (key == "category") {
      return pick(std::vector<std::string>{"\"Work\"", "\"work\"", "\"WORK\"", "\"Wörk\"",
                                           "\"work \"", "\"Work stuff\"", "\"\"", "7", "null",
                                           "\"Ｗｏｒｋ\"", "\"w\\u006frk\""});
    }
    return stringLiteral();  // title
  }

  // A record's payload: usually a memory, with the named keys in any order
  // and now and then twice; sometimes damaged.
  std::string payload(const std::string& name) {
    std::vector<std::string> members;
    for (const char* key : {"id", "title", "category", "isLocked", "savedAt"}) {
      if (chance(key == std::string("id") ? 95 : 70)) {
        members.push_back("\"" + std::string(key) + "\":" + special(key, name));
      }
      if (chance(repeats_)) {
        members.push_back("\"" + std::string(key) + "\":" + special(key, name));
      }
    }
    for (int n = below(8); n > 0; --n) {
      const std::string& key = pick(kKeys);
      std::string v = key == "attachments" || chance(20) ? arrayOfObjects(2) : value(1);
      if (key == "id" || key == "isLocked" || key == "savedAt" || key == "category") {
        v = special(key, name);
      }
      members.push_back("\"" + key + "\":" + v);
    }
    std::shuffle(members.begin(), members.end(), rng_);
    std::string text = "{";
    for (std::size_t i = 0; i < members.size(); ++i) text += (i > 0 ? "," : "") + members[i];
    text += "}";
    switch (below(40)) {
      case 0: return text.substr(0, text.size() / 2);
      case 1: return text + "}";
      case 2: return text + " x";
      case 3: return "\xEF\xBB\xBF" + text;
      case 4: return "[" + text + "]";
      case 5: return "{\"deep\":" + std::string(600, '[') + std::string(600, ']') + "," +
                     text.substr(1);
      case 6: return "{\"bad\":[1,2}," + text.substr(1);
      case 7: return " \n" + text + "\t";
      default: return text;
    }
  }

 private:
  std::mt19937_64 rng_;
  int repeats_;
};

const std::vector<std::string> kQueries = {
    "",     "   ",    "tax",    "tax return", "tax  return", "Tax Return", "tax tax",
    "Café", "ＣＡＦＥ", "strasse", "hidden",   "summary",     "2024",       "the",
    "e",    "ıstanbul", "σίσυφος", "日本",     "a",           "ｘ",         "true"};

const std::vector<std::optional<std::string>> kCategories = {std::nullopt, "work", "",
                                                             "Ｗｏｒｋ"};

const std::vector<std::int64_t> kLimits = {1, 3, 100};

// A library in memory, its store, and the two readings of it.
class Library {
 public:
  explicit Library(int pageSizeCap = 0, bool reversedPages = false) {
    db_.setPageSizeCap(pageSizeCap);
    db_.setReversedPages(reversedPages);
  }

  void put(const std::string& name, std::optional<std::string> payload) {
    db_.putRecord(cloud::Record{{name, store_.zoneID()}, kMemoryRecordType, std::move(payload), {}, {}});
  }

  // Fills the library with `count` random records; returns their names.
  std::vector<std::string> fill(std::uint64_t seed, int count) {
    Generator generate(seed);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      std::string name = generate.uuid(generate.chance(50));
      if (generate.chance(3)) {
        name = generate.pick(std::vector<std::string>{"categories", "list-1", name.substr(1)});
      }
      put(name, generate.chance(2) ? std::nullopt
                                   : std::optional<std::string>(generate.payload(name)));
      names.push_back(name);
    }
    return names;
  }

  PlainSearch plain() {
    auto memories = store_.loadMemories();
    EXPECT_TRUE(memories.ok());
    return PlainSearch(memories.ok() ? std::move(*memories) : std::vector<boost::json::object>{});
  }

  std::string search(std::string_view query, std::optional<std::string_view> category,
                     std::int64_t limit) {
    auto results = store_.searchMemories(query, category, limit);
    return results.ok() ? boost::json::serialize(*results) : errorText(results.error());
  }

  std::string get(std::string_view id) {
    auto memory = store_.getMemory(id);
    if (!memory.ok()) {
      EXPECT_EQ(errorText(memory.error()), StoreError::notFound().message()) << id;
      return "notFound";
    }
    return boost::json::serialize(*memory);
  }

  // Every query without category, a few with each category.
  void expectSameSearches(const PlainSearch& expected) {
    for (const auto& query : kQueries) {
      for (const auto& category : kCategories) {
        if (category && query.size() > 4) continue;
        const std::vector<Scored> ranked = expected.rank(query, category);
        for (std::int64_t limit : kLimits) {
          ASSERT_EQ(search(query, category, limit), PlainSearch::cut(ranked, limit))
              << "query \"" << query << "\" category " << category.value_or("(none)")
              << " limit " << limit;
        }
      }
    }
  }

 private:
  cloud::MemoryRecordDatabase db_;
  CloudKitMemoryStore store_{db_, text::TextLocale::root(), [] { return kFixedNow; }};
};

TEST(SearchEquivalenceTest, RandomLibraries) {
  for (std::uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    Library library(seed == 2 ? 17 : 0, seed == 3);
    const std::vector<std::string> names = library.fill(seed, 200);
    const PlainSearch expected = library.plain();
    library.expectSameSearches(expected);
    EXPECT_EQ(library.search("", std::nullopt, 0), "[]");
    for (std::size_t i = 0; i < names.size(); i += 2) {
      std::string id = names[i];
      if (i % 4 == 0) {
        for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      EXPECT_EQ(library.get(id), expected.get(id)) << id;
    }
  }
}

// The number of object keys in `json` as written, repeated ones included
// (the decoder keeps one of each), or nothing when simdjson refuses it.
std::optional<std::size_t> writtenKeys(const std::string& json);

std::size_t decodedKeys(const boost::json::value& value) {
  std::size_t count = 0;
  if (const auto* object = value.if_object()) {
    for (const auto& member : *object) count += 1 + decodedKeys(member.value());
  } else if (const auto* array = value.if_array()) {
    for (const auto& element : *array) count += decodedKeys(element);
  }
  return count;
}

// The scanner on its own, against what the decoder reads from the same
// payloads, key by key and string by string.
TEST(PayloadScannerTest, ReadsWhatTheDecoderReads) {
  Generator generate(7, /*repeats=*/30);
  PayloadScanner scanner;
  int read = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = generate.uuid(true);
    const std::string payload = generate.payload(name);
    const auto outcome = scanner.scan(payload, /*wantStrings=*/true);
    const auto document = json::parseDocument(payload);
    if (!document) continue;  // the decoder refuses it: the scan may say anything
    if (!document->is_object()) {
      EXPECT_NE(outcome, PayloadScanner::Outcome::read) << payload;
      continue;
    }
    ASSERT_NE(outcome, PayloadScanner::Outcome::notAnObject) << payload;
    if (outcome == PayloadScanner::Outcome::unreadable) continue;
    ++read;
    const boost::json::object& object = document->get_object();
    const boost::json::object model = modelView(object);
    const MemoryFields& fields = scanner.fields();
    EXPECT_EQ(fields.id, json::textMember(object, "id")) << payload;
    EXPECT_EQ(fields.title, json::textMember(object, "title")) << payload;
    EXPECT_EQ(fields.category, json::textMember(object, "category")) << payload;
    EXPECT_EQ(fields.isLocked, json::booleanMember(object, "isLocked")) << payload;
    EXPECT_EQ(fields.savedAt, savedAtOf(model)) << payload;

    std::vector<std::string_view> expected;
    searchableStrings(model, expected);
    std::multiset<std::string_view> scanned(scanner.strings().begin(), scanner.strings().end());
    std::multiset<std::string_view> decoded(expected.begin(), expected.end());
    if (writtenKeys(payload) == decodedKeys(*document)) {
      EXPECT_EQ(scanned, decoded) << payload;
    } else {
      EXPECT_TRUE(std::includes(scanned.begin(), scanned.end(), decoded.begin(), decoded.end()))
          << payload;
    }
  }
  EXPECT_GT(read, 1000) << "too few payloads read by the scanner to show anything";
}

// Payloads that only the scanner reads, or that it reads with more strings
// than the decoder keeps, placed first in rank: the search must notice that
// they do not hold up, and give the plain results.
TEST(SearchEquivalenceTest, ResultsThatDoNotHoldUpAreReplaced) {
  const struct {
    const char* name;
    const char* members;  // after "id", with a savedAt that ranks first
  } cases[] = {
      {"mismatched brackets", R"("title":"tax","junk":[1,2})"},
      {"number beyond double", R"("title":"tax","n":1e400)"},
      {"zero with a huge exponent", R"("title":"tax","n":[0e999])"},
      {"trailing text", R"("title":"tax"} })"},
      {"word only in a dropped value", R"("title":"x","note":"tax","note":"y")"},
      {"word only in a dropped kept key", R"("title":"x","a":[{"filename":"tax","filename":"y"}])"},
      {"lone surrogate", R"("title":"tax","n":{"s":"\udc00"})"},
  };
  for (const auto& c : cases) {
    Library library;
    library.put(kId1, R"({"id":")" + std::string(kId1) + R"(","title":"tax","savedAt":1})");
    library.put(kId2, R"({"id":")" + std::string(kId2) + R"(","savedAt":9,)" + c.members + "}");
    const PlainSearch expected = library.plain();
    for (const char* query : {"", "tax"}) {
      for (std::int64_t limit : {1, 20}) {
        EXPECT_EQ(library.search(query, std::nullopt, limit),
                  expected.search(query, std::nullopt, limit))
            << c.name << " / \"" << query << "\" / " << limit;
      }
    }
  }
}

// Every document of the JSON parsing test suite, as the value of a member
// of an otherwise valid memory: the memory counts exactly when the decoder
// accepts the document.
TEST(SearchEquivalenceTest, JsonTestSuiteDocumentsInsidePayloads) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(ORVANE_JSON_TEST_SUITE)) {
    GTEST_SKIP() << "JSON test suite not found at " << ORVANE_JSON_TEST_SUITE;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(ORVANE_JSON_TEST_SUITE)) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  Library library;
  Generator generate(99);
  int n = 0;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::string document((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    const std::string id = generate.uuid(false);
    const std::string savedAt = std::to_string(++n);
    library.put(id, R"({"id":")" + id + R"(","title":"doc","savedAt":)" + savedAt +
                      R"(,"x":)" + document + "}");
    const std::string second = generate.uuid(true);
    library.put(second, R"({"x":)" + document + R"(,"title":"doc","id":")" + second +
                          R"(","savedAt":)" + savedAt + "}");
  }
  const PlainSearch expected = library.plain();
  for (const char* query : {"", "doc", "a", "the"}) {
    for (std::int64_t limit : {1, 100}) {
      EXPECT_EQ(library.search(query, std::nullopt, limit),
                expected.search(query, std::nullopt, limit))
          << query << " / " << limit;
    }
  }
}

std::optional<std::size_t> writtenKeys(const std::string& json) {
  std::function<std::size_t(simdjson::dom::element)> count = [&](simdjson::dom::element e) {
    std::size_t n = 0;
    if (e.is_object()) {
      for (auto field : simdjson::dom::object(e)) n += 1 + count(field.value);
    } else if (e.is_array()) {
      for (auto element : simdjson::dom::array(e)) n += count(element);
    }
    return n;
  };
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(json).get(root)) return std::nullopt;
  return count(root);
}

}  // namespace
}  // namespace orvane::store
