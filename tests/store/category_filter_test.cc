// The category filter, and the verdicts it remembers.
#include "store/category_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_locale.h"

namespace orvane::store {
namespace {

TEST(CategoryFilterTest, ComparesUnderTheLocaleIgnoringCase) {
  text::LocalizedComparison comparison(text::TextLocale::root());
  CategoryFilter filter(comparison, "work");
  const struct {
    std::optional<std::string_view> category;
    bool accepted;
  } cases[] = {{"Work", true},        {"WORK", true},   {"work", true},
               {"Wörk", false},       {"work ", false}, {"", false},
               {std::nullopt, false}, {"Work", true},   {"Work stuff", false}};
  for (int round = 0; round < 2; ++round) {  // the second from the verdicts remembered
    for (const auto& c : cases) {
      EXPECT_EQ(filter.accepts(c.category), c.accepted) << c.category.value_or("(none)");
    }
  }
}

// A library with more distinct category texts than the filter remembers:
// the texts past the limit are compared each time, with the same verdicts.
TEST(CategoryFilterTest, TextsPastTheLimitOfVerdictsAreStillJudged) {
  text::LocalizedComparison comparison(text::TextLocale::root());
  CategoryFilter filter(comparison, "category");
  // Every letter-case spelling of "category" matches; each of them with a
  // trailing "s" does not. Both kinds come before and after the limit.
  std::vector<std::pair<std::string, bool>> texts;
  for (int bits = 0; texts.size() < 3 * kMaxCategoryVerdicts; ++bits) {
    std::string spelling = "category";
    for (std::size_t i = 0; i < spelling.size(); ++i) {
      if (bits & (1 << i)) spelling[i] = static_cast<char>(spelling[i] - 'a' + 'A');
    }
    texts.emplace_back(spelling, true);
    texts.emplace_back(spelling + "s", false);
  }
  for (int round = 0; round < 2; ++round) {
    for (const auto& [text, accepted] : texts) {
      EXPECT_EQ(filter.accepts(text), accepted) << text << " in round " << round;
    }
    EXPECT_EQ(filter.rememberedForTesting(), kMaxCategoryVerdicts);
  }
}

}  // namespace
}  // namespace orvane::store
