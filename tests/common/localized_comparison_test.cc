/*
 * Checks LocalizedComparison, which orders and matches names by a locale's collation while
 * ignoring letter case. The tests try same(), less() and compare() on plain text, accents and
 * ill-formed UTF-8, mainly under the root locale. Swedish and Turkish show where the locale
 * changes the answer, and an unknown locale name shows that comparing still works.
 */
#include "common/localized_comparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvane::text {
namespace {

std::vector<std::string> sorted(const LocalizedComparison& comparison,
                                std::vector<std::string> names) {
  // The sort is stable so that names differing only in case keep their input order, which makes
  // the expected lists below definite.
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return comparison.less(a, b);
  });
  return names;
}

TEST(LocalizedComparisonTest, IgnoresLetterCaseOnly) {
  const LocalizedComparison root(TextLocale::root());
  const struct {
    const char* name;
    std::string a;
    std::string b;
    bool same;
  } cases[] = {
      {"identical", "work", "work", true},
      {"capitalised", "work", "Work", true},
      {"upper case", "work", "WORK", true},
      {"both empty", "", "", true},
      {"sharp s", "Stra\u00DFe", "STRASSE", true},
      {"precomposed and combining accent", "Caf\u00E9", "cafe\u0301", true},
      {"diacritic counts", "work", "W\u00F6rk", false},
      {"trailing blank counts", "work", "work ", false},
      {"leading blank counts", "work", " work", false},
      {"longer text", "work", "Work stuff", false},
      {"fullwidth counts", "work", "\uFF57\uFF4F\uFF52\uFF4B", false},
      {"empty against text", "", "a", false},
      {"punctuation counts", "to-do", "todo", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(root.same(c.a, c.b), c.same) << c.name;
    // Swapping the arguments must not change the answer.
    EXPECT_EQ(root.same(c.b, c.a), c.same) << c.name;
  }
}

TEST(LocalizedComparisonTest, SortsInCollationOrderIgnoringCase) {
  const LocalizedComparison root(TextLocale::root());
  // Alpha and alpha tie, so whichever came first in the input stays first; the next check swaps
  // them.
  EXPECT_EQ(sorted(root, {"beta", "Alpha", "alpha"}),
            (std::vector<std::string>{"Alpha", "alpha", "beta"}));
  EXPECT_EQ(sorted(root, {"alpha", "beta", "Alpha"}),
            (std::vector<std::string>{"alpha", "Alpha", "beta"}));
  EXPECT_EQ(sorted(root, {"f", "\u00E9", "E", "d"}),
            (std::vector<std::string>{"d", "E", "\u00E9", "f"}));
  // Digits compare one by one, not as numbers: 1 sorts before 9, so 10 comes before 9.
  EXPECT_TRUE(root.less("List 10", "List 9"));
  // Plain byte order would say the opposite, as B is 0x42 and a is 0x61.
  EXPECT_TRUE(root.less("apple", "Banana"));
  EXPECT_GT(root.compare("b", "A"), 0);
  EXPECT_LT(root.compare("", "a"), 0);
}

TEST(LocalizedComparisonTest, FollowsTheLocaleCollation) {
  const LocalizedComparison root(TextLocale::root());
  const LocalizedComparison swedish(TextLocale::fromPosixName("sv_SE.UTF-8"));
  // Swedish puts ö after z; the root order treats it as a variant of o.
  EXPECT_TRUE(root.less("\u00F6l", "zebra"));
  EXPECT_TRUE(swedish.less("zebra", "\u00F6l"));
  EXPECT_TRUE(swedish.same("\u00D6L", "\u00F6l"));
}

TEST(LocalizedComparisonTest, TurkicCasingFollowsTheLocale) {
  const LocalizedComparison root(TextLocale::root());
  const LocalizedComparison turkish(TextLocale::fromPosixName("tr_TR.UTF-8"));
  EXPECT_TRUE(root.same("ISTANBUL", "istanbul"));
  EXPECT_FALSE(turkish.same("ISTANBUL", "istanbul"));
  EXPECT_TRUE(turkish.same("ISTANBUL", "\u0131stanbul"));
  EXPECT_TRUE(turkish.same("\u0130stanbul", "istanbul"));
}

TEST(LocalizedComparisonTest, UnknownLocaleAndBadBytesStillCompare) {
  const LocalizedComparison unknown(TextLocale::fromPosixName("xx_YY.UTF-8"));
  EXPECT_TRUE(unknown.same("Work", "work"));
  EXPECT_TRUE(unknown.less("List 10", "List 9"));
  const LocalizedComparison root(TextLocale::root());
  EXPECT_TRUE(root.same("a\xFF", "A\xFE"));  // both read as a U+FFFD
  // An ill-formed byte still counts as a character; it is not skipped.
  EXPECT_FALSE(root.same("a\xFF", "a"));
}

}  // namespace
}  // namespace orvane::text
