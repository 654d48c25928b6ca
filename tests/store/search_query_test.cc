// The query on its own: normalising, matching and scoring one memory.
#include "store/search_query.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "common/text_locale.h"

namespace orvane::store {
namespace {

// Scores one memory at a time against a query, with no store or database behind it. scoreOf puts
// braces around the member list, parses it and hands the object to SearchQuery::score. An empty
// result becomes -1, which keeps it apart from 0, a real match: the empty query scores 0 against
// the title "x".
std::int64_t scoreOf(const std::string& query, const std::string& members) {
  text::SearchFolding folding(text::TextLocale::root());
  SearchQuery q(folding, query);
  auto score = q.score(boost::json::parse("{" + members + "}").as_object());
  return score.value_or(-1);
}

// Each word of the query adds 10, repeated words included, so "tax tax" gets 20. A normalised
// title equal to the query adds 1000, and one that contains it adds 500. "tax  return" keeps its
// double space, so the title "Tax return" earns neither.
TEST(SearchQueryTest, Scores) {
  struct Case {
    const char* query;
    const char* members;
    std::int64_t score;  // -1: no match
  } cases[] = {
      {"tax return", R"("title":"Tax Return")", 1520},
      {"tax return", R"("title":"Tax Return 2024")", 520},
      {"tax return", R"("title":"x","noteText":"the return of tax")", 20},
      {"tax return", R"("title":"Tax","tags":["return"])", 20},
      {"tax return", R"("title":"Tax")", -1},
      {"tax  return", R"("title":"Tax return")", 20},
      {"tax tax", R"("title":"x","summary":"tax")", 20},
      {"tax", R"("title":"syntax")", 510},
      {"  Tax  ", R"("title":"tax")", 1510},
      {"", R"("title":"x")", 0},
      {"", R"("summary":"x")", 1000},
      {"", R"("title":"   ")", 1000},
      {"", R"("title":7)", 1000},
      {"2024", R"("title":"x","year":2024)", -1},
      {"2024", R"("title":"x","note":"in 2024")", 10},
      {"summary", R"("title":"x","summary":"y")", -1},
      {"true", R"("title":"x","isFavorite":true)", -1},
      {"café", R"("title":"x","a":"CAFE")", 10},
      {"Café", R"("title":"ｃａｆｅ")", 1510},
      {"cafe", R"("title":"x","a":"Café au lait")", 10},
      {"deep", R"("title":"x","o":{"a":[{"b":["deep"]}]})", 10},
  };
  text::SearchFolding folding(text::TextLocale::root());
  for (const auto& c : cases) {
    EXPECT_EQ(scoreOf(c.query, c.members), c.score) << c.query << " / " << c.members;
    // A search passes over memories that could not be kept even with the
    // best score, so no memory may score above it.
    EXPECT_LE(c.score, SearchQuery(folding, c.query).bestScore()) << c.query;
  }
  EXPECT_EQ(SearchQuery(folding, "tax return").bestScore(), 1520);
  // No words and nothing to contain leave only the 1000 for an equal title, here an absent or
  // blank one.
  EXPECT_EQ(SearchQuery(folding, "").bestScore(), 1000);
}

}  // namespace
}  // namespace orvane::store
