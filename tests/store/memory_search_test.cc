// Search through the store: matching, the category filter, ranking and what
// a search costs.
#include "store/memory_search.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "store_fixture.h"

namespace orvane::store {
namespace {

// Runs searches over generated memories. search() reduces the results to their ids in rank order,
// so one comparison checks both which memories matched and how they were ranked.
class SearchTest : public StoreTest {
 protected:
  // Adds a memory with a generated id and the given members; returns its id.
  std::string add(const std::string& members) {
    // A UUID takes 36 characters, and the terminating null makes 37. The counter fills the last 12
    // digits, so ids rise in the order of adding.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++count_);
    // The comma is written only when members follow, since a trailing comma would make the payload
    // invalid JSON.
    putMemory(R"({"id":")" + std::string(id) + "\"" + (members.empty() ? "" : ",") + members + "}");
    return id;
  }

  std::vector<std::string> search(const std::string& query,
                                  std::optional<std::string> category = std::nullopt,
                                  std::int64_t limit = 20) {
    auto results = store_.searchMemories(query, category, limit);
    EXPECT_TRUE(results.ok()) << errorOf(results);
    std::vector<std::string> ids;
    if (!results.ok()) return ids;
    for (const auto& r : *results) ids.emplace_back(r.as_object().at("id").as_string());
    return ids;
  }

  int count_ = 0;
};

TEST_F(SearchTest, CafeMatchesEveryFolding) {
  std::vector<std::string> expected;
  for (const char* title : {"CAFE", "cafe", "café", "Cafe\u0301", "ｃａｆｅ", "ＣＡＦＥ"}) {
    // Dates fall from 100 by one for each title, so newest-first ranking among equal scores
    // returns them in the order added.
    expected.push_back(add(std::string(R"("title":")") + title + R"(","savedAt":)" +
                           std::to_string(100 - expected.size())));
  }
  add(R"("title":"caff")");
  EXPECT_EQ(search("Café"), expected);
}

TEST_F(SearchTest, TurkishRulesTellDottedFromDotlessI) {
  const std::string capital = add(R"("title":"x","note":"ISTANBUL","savedAt":2)");
  const std::string dotted = add(R"("title":"x","note":"\u0130stanbul","savedAt":1)");
  EXPECT_EQ(search("istanbul"), (std::vector<std::string>{capital, dotted}));

  // A second store over the same database, differing in its locale: under Turkish rules "I" folds
  // to dotless "ı" and "İ" to "i", so each spelling of the query now finds just one of the two
  // notes.
  CloudKitMemoryStore turkish{db_, text::TextLocale::fromPosixName("tr_TR.UTF-8"),
                              [] { return kFixedNow; }};
  auto ids = [&](const std::string& query) {
    std::vector<std::string> found;
    auto results = turkish.searchMemories(query, std::nullopt, 20);
    EXPECT_TRUE(results.ok()) << errorOf(results);
    if (results.ok()) {
      for (const auto& r : *results) found.emplace_back(r.as_object().at("id").as_string());
    }
    return found;
  };
  EXPECT_EQ(ids("istanbul"), std::vector<std::string>{dotted});
  EXPECT_EQ(ids("\u0131stanbul"), std::vector<std::string>{capital});
}

TEST_F(SearchTest, EmptyQueryListsRecentWithUntitledFirst) {
  auto old = add(R"("title":"old","savedAt":1)");
  auto recent = add(R"("title":"recent","savedAt":5)");
  auto untitled = add(R"("savedAt":2)");
  auto blankTitle = add(R"("title":" \n","savedAt":3)");
  auto noDate = add(R"("title":"no date")");
  auto negative = add(R"("title":"negative","savedAt":-4)");
  // Untitled memories come first, newest first among themselves (3, 2). The titled ones follow by
  // date: 5, 1, then the missing date, which counts as 0 and so ranks above -4.
  std::vector<std::string> expected = {blankTitle, untitled, recent, old, noDate, negative};
  EXPECT_EQ(search(""), expected);
  EXPECT_EQ(search(" \t\n "), expected);
}

TEST_F(SearchTest, EqualScoreAndDateKeepLoadOrder) {
  auto a = add(R"("title":"note","savedAt":7)");
  auto b = add(R"("title":"note","savedAt":7)");
  auto c = add(R"("title":"note","savedAt":"7")");  // not a number: counts as 0
  auto d = add(R"("title":"note","savedAt":7)");
  EXPECT_EQ(search("note"), (std::vector<std::string>{a, b, d, c}));
}

TEST_F(SearchTest, LimitKeepsTheBest) {
  std::vector<std::string> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(add(R"("title":"n","savedAt":)" + std::to_string(i)));
  // Dates rise with the index, so the three best are the last three added. A limit of 0 returns
  // nothing; it does not mean unlimited.
  EXPECT_EQ(search("n", std::nullopt, 3), (std::vector<std::string>{ids[9], ids[8], ids[7]}));
  EXPECT_EQ(search("n", std::nullopt, 100).size(), 10u);
  EXPECT_TRUE(search("n", std::nullopt, 0).empty());
}

TEST_F(SearchTest, LockedHiddenArchivedShown) {
  add(R"("title":"secret","isLocked":true)");
  // The number 1 locks a memory just as true does, but the string "true" does not. The three
  // visible ones tie in score and date and keep their load order.
  add(R"("title":"secret","isLocked":1)");
  auto stringLocked = add(R"("title":"secret","isLocked":"true")");
  auto archived = add(R"("title":"secret","isArchived":true)");
  auto unlocked = add(R"("title":"secret","isLocked":false)");
  EXPECT_EQ(search("secret"), (std::vector<std::string>{stringLocked, archived, unlocked}));
}

TEST_F(SearchTest, ExcludedFieldsAreNotSearched) {
  // Inside an attachment the same split applies: its filename is searched, its localPath is not.
  add(R"("title":"x","deepLink":"hidden","localImagePath":"hidden",
         "attachments":[{"localPath":"hidden","filename":"shown"}])");
  EXPECT_TRUE(search("hidden").empty());
  EXPECT_EQ(search("shown").size(), 1u);
}

TEST_F(SearchTest, ResultsAreModelViews) {
  add(R"("title":"x","deepLink":"d","attachments":[{"filename":"f","path":"p"}])");
  auto results = store_.searchMemories("x", std::nullopt, 20);
  ASSERT_TRUE(results.ok());
  ASSERT_EQ(results->size(), 1u);
  const auto& view = results->front().as_object();
  EXPECT_FALSE(view.contains("deepLink"));
  EXPECT_EQ(view.at("attachments"), boost::json::parse(R"([{"filename":"f"}])"));
}

TEST_F(SearchTest, CategoryFilter) {
  auto work = add(R"("title":"a","category":"Work","savedAt":3)");
  auto upper = add(R"("title":"a","category":"WORK","savedAt":2)");
  add(R"("title":"a","category":"Wörk")");
  add(R"("title":"a","category":"work ")");
  add(R"("title":"a","category":"Work stuff")");
  add(R"("title":"a","category":7)");
  add(R"("title":"a")");
  // An empty filter is still a filter: it accepts the stored empty string, but neither the missing
  // category nor the number 7. Leaving the filter out returns all 8 memories.
  auto empty = add(R"("title":"a","category":"")");
  EXPECT_EQ(search("", std::string("work")), (std::vector<std::string>{work, upper}));
  EXPECT_EQ(search("", std::string("")), std::vector<std::string>{empty});
  EXPECT_EQ(search("a").size(), 8u);
}

TEST_F(SearchTest, LoadErrorsPassThrough) {
  add(R"("title":"a")");
  db_.setAccountStatus(cloud::AccountStatus::noAccount);
  auto results = store_.searchMemories("a", std::nullopt, 20);
  EXPECT_EQ(errorOf(results), StoreError::iCloudUnavailable().message());
}

TEST_F(SearchTest, TopResultsMatchAFullStableSort) {
  // Many ties in score and date, spread over several pages.
  db_.setPageSizeCap(7);
  // The second member is the expected rank: an exact title match adds 10000, which outweighs the
  // dates 0 to 4. Of the 60 memories 40 are titled "alpha", 8 for each date, so the first 25 are
  // the 24 with dates 4, 3 and 2 and one with date 1. The limit thus cuts through a tie, where a
  // ranking that lost load order would show.
  std::vector<std::pair<std::string, int>> all;
  for (int i = 0; i < 60; ++i) {
    int saved = (i * 7) % 5;
    std::string title = i % 3 == 0 ? "alpha beta" : "alpha";
    all.emplace_back(add(R"("title":")" + title + R"(","savedAt":)" + std::to_string(saved)),
                     saved + (i % 3 == 0 ? 0 : 10000));
  }
  std::stable_sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.second > b.second; });
  std::vector<std::string> expected;
  for (int i = 0; i < 25; ++i) expected.push_back(all[i].first);
  EXPECT_EQ(search("alpha", std::nullopt, 25), expected);
}

