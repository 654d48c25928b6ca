#include "common/search_folding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "tests/support/repeat.h"

namespace orvane::text {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

using testing::repeat;

const SearchFolding kRoot(TextLocale::root());
const SearchFolding kTurkish(TextLocale::fromPosixName("tr_TR.UTF-8"));

TEST(SearchFoldingTest, FoldsCaseDiacriticsAndWidth) {
  const Case cases[] = {
      {"capitalised", "Caf\u00E9", "cafe"},
      {"upper case", "CAFE", "cafe"},
      {"already folded", "cafe", "cafe"},
      {"precomposed accent", "caf\u00E9", "cafe"},
      {"combining accent", "cafe\u0301", "cafe"},
      {"fullwidth upper", "\uFF23\uFF21\uFF26\uFF25", "cafe"},
      {"fullwidth lower", "\uFF43\uFF41\uFF46\uFF45", "cafe"},
      {"sharp s", "Stra\u00DFe", "strasse"},
      {"capital sharp s", "\u1E9E", "ss"},
      {"angstrom", "\u00C5NGSTR\u00D6M", "angstrom"},
      {"angstrom sign", "\u212B", "a"},
      {"dotted capital I in root", "\u0130stanbul", "istanbul"},
      {"plain I in root", "ISTANBUL", "istanbul"},
      {"greek with tonos and final sigma", "\u039F\u0394\u03A5\u03A3\u03A3\u0395\u038E\u03A3",
       "\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03C5\u03C3"},
      {"cyrillic", "\u041C\u043E\u0441\u043A\u0432\u0430\u0301",
       "\u043C\u043E\u0441\u043A\u0432\u0430"},
      {"titlecase digraph", "\u01C5", "\u01C6"},
      {"ligature folds by case folding", "\uFB01le", "file"},
      {"fullwidth digits", "\uFF12\uFF10\uFF12\uFF14", "2024"},
      {"ideographic space inside", "a\u3000b", "a b"},
      {"fullwidth yen sign", "\uFFE5", "\u00A5"},
      {"halfwidth katakana", "\uFF76\uFF80\uFF76\uFF85", "\u30AB\u30BF\u30AB\u30CA"},
      {"halfwidth voiced mark goes", "\uFF76\uFF9E", "\u30AB"},
      {"voiced katakana loses its mark", "\u30AC", "\u30AB"},
      {"halfwidth hangul letters stay letters", "\uFFA1\uFFC2", "\u3131\u314F"},
      {"fullwidth macron", "\uFFE3", "\u00AF"},
      {"hangul syllables stay composed", "\uD55C\uAD6D\uC5B4", "\uD55C\uAD6D\uC5B4"},
      {"hangul jamo compose", "\u1100\u1161", "\uAC00"},
      {"superscript stays", "x\u00B2", "x\u00B2"},
      {"circled digit stays", "\u2460", "\u2460"},
      {"square unit stays", "\u338F", "\u338F"},
      {"vulgar fraction stays", "\u00BD", "\u00BD"},
      {"emoji untouched", "\U0001F469\u200D\U0001F469\u200D\U0001F467",
       "\U0001F469\u200D\U0001F469\u200D\U0001F467"},
      {"ideographs untouched", "\u6F22\u5B57", "\u6F22\u5B57"},
  };
  for (const Case& c : cases) EXPECT_EQ(kRoot.normalizedForSearch(c.input), c.expected) << c.name;
}

TEST(SearchFoldingTest, TrimsAfterFoldingAndKeepsInnerBlanks) {
  const Case cases[] = {
      {"blanks and newline", "  Tax  Return \n", "tax  return"},
      {"ideographic spaces", "\u3000Caf\u00E9\u3000", "cafe"},
      {"unicode separators", "\u00A0x\u2028", "x"},
      {"only blanks", " \t\r\n ", ""},
      {"empty", "", ""},
      {"inner newline kept", "a\n\nb", "a\n\nb"},
      {"mark after a blank leaves no trace", "a \u0301", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(kRoot.normalizedForSearch(c.input), c.expected) << c.name;
}

TEST(SearchFoldingTest, TurkicLocaleFoldsDottedAndDotlessI) {
  const Case cases[] = {
      {"capital I", "ISTANBUL", "\u0131stanbul"},
      {"dotted capital I", "\u0130stanbul", "istanbul"},
      {"both", "I\u0130", "\u0131i"},
      {"small letters unchanged", "i\u0131", "i\u0131"},
      {"I in a long ascii run", "THE CITY OF ISTANBUL LIES ON THE BOSPORUS",
       "the c\u0131ty of \u0131stanbul l\u0131es on the bosporus"},
      {"fullwidth I", "\uFF29", "\u0131"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kTurkish.normalizedForSearch(c.input), c.expected) << c.name;
  }
  EXPECT_EQ(SearchFolding(TextLocale::fromPosixName("az_AZ")).normalizedForSearch("I"), "\u0131");
}

TEST(SearchFoldingTest, CanonicallyEquivalentTextsFoldAlike) {
  const std::vector<std::string> forms = {"\u00C5ngstr\u00F6m", "A\u030Angstro\u0308m",
                                          "\u212Bngstr\u00F6m", "\u00E5NGSTRO\u0308M"};
  for (const std::string& form : forms) {
    EXPECT_EQ(kRoot.normalizedForSearch(form), "angstrom") << form;
  }
}

TEST(SearchFoldingTest, IllFormedUtf8ReadsAsReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"truncated at end", "Caf\xC3", "caf" + fffd},
      {"lone bad byte", "\xFF", fffd},
      {"bad byte after ascii",
       "ABC\xFF"
       "DEF",
       "abc" + fffd + "def"},
      {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
  };
  for (const Case& c : cases) {
    const std::string folded = kRoot.normalizedForSearch(c.input);
    EXPECT_EQ(folded, c.expected) << c.name;
    EXPECT_TRUE(isValidUtf8(folded)) << c.name;
  }
}

TEST(SearchFoldingTest, AppendFoldedAppendsWithoutTrimming) {
  std::string out = "x";
  kRoot.appendFolded("  Caf\u00E9 ", out);
  EXPECT_EQ(out, "x  cafe ");
  kRoot.appendFolded("\uFF21", out);
  EXPECT_EQ(out, "x  cafe a");
}

TEST(SearchFoldingTest, FoldingPiecesThenJoiningEqualsFoldingTheJoinedText) {
  const std::vector<std::string> pieces = {
      "Caf\u00E9", "\u0301Stra\u00DFe", "\u1100", "\u1161x", "\uFF76", "\uFF9E"};
  std::string joined;
  std::string piecewise;
  for (const std::string& piece : pieces) {
    if (!joined.empty()) {
      joined += ' ';
      piecewise += ' ';
    }
    joined += piece;
    kRoot.appendFolded(piece, piecewise);
  }
  std::string whole;
  kRoot.appendFolded(joined, whole);
  EXPECT_EQ(piecewise, whole);
}

TEST(SearchFoldingTest, QueryTokensSplitAtUnicodeWhiteSpace) {
  const struct {
    const char* name;
    std::string query;
    std::vector<std::string_view> expected;
  } cases[] = {
      {"empty", "", {}},
      {"blanks only", "  ", {}},
      {"two blanks between", "tax  return", {"tax", "return"}},
      {"duplicates kept", "tax tax", {"tax", "tax"}},
      {"newline and ideographic space", "a\nb\u3000c", {"a", "b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(queryTokens(c.query), c.expected) << c.name;
}

// The fast path for ASCII and the cutting of texts into segments must not
// change any result: compare with the general pipeline on every byte.
TEST(SearchFoldingTest, FastPathMatchesGeneralPipeline) {
  std::vector<std::string> texts = {
      "",
      " ",
      "Tax Return",
      "  MiXeD Case \t\r\n",
      "ISTANBUL istanbul",
      "@[`{ AZaz09",
      std::string(40, 'I') + "\u00E9" + std::string(40, 'Q'),
      std::string(40, 'a') + "\u0301" + std::string(40, 'B'),  // mark after a fast run
      std::string(33, 'X') + "\u1161",                         // jamo after a fast run
      std::string(33, 'X') + "\u0DCF",                         // spacing mark after a run
  };
  std::string allAscii;
  for (int c = 0; c < 0x80; ++c) allAscii += static_cast<char>(c);
  texts.push_back(allAscii);
  texts.push_back(repeat(allAscii, 3) + "\u00C9" + allAscii);

  // Random mixtures of ASCII runs of every length and awkward characters.
  // clang-format off
  const std::vector<std::string> awkward = {
      "\u00E9", "e\u0301", "\u0301", "\u0130", "\u00DF", "\uFF76\uFF9E", "\uD55C",
      "\u1100\u1161", "\xFF", "\xE2\x82", "\U0001F1EB\U0001F1F7", "\u0345", "\u01C5",
      "\u0DD9\u0DCF", "\u3000", "\uFFE3", "\u0130\u0307", "I\u0307", "\u212B", "\u1E96",
      "\u00C0", "\u0323\u0301", "\u00E6", "\u0149", "\u01C4", "\u0300", "\u1161",
      "\U0001D16D"};
  // clang-format on
  std::mt19937 random(20240611);
  for (int t = 0; t < 300; ++t) {
    std::string text;
    const int parts = 1 + static_cast<int>(random() % 12);
    for (int p = 0; p < parts; ++p) {
      if (random() % 2 == 0) {
        const int run = static_cast<int>(random() % 70);
        for (int k = 0; k < run; ++k) text += static_cast<char>(random() % 0x80);
      } else {
        text += awkward[random() % awkward.size()];
      }
    }
    texts.push_back(text);
  }

  for (const SearchFolding* folding : {&kRoot, &kTurkish}) {
    for (const std::string& text : texts) {
      std::string fast;
      std::string general;
      folding->appendFolded(text, fast);
      folding->appendFoldedWithoutFastPathForTesting(text, general);
      EXPECT_EQ(fast, general) << "text: " << text;
    }
  }
}

// The fast path folds the characters U+0080..U+036F from a table, and drops
// runs of nonspacing marks between characters that fold to ASCII. Every
// entry, in every kind of neighbourhood, must agree with ICU.
TEST(SearchFoldingTest, LatinTableMatchesGeneralPipeline) {
  const std::vector<std::pair<std::string, std::string>> neighbours = {
      {"", ""},
      {"x", "Y"},
      {"\u00E9", "\u00C9"},
      {"\u1100", "\u1161"},  // jamo that compose once a mark between them goes
      {"a", "\u1161"},
      {"\u1100", "b"},
      {"e\u0301", "\u0323b"},
      {"\u0301", "\u0DCF"},
      {"\u0345", "\u0345"},
      {"\U0001D165", "\U0001D16D"},  // spacing marks of non-zero combining class
      {std::string(40, 'Q'), std::string(40, 'I')},
  };
  for (char32_t c = 0x80; c < 0x370; ++c) {
    const std::string utf8 = {static_cast<char>(0xC0 | (c >> 6)),
                              static_cast<char>(0x80 | (c & 0x3F))};
    for (const auto& [before, after] : neighbours) {
      for (const std::string& text :
           {before + utf8 + after, before + utf8 + utf8 + "\u0301" + after, utf8 + before + utf8}) {
        for (const SearchFolding* folding : {&kRoot, &kTurkish}) {
          std::string fast;
          std::string general;
          folding->appendFolded(text, fast);
          folding->appendFoldedWithoutFastPathForTesting(text, general);
          ASSERT_EQ(fast, general)
              << "U+" << std::hex << static_cast<uint32_t>(c) << " in " << text;
        }
      }
    }
  }
}

// The ASCII skeleton of a text is its folding with every character that is
// not ASCII written as 0xFF; composition may merge two such characters into
// one, so runs of 0xFF count as one. Checked for every character in several
// neighbourhoods (under Turkic rules the skeleton keeps I as i, so there
// only the ASCII words of the folding must be found in the skeleton).
TEST(SearchFoldingTest, AsciiSkeletonIsTheFoldingWithoutTheRest) {
  auto collapse = [](std::string_view folded) {
    std::string out;
    for (std::size_t i = 0; i < folded.size(); ++i) {
      const auto b = static_cast<unsigned char>(folded[i]);
      if (b < 0x80) {
        out += folded[i];
      } else if ((b & 0xC0) != 0x80 && (out.empty() || out.back() != '\xFF')) {
        out += '\xFF';
      }
    }
    return out;
  };
  auto asciiWords = [](const std::string& folded) {
    std::vector<std::string> words(1);
    for (char c : folded) {
      if (static_cast<unsigned char>(c) < 0x80) {
        words.back() += c;
      } else if (!words.back().empty()) {
        words.emplace_back();
      }
    }
    return words;
  };
  auto utf8 = [](char32_t c) {
    std::string out;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return out;
  };
  const std::vector<std::pair<std::string, std::string>> neighbours = {
      {"", ""}, {"Ab", "cD"}, {"e", "\u0301x"}, {"\u1100", "\u1161"}, {"\u0301", "I"}};
  std::vector<std::string> texts = {"",
                                    "\xFF\xFE"
                                    "abc\xC3",
                                    "\xED\xA0\x80I", "Stra\u00DFe \uFB01le \uFF21\uFF22 \u212A"};
  for (char32_t c = 0x80; c < 0x110000; c += c < 0x10000 ? 1 : 7) {
    if (c >= 0xD800 && c < 0xE000) continue;
    const std::string character = utf8(c);
    for (const auto& [before, after] : neighbours) texts.push_back(before + character + after);
  }
  for (const std::string& text : texts) {
    std::string folded;
    std::string skeleton;
    kRoot.appendFolded(text, folded);
    ASSERT_TRUE(kRoot.appendAsciiSkeleton(text, skeleton)) << text;
    ASSERT_EQ(collapse(skeleton), collapse(folded)) << text;

    folded.clear();
    skeleton.clear();
    kTurkish.appendFolded(text, folded);
    ASSERT_TRUE(kTurkish.appendAsciiSkeleton(text, skeleton)) << text;
    for (const std::string& word : asciiWords(folded)) {
      ASSERT_NE(skeleton.find(word), std::string::npos) << word << " in " << text;
    }
  }
}

// Texts above a megabyte without ASCII go to ICU in pieces; the cuts must
// not fall inside a combining sequence.
TEST(SearchFoldingTest, HugeTextsWithoutAsciiFoldAsAWhole) {
  EXPECT_EQ(kRoot.normalizedForSearch(repeat("\u00DC", 700000)), repeat("u", 700000));
  EXPECT_EQ(kRoot.normalizedForSearch(repeat("\u1100\u1161", 300000)), repeat("\uAC00", 300000));
  EXPECT_EQ(kRoot.normalizedForSearch(repeat("\u30AB\u3099", 250000)), repeat("\u30AB", 250000));
  EXPECT_EQ(kRoot.normalizedForSearch(std::string(1100000, '\x80')),
            repeat("\xEF\xBF\xBD", 1100000));
}

}  // namespace
}  // namespace orvane::text
