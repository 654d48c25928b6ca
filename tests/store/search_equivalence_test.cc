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

#include "common/json_read.h"
#include "common/json_writer.h"
#include "common/localized_comparison.h"
#include "common/search_folding.h"
#include "common/uuid.h"
#include "random_payloads.h"
#include "store/model_view.h"
#include "store/search_query.h"
#include "store_fixture.h"
#include "tests/support/json_test_suite.h"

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
      : memories_(std::move(memories)),
        folding_(text::TextLocale::root()),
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
    return json::write(results, json::Style::wire).value();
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
      return json::write(modelView(payload), json::Style::wire).value();
    }
    return "notFound";
  }

 private:
  std::vector<boost::json::object> memories_;
  text::SearchFolding folding_;
  text::LocalizedComparison comparison_;
};

const std::vector<std::string> kQueries = {
    "",      "   ",      "tax",     "tax return", "tax  return", "Tax Return", "tax tax",
    "Café",  "ＣＡＦＥ", "strasse", "hidden",     "summary",     "2024",       "the",
    "e",     "ıstanbul", "σίσυφος", "日本",       "a",           "ｘ",         "true",
    "naive", "n/a",      "\"hi\"",  "hi"};

const std::vector<std::optional<std::string>> kCategories = {std::nullopt, "work", "", "Ｗｏｒｋ"};

const std::vector<std::int64_t> kLimits = {1, 3, 100};

// A library in memory, its store, and the two readings of it.
class Library {
 public:
  explicit Library(int pageSizeCap = 0, bool reversedPages = false) {
    db_.setPageSizeCap(pageSizeCap);
    db_.setReversedPages(reversedPages);
  }

  void put(const std::string& name, std::optional<std::string> payload) {
    storage_.putRecord(cloud::Record{
        {name, store_.zoneID()}, cloud::kMemoryRecordType, std::move(payload), {}, {}});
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
      put(name,
          generate.chance(2) ? std::nullopt : std::optional<std::string>(generate.payload(name)));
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
    return results.ok() ? json::write(*results, json::Style::wire).value()
                        : errorText(results.error());
  }

  std::string get(std::string_view id) {
    auto memory = store_.getMemory(id);
    if (!memory.ok()) {
      EXPECT_EQ(errorText(memory.error()), StoreError::notFound().message()) << id;
      return "notFound";
    }
    return json::write(*memory, json::Style::wire).value();
  }

  // Every query without category, a few with each category.
  void expectSameSearches(const PlainSearch& expected) {
    for (const auto& query : kQueries) {
      for (const auto& category : kCategories) {
        if (category && query.size() > 4) continue;
        const std::vector<Scored> ranked = expected.rank(query, category);
        for (std::int64_t limit : kLimits) {
          ASSERT_EQ(search(query, category, limit), PlainSearch::cut(ranked, limit))
              << "query \"" << query << "\" category " << category.value_or("(none)") << " limit "
              << limit;
        }
      }
    }
  }

 private:
  cloud::MemoryRecordDatabase storage_;
  cloud::FaultInjectingRecordDatabase db_{storage_};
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

// Payloads that only the scanner reads, or that it reads with more strings
// than the decoder keeps, placed first in rank: the search must notice that
// they do not hold up, and give the plain results.
TEST(SearchEquivalenceTest, ResultsThatDoNotHoldUpAreReplaced) {
  const struct {
    const char* name;
    const char* members;  // after "id", with a savedAt that ranks first
  } cases[] = {
      {"mismatched brackets", R"("title":"tax","junk":[1,2})"},
      {"exponent beyond the parser's range", R"("title":"tax","n":1e9999999999)"},
      // Read by both since numbers keep their text: plain cases now.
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
  auto suite = orvane::testing::jsonTestSuite();
  ASSERT_TRUE(suite.ok()) << suite.error();
  Library library;
  Generator generate(99);
  int n = 0;
  for (const auto& [name, document] : suite.value()) {
    const std::string id = generate.uuid(false);
    const std::string savedAt = std::to_string(++n);
    library.put(id, R"({"id":")" + id + R"(","title":"doc","savedAt":)" + savedAt + R"(,"x":)" +
                        document + "}");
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

}  // namespace
}  // namespace orvane::store