// What a search costs: one read of each page, and a model view only for
// each result; a scanned result that does not hold up costs a second pass.
TEST_F(SearchTest, ReadsEachPageOnceAndDecodesOnlyTheResults) {
  for (int i = 0; i < 25; ++i) add(R"("title":"tax","savedAt":)" + std::to_string(i));
  db_.setPageSizeCap(2);  // 13 pages
  const struct {
    const char* query;
    std::int64_t limit;
    std::size_t results;
  } cases[] = {{"", 20, 20}, {"tax", 5, 5}, {"tax", 100, 25}, {"nothing", 20, 0}};
  for (const auto& c : cases) {
    // The counters are reset so that each case is measured alone, without the reads of the search
    // before it.
    db_.resetCallCounts();
    EXPECT_EQ(search(c.query, std::nullopt, c.limit).size(), c.results) << c.query;
    const SearchStats& stats = store_.lastSearchStatsForTesting();
    EXPECT_EQ(stats.pageReads, 13) << c.query;
    EXPECT_EQ(db_.calls().recordZoneChanges, 13) << c.query;
    EXPECT_EQ(stats.decodeFallbacks, 0) << c.query;
    // Matching and ranking work on the scanned text. "tax" with a limit of 5 looks at 25 memories
    // but decodes 5, and a query without matches decodes none.
    EXPECT_EQ(stats.payloadsDecoded, c.results) << c.query;
  }
}

TEST_F(SearchTest, AScannedResultThatDoesNotHoldUpCostsASecondPass) {
  for (int i = 0; i < 5; ++i) add(R"("title":"x","note":"tax","savedAt":)" + std::to_string(i));
  // The scanner reads both values of the repeated key, the decoder keeps
  // the last: only the scan finds "tax" in it, and ranks it first by date.
  add(R"("title":"x","note":"tax","note":"y","savedAt":9)");
  db_.setPageSizeCap(2);  // 3 pages
  // The first pass picks dates 9, 4 and 3, but decoding the one dated 9 yields "y" and no match.
  // The second pass still fills the limit with three real matches, which is why the 3 pages are
  // read twice.
  EXPECT_EQ(search("tax", std::nullopt, 3).size(), 3u);
  const SearchStats& stats = store_.lastSearchStatsForTesting();
  EXPECT_EQ(stats.decodeFallbacks, 1);
  EXPECT_EQ(stats.pageReads, 6);
}

}  // namespace
}  // namespace orvane::store
