/*
 * Pins down the text helpers on UTF-8 input: trimming, splitting, counting and cutting by grapheme
 * cluster, and comparing without ASCII case. Most tests run a table of named cases, and the name
 * is printed on failure. Ill-formed bytes appear in several tables, because the helpers must keep
 * such bytes and count them rather than drop them or stop. The cluster tests share two sample
 * strings, each several code points long but one cluster.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/repeat.h"

namespace orvane::text {
namespace {

using testing::repeat;

// Five code points in 18 bytes: three emoji of four bytes and two joiners of three. Counting
// bytes, code points or emoji would each give something other than 1.
const std::string kFamily = "\U0001F469\u200D\U0001F469\u200D\U0001F467";  // one cluster
// A flag is a pair of regional indicators, so where one flag ends depends on counting them from
// the start of the run.
const std::string kFrance = "\U0001F1EB\U0001F1F7";                        // one flag

// Both predicates give the same answer for every character listed. Zero width space, byte order
// mark and U+180E look like spacing but lack the Unicode White_Space property. The last value is
// cast from a number, since no character literal can spell a code point above U+10FFFF.
TEST(TextTest, TrimmableAndWhiteSpaceCharacters) {
  const struct {
    const char* name;
    char32_t c;
    bool trimmable;
    bool white;
  } cases[] = {
      {"space", U' ', true, true},
      {"tab", U'\t', true, true},
      {"line feed", U'\n', true, true},
      {"vertical tab", U'\v', true, true},
      {"form feed", U'\f', true, true},
      {"carriage return", U'\r', true, true},
      {"next line U+0085", U'\u0085', true, true},
      {"no-break space", U'\u00A0', true, true},
      {"ogham space mark", U'\u1680', true, true},
      {"em space", U'\u2003', true, true},
      {"line separator", U'\u2028', true, true},
      {"paragraph separator", U'\u2029', true, true},
      {"narrow no-break space", U'\u202F', true, true},
      {"ideographic space", U'\u3000', true, true},
      {"file separator U+001C", U'\x1C', false, false},
      {"zero width space", U'\u200B', false, false},
      {"byte order mark", U'\uFEFF', false, false},
      {"mongolian vowel separator", U'\u180E', false, false},
      {"letter", U'a', false, false},
      {"beyond Unicode", static_cast<char32_t>(0x110000), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isTrimmable(c.c), c.trimmable) << c.name;
    EXPECT_EQ(isWhiteSpace(c.c), c.white) << c.name;
  }
}

// Trimming at the end has to step back over whole characters. In "ill-formed after a separator"
// the first three bytes are U+2028 and go, while the two left over are a cut-off sequence and
// stay. In "x \x80" the blank stays too, because the stray byte after it is the real end.
TEST(TextTest, TrimRemovesOnlyTheEnds) {
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"empty", "", ""},
      {"nothing to trim", "a b", "a b"},
      {"blanks", "  Tax  Return  ", "Tax  Return"},
      {"ascii controls", "\t\n\v\f\r x \r\n", "x"},
      {"only white space", " \t\u3000\n ", ""},
      {"unicode separators", "\u00A0\u2028x\u3000\u0085", "x"},
      {"zero width space stays", "\u200Bx\u200B", "\u200Bx\u200B"},
      {"file separator stays", "\x1Cx", "\x1Cx"},
      {"inner newline stays", " a\nb ", "a\nb"},
      {"ill-formed bytes stay", " \xFF x \xC2", "\xFF x \xC2"},
      {"ill-formed after a separator", "\xE2\x80\xA8\xE2\x80", "\xE2\x80"},
      {"lone trail byte at the end", "x \x80", "x \x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.input), c.expected) << c.name;
}

// The expected pieces are views into string literals, which live as long as the program, and they
// are compared by content, not by address.
TEST(TextTest, SplitAtWhiteSpaceDropsEmptyPieces) {
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string_view> expected;
  } cases[] = {
      {"empty", "", {}},
      {"only blanks", " \n\t ", {}},
      {"one word", "tax", {"tax"}},
      {"runs of blanks", "  tax  return ", {"tax", "return"}},
      {"duplicates kept", "tax tax", {"tax", "tax"}},
      {"unicode white space", "a\u3000b\u00A0c\u2029d\u0085e", {"a", "b", "c", "d", "e"}},
      {"zero width space joins", "a\u200Bb", {"a\u200Bb"}},
      {"ill-formed bytes are not white space", "\xFF \xC2", {"\xFF", "\xC2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitAtWhiteSpace(c.input), c.expected) << c.name;
}

TEST(TextTest, GraphemeCountCountsUserPerceivedCharacters) {
  const struct {
    const char* name;
    std::string input;
    std::size_t expected;
  } cases[] = {
      {"empty", "", 0},
      {"ascii", "abc", 3},
      {"CR LF is one", "\r\n", 1},
      {"LF CR is two", "\n\r", 2},
      {"CR LF inside ascii", "a\r\nb", 3},
      {"CR CR LF", "\r\r\n", 2},
      {"precomposed", "caf\u00E9", 4},
      {"combining acute", "cafe\u0301", 4},
      {"latin letter then mark", "\u00C5\u0301\u00E9", 2},
      {"latin letters then emoji", "\u00E9\u0219" + kFamily, 3},
      {"two combining marks", "x\u0301\u0323", 1},
      {"mark at the very start", "\u0301a", 2},
      {"mark after CR LF", "a\r\n\u0301", 3},
      {"mark after CR", "\r\u0301", 2},
      {"family ZWJ sequence", kFamily, 1},
      {"skin tone", "\U0001F44D\U0001F3FD", 1},
      {"two flags", kFrance + "\U0001F1E9\U0001F1EA", 2},
      {"three regional indicators", kFrance + "\U0001F1E9", 2},
      {"ascii then flag", "ab" + kFrance, 3},
      {"hangul jamo", "\u1100\u1161\u11A8", 1},
      {"hangul syllables", "\uD55C\uAD6D", 2},
      {"ideographs", "\u6F22\u5B57", 2},
      {"ill-formed bytes", "\xFF\xFE", 2},
      {"truncated sequence", "ab\xE2\x82", 3},
      {"encoded surrogate", "\xED\xA0\x80", 3},
      {"overlong", "\xC0\xAF", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(graphemeCount(c.input), c.expected) << c.name;
}

// With a limit the count goes no higher than limit + 1, which is enough to tell "too long" from
// "just fits": "abcdef" with limit 3 gives 4, not 6. A caller must therefore compare with the
// limit and not take a larger result as the true length.
TEST(TextTest, GraphemeCountStopsAfterTheLimit) {
  EXPECT_EQ(graphemeCount("abcdef", 3), 4u);
  EXPECT_EQ(graphemeCount("abc", 3), 3u);
  EXPECT_EQ(graphemeCount("", 0), 0u);
  EXPECT_EQ(graphemeCount("a", 0), 1u);
  EXPECT_EQ(graphemeCount(repeat("\r\n", 10), 5), 6u);

  // Limit checks as the title rule makes them: exactly 240 passes, 241 not.
  EXPECT_EQ(graphemeCount(repeat(kFamily, 240), 240), 240u);
  EXPECT_EQ(graphemeCount(repeat(kFamily, 241), 240), 241u);
  EXPECT_EQ(graphemeCount(repeat(kFamily, 5000), 240), 241u);
  EXPECT_EQ(graphemeCount(repeat("e\u0301", 240), 240), 240u);
  EXPECT_EQ(graphemeCount(repeat("\u00E9", 300), 240), 241u);
  // The limit is reached with bytes still to come, yet the final mark belongs to cluster 240.
  // Reporting 241 as soon as input remains would be wrong.
  EXPECT_EQ(graphemeCount(repeat("\u00E9", 240) + "\u0301", 240), 240u);
  EXPECT_EQ(graphemeCount(repeat("x", 300) + kFamily, 240), 241u);
  // The switch from ASCII to a long cluster falls right at the limit: 239 letters and one family
  // make 240.
  EXPECT_EQ(graphemeCount(repeat("x", 239) + kFamily, 240), 240u);
}

TEST(TextTest, GraphemePrefixNeverSplitsACluster) {
  const struct {
    const char* name;
    std::string input;
    std::size_t n;
    std::string expected;
  } cases[] = {
      {"ascii", "abc", 2, "ab"},
      {"none", "abc", 0, ""},
      {"fewer than asked", "ab", 5, "ab"},
      {"empty", "", 3, ""},
      {"combining mark stays", "e\u0301x", 1, "e\u0301"},
      {"mark after long ascii", "abcde\u0301f", 5, "abcde\u0301"},
      {"latin letters", "\u00E9\u00E8\u00EA", 2, "\u00E9\u00E8"},
      {"latin letter keeps its mark", "\u00E9\u00E9\u0301x", 2, "\u00E9\u00E9\u0301"},
      {"CR LF stays whole", "\r\nx", 1, "\r\n"},
      {"CR LF before non-ascii", "a\r\n\u00E9", 2, "a\r\n"},
      {"family", repeat(kFamily, 3), 2, repeat(kFamily, 2)},
      {"flags", kFrance + kFrance + kFrance, 1, kFrance},
      {"ill-formed bytes", "\xFF\xFEz", 2, "\xFF\xFE"},
  };
  for (const auto& c : cases) EXPECT_EQ(graphemePrefix(c.input, c.n), c.expected) << c.name;
}

// The same cut at 80 gives different byte lengths: 240 for the decomposed letters, 1440 for the
// families and 80 for ASCII.
TEST(TextTest, CategoryOfHundredCharactersKeepsEighty) {
  const std::string decomposed = repeat("e\u0301", 100);
  EXPECT_EQ(graphemePrefix(decomposed, 80), repeat("e\u0301", 80));
  const std::string families = repeat(kFamily, 100);
  EXPECT_EQ(graphemePrefix(families, 80), repeat(kFamily, 80));
  const std::string ascii(100, 'c');
  EXPECT_EQ(graphemePrefix(ascii, 80), std::string(80, 'c'));
}

TEST(TextTest, EqualsIgnoringAsciiCase) {
  EXPECT_TRUE(equalsIgnoringAsciiCase("", ""));
  EXPECT_TRUE(equalsIgnoringAsciiCase("AbC-12", "aBc-12"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("abc", "abcd"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("[", "{"));                // 0x5B and 0x7B differ by 32 too
  // The second bytes, 0x89 and 0xA9, differ by just the bit 0x20, so folding that bit in bytes
  // outside A to Z would wrongly match them.
  EXPECT_FALSE(equalsIgnoringAsciiCase("\xC3\x89", "\xC3\xA9"));  // É and é: not ASCII
}

}  // namespace
}  // namespace orvane::text
