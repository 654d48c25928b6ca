#include "common/search_folding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "tests/support/repeat.h"
#include "tests/support/text_bytes.h"

namespace orvane::text {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

using testing::repeat;
using testing::utf8;
using testing::visible;

const SearchFolding kRoot(TextLocale::root());
const SearchFolding kTurkish(TextLocale::fromPosixName("tr_TR.UTF-8"));
const SearchFolding* const kBothCasings[] = {&kRoot, &kTurkish};

// Whether appendFolded(text) gives the same bytes as the general pipeline;
// on failure, where the two first differ.
::testing::AssertionResult foldsAsGeneralPipeline(const SearchFolding& folding,
                                                  std::string_view text) {
  std::string fast;
  std::string general;
  folding.appendFolded(text, fast);
  folding.appendFoldedWithoutFastPathForTesting(text, general);
  if (fast == general) return ::testing::AssertionSuccess();
  const auto at = static_cast<std::size_t>(
      std::mismatch(fast.begin(), fast.end(), general.begin(), general.end()).first - fast.begin());
  const std::size_t from = at < 40 ? 0 : at - 40;
  return ::testing::AssertionFailure()
         << (&folding == &kTurkish ? "Turkic" : "root") << " folding of \""
         << visible(text.substr(0, 400)) << (text.size() > 400 ? "..." : "")
         << "\" differs at byte " << at << ": fast path \"..." << visible(fast.substr(from, 80))
         << "\", ICU \"..." << visible(general.substr(from, 80)) << "\"";
}

// The characters that compose with a character before them and are not
// nonspacing marks (so folding keeps them): the first of each range. After
// a Hangul syllable without final consonant, a leading jamo or some vowel
// signs they change the folding of what comes before them.
const char32_t kComposeWithPrevious[] = {0x09BE,  0x09D7,  0x0B3E,  0x0B57,  0x0BBE, 0x0BD7,
                                         0x0CC2,  0x0CD5,  0x0D3E,  0x0D57,  0x0DCF, 0x0DDF,
                                         0x1161,  0x1175,  0x11A8,  0x11C2,  0x1B35, 0x1133E,
                                         0x11357, 0x114B0, 0x114BD, 0x115AF, 0x11930};

// Neighbourhoods that could change how a character folds: characters that
// compose with what follows them, marks that vanish between two characters
// that then compose, marks of non-zero combining class that folding keeps,
// U+0345 (which case folding turns into ι), final sigma, ill-formed bytes,
// and long ASCII runs (including I, which folds to ı under Turkic rules)
// around it, so that the fast path takes the character in the middle of a
// run.
std::vector<std::pair<std::string, std::string>> neighbourhoods() {
  std::vector<std::pair<std::string, std::string>> out = {
      {"", ""},
      {"x", "Y"},
      {"\u00E9", "\u00C9"},
      {"\u1100", "\u1161"},  // jamo that compose once a mark between them goes
      {"\uAC00", "\u11A8"},  // a syllable and a final consonant that compose
      {"\u0DD9", "\u0DCF"},  // Sinhala vowel sign parts that compose
      {"a", "\u1161"},
      {"\u1100", "b"},
      {"e\u0301", "\u0323b"},
      {"\u0301", "\u0DCF"},
      {"\u0345", "\u0345"},
      {"\U0001D165", "\U0001D16D"},  // spacing marks of non-zero combining class,
      {"\U0001D16D", "\U0001D165"},  // which canonical reordering moves
      {"\u03A3", "\u03C2"},
      {"\u30AB", "\u3099"},
      {"\xE2\x82", "\xFF"},
      {"\xE0\x80\x80", "\xED\xA0\x80"},  // overlong, surrogate
      {"\xC0\xAF", "\xF4\x90\x80\x80"},  // overlong, beyond U+10FFFF
      {std::string(40, 'Q'), std::string(40, 'I')},
      {std::string(40, 'Q'), "\U0001D165"},
  };
  for (char32_t next : kComposeWithPrevious) out.emplace_back("", "\u0301" + utf8(next));
  return out;
}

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
      {"greek dialytika and tonos", "\u0390\u03B0\u03AA\u03CB", "\u03B9\u03C5\u03B9\u03C5"},
      {"greek final sigma", "\u03C3\u03BF\u03C6\u03CC\u03C2", "\u03C3\u03BF\u03C6\u03BF\u03C3"},
      {"greek combining tonos", "\u0391\u0301\u03B1\u0308\u0301", "\u03B1\u03B1"},
      {"greek ypogegrammeni", "\u1FB3\u1FBC\u03B1\u0345", "\u03B1\u03B9\u03B1\u03B9\u03B1\u03B9"},
      {"cyrillic io, short i and yi", "\u0401\u0439\u0407", "\u0435\u0438\u0456"},
      {"hiragana loses its voicing", "\u304C\u3071\u304B\u3099", "\u304B\u306F\u304B"},
      {"compatibility ideograph", "\uF900", "\u8C48"},
      {"polish", "\u0141\u00F3d\u017A \u017C\u00F3\u0142\u0107", "\u0142odz zo\u0142c"},
      {"vietnamese", "Ti\u1EBFng Vi\u1EC7t", "tieng viet"},
      {"hangul syllable and final jamo", "\uAC00\u11A8", "\uAC01"},
      {"mark between syllable and final jamo", "\uAC00\u0301\u11A8", "\uAC01"},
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

