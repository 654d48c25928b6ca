#include "common/skeleton_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/ascii_skeleton.h"
#include "common/search_folding.h"
#include "common/word_finder.h"
#include "tests/support/text_bytes.h"

namespace orvane::text {
namespace {

using testing::utf8;
using testing::visible;

const SearchFolding kRootFolding(TextLocale::root());
const SearchFolding kTurkishFolding(TextLocale::fromPosixName("tr_TR.UTF-8"));
const AsciiSkeleton kRoot(kRootFolding);
const AsciiSkeleton kTurkish(kTurkishFolding);
const AsciiSkeleton* const kBothCasings[] = {&kRoot, &kTurkish};

// The lead bytes that the search looks closer at must cover
// every character whose skeleton holds ASCII, under both casings.
TEST(SkeletonSearchTest, SkeletonsHoldAsciiOnlyAfterTheListedLeadBytes) {
  for (const AsciiSkeleton* skeletonOf : kBothCasings) {
    for (char32_t c = 0x80; c < 0x110000; ++c) {
      if (c >= 0xD800 && c < 0xE000) continue;
      const std::string character = utf8(c);
      std::string skeleton;
      const bool known = skeletonOf->append(character, skeleton);
      const bool ascii = !known || std::any_of(skeleton.begin(), skeleton.end(), [](char b) {
        return static_cast<unsigned char>(b) < 0x80;
      });
      if (ascii) {
        ASSERT_TRUE(skeletonMayHoldAscii(static_cast<uint8_t>(character[0])))
            << "U+" << std::hex << static_cast<std::uint32_t>(c) << " gives \"" << visible(skeleton)
            << "\"";
      }
    }
  }
  EXPECT_FALSE(skeletonMayHoldAscii('a'));
}

// Whether a text holds a \u escape, told by the pass that finds a word
// missing: at every place relative to the 64-byte stretches the search
// reads, across a stretch, at the very end, a backslash alone at the end,
// and texts full of backslashes without a u.
TEST(SkeletonSearchTest, JsonSearchTellsUnicodeEscapes) {
  std::vector<std::string> texts = {"", "\\", "u", "\\u", "u\\", "\\\\n\\n"};
  for (std::size_t at = 0; at < 140; ++at) {
    std::string text(140, 'x');
    text[at] = '\\';
    texts.push_back(text);
    if (at + 1 < text.size()) {
      text[at + 1] = 'u';
      texts.push_back(text);
      texts.push_back(text.substr(0, at + 2));
    }
  }
  std::mt19937 random(17);
  for (int t = 0; t < 2000; ++t) {
    std::string text(random() % 200, 'n');
    for (char& c : text) c = "\\un\xC3\xA9"[random() % 5];
    texts.push_back(text);
  }
  const WordFinder missing("zq");
  for (const std::string& text : texts) {
    const JsonSkeletonFind find = findInAsciiSkeletonOfJson(kRoot, text, missing);
    ASSERT_EQ(find.find, SkeletonFind::absent);
    EXPECT_EQ(find.unicodeEscapes, text.find("\\u") != std::string::npos) << visible(text);
  }
  // A word found leaves the rest of the text unread, and the answer false.
  const JsonSkeletonFind found = findInAsciiSkeletonOfJson(kRoot, "zq \\u00e9", missing);
  EXPECT_EQ(found.find, SkeletonFind::found);
  EXPECT_FALSE(found.unicodeEscapes);
}

// findInAsciiSkeleton() against looking in the skeleton itself: "found"
// and "absent" must be what the skeleton says; "unsure" is always allowed,
// and plain texts must not need it. Random texts mix the words' letters in
// both cases with characters whose skeletons hold ASCII (é, ß, ﬁ, the
// Kelvin sign, fullwidth letters, ŉ, İ), marks that vanish between
// letters, other scripts and ill-formed bytes, at every offset of the
// 64-byte stretches the search reads.
TEST(SkeletonSearchTest, AgreesWithTheSkeleton) {
  using Find = SkeletonFind;
  const std::vector<std::string> words = {"cafe", "time", "fi", "ss", "k", "z",  "zqxjvw",
                                          "a-b",  "1990", "n",  "ii", "e", "ff", "tax"};
  // clang-format off
  const std::vector<std::string> pieces = {
      "c", "A", "f", "E", "t", "I", "m", "s", "S", "k", "K", "z", "Z", "x", "n", "i", "-", "b",
      "1", "9", "0", " ", "\"", ":", "\u00E9", "\u00C9", "\u00DF", "\uFB01", "\uFB00", "\u212A",
      "\uFF21", "\uFF46", "\u0149", "\u0130", "\u017E", "\u1E91", "\u0301", "\u0323",
      "\u3099", "\u03B1", "\u0416", "\u6F22", "\uAC00", "\U0001F600", "\u200D", "\xFF",
      "\xE2\x82", "\xCC", "\x80\x80\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xC1\x81", "\\", "u"};
  // clang-format on
  std::mt19937 random(20261217);
  int answers = 0;
  int unsure = 0;
  for (int t = 0; t < 20000; ++t) {
    std::string text;
    for (int n = static_cast<int>(random() % 48); n > 0; --n) {
      text += random() % 3 == 0 ? pieces[random() % pieces.size()]
                                : words[random() % words.size()].substr(random() % 2);
    }
    for (const std::string& word : words) {
      const WordFinder finder(word);
      for (const AsciiSkeleton* skeletonOf : kBothCasings) {
        std::string skeleton;
        ASSERT_TRUE(skeletonOf->append(text, skeleton));
        const bool inSkeleton = finder.foundIn(skeleton);
        const JsonSkeletonFind json = findInAsciiSkeletonOfJson(*skeletonOf, text, finder);
        const Find find = findInAsciiSkeleton(*skeletonOf, text, finder);
        ASSERT_EQ(json.find, find) << word << " in \"" << visible(text) << "\"";
        ++answers;
        if (find != Find::found) {
          ASSERT_EQ(json.unicodeEscapes, text.find("\\u") != std::string::npos) << visible(text);
        }
        if (find == Find::unsure) {
          ++unsure;
          continue;
        }
        ASSERT_EQ(find == Find::found, inSkeleton) << word << " in \"" << visible(text) << "\"";
      }
    }
  }

  // Only ill-formed bytes right before an occurrence leave it unsure.
  EXPECT_LT(unsure, answers / 20) << unsure << " of " << answers;

  const WordFinder cafe("cafe");
  const WordFinder zqx("zqxjvw");
  const std::string prose(100, 'w');
  EXPECT_EQ(findInAsciiSkeleton(kRoot, prose + "Caf\u00E9" + prose, cafe), Find::found);
  EXPECT_EQ(findInAsciiSkeleton(kRoot, prose + "\u00E9caf\u0301e\u03B1" + prose, cafe),
            Find::found);
  EXPECT_EQ(findInAsciiSkeleton(kRoot, prose + "\u03B1\u6F22 cafX" + prose, cafe), Find::absent);
  EXPECT_EQ(findInAsciiSkeleton(kRoot, prose + "ZQXJV\u00E9" + prose, zqx), Find::absent);
  // A character whose skeleton holds the anchor byte counts as that byte.
  EXPECT_EQ(findInAsciiSkeleton(kRoot, prose + "\u017EQxjvw" + prose, zqx), Find::found);
  EXPECT_EQ(findInAsciiSkeleton(kRoot, prose + "\u017Eqxj\u00E9" + prose, zqx), Find::absent);
  EXPECT_EQ(findInAsciiSkeleton(kRoot, prose + "Sto\uFB00e" + prose, WordFinder("toffe")),
            Find::found);
}

}  // namespace
}  // namespace orvane::text