  for (const SearchFolding* folding : kBothCasings) {
    for (const std::string& text : texts) EXPECT_TRUE(foldsAsGeneralPipeline(*folding, text));
  }
}

// The fast path folds characters from a table wherever their folding does
// not depend on their neighbours. Every character of the scripts people
// write in, in every kind of neighbourhood, must fold as ICU folds it.
TEST(SearchFoldingTest, FoldTableMatchesGeneralPipelineInCommonScripts) {
  const std::pair<char32_t, char32_t> ranges[] = {
      {0x80, 0x530},     // Latin-1 to Latin Extended-B, combining marks, Greek, Cyrillic
      {0x1100, 0x1200},  // Hangul jamo
      {0x1E00, 0x2000},  // Latin Extended Additional, Greek Extended
      {0x3000, 0x3100},  // CJK symbols, hiragana, katakana
      {0x3130, 0x3190},  // Hangul compatibility jamo
      {0x4E00, 0x4E40},  // ideographs
      {0xAC00, 0xAC40},  // Hangul syllables
      {0xF900, 0xF940},  // compatibility ideographs
      {0xFB00, 0xFB50},  // ligatures
      {0xFF00, 0xFFF0},  // halfwidth and fullwidth forms
  };
  const auto around = neighbourhoods();
  for (const auto& [first, end] : ranges) {
    for (char32_t c = first; c < end; ++c) {
      const std::string character = utf8(c);
      for (const auto& [before, after] : around) {
        for (const std::string& text :
             {before + character + after, before + character + character + "\u0301" + after,
              character + before + character}) {
          for (const SearchFolding* folding : kBothCasings) {
            ASSERT_TRUE(foldsAsGeneralPipeline(*folding, text))
                << "U+" << std::hex << static_cast<uint32_t>(c);
          }
        }
      }
    }
  }
}

// The same for every character of the planes of letters, symbols and marks
// (and a block of each other plane, where ideographs, unassigned and
// private-use code points behave alike), 256 at a time: each text holds
// every character of a block in one neighbourhood, separated by blanks.
// And each character alone, at the start and the end of a text. Casing
// rules only differ for I and İ, which the tests above cover under both.
TEST(SearchFoldingTest, FoldTableMatchesGeneralPipelineEverywhere) {
  const auto around = neighbourhoods();
  std::string text;
  for (char32_t first = 0; first < 0x110000; first += 256) {
    const bool used = first < 0x20000 || (first >= 0xE0000 && first < 0xE1000);
    if (!used && first % 0x10000 != 0) continue;
    if (first >= 0xD800 && first < 0xE000) continue;
    for (char32_t c = first; c < first + 256; ++c) {
      ASSERT_TRUE(foldsAsGeneralPipeline(kRoot, utf8(c) + utf8(c)));
    }
    for (const auto& [before, after] : around) {
      text.clear();
      for (char32_t c = first; c < first + 256; ++c) {
        text += before;
        text += utf8(c);
        text += after;
        text += ' ';
      }
      ASSERT_TRUE(foldsAsGeneralPipeline(kRoot, text));
    }
  }
}

// Random texts that mix scripts, runs of letters, combining marks and the
// characters that compose with their neighbours.
TEST(SearchFoldingTest, FastPathMatchesGeneralPipelineOnMixedScripts) {
  // clang-format off
  const std::vector<std::string> letters = {
      "a", "Z", "I", " ", "\u00E9", "\u00C9", "\u00DF", "\u0141", "\u017C", "\u0130", "\u0131",
      "\u03A3", "\u03C2", "\u03C3", "\u0390", "\u03AC", "\u1F82", "\u1FB3", "\u0401", "\u0439",
      "\u0416", "\u0457", "\u304C", "\u30AB", "\u6F22", "\u5B57", "\uAC00", "\uAC01", "\uD55C",
      "\uFF76", "\uFF21", "\u1E9E", "\uFB01", "\u0DD9", "\u0BC6", "\U0001F600", "\u200D"};
  const std::vector<std::string> marks = {
      "\u0301", "\u0308", "\u0323", "\u0345", "\u0342", "\u3099", "\u309A", "\uFF9E", "\u0306",
      "\uFE0F", "\U0001D165", "\U0001D16D", "\u1161", "\u11A8", "\u0DCF", "\u0BBE", "\u1100",
      "\xFF", "\xE2\x82", "\xCC", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xC1\x81", "\xF0\x80\x80\x80"};
  // clang-format on
  std::mt19937 random(20250117);
  for (int t = 0; t < 3000; ++t) {
    std::string text;
    const int parts = 1 + static_cast<int>(random() % 40);
    for (int p = 0; p < parts; ++p) {
      switch (random() % 4) {
        case 0:
          text += std::string(random() % 40, static_cast<char>('A' + random() % 26));
          break;
        case 1:
          text += marks[random() % marks.size()];
          break;
        default:
          for (int n = static_cast<int>(random() % 20); n > 0; --n) {
            text += letters[random() % letters.size()];
          }
      }
    }
    for (const SearchFolding* folding : kBothCasings) {
      ASSERT_TRUE(foldsAsGeneralPipeline(*folding, text));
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
