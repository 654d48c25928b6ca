/*
 * Checks the entries that FoldTable gives for single characters: a kind, which tells how
 * neighbours can affect the folding, and the folded UTF-8 bytes. One test goes through all of
 * ASCII, the other through chosen characters of several scripts, each under both casings.
 */
#include "common/search_folding_table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orvane::text {
namespace {

using Kind = FoldTable::Kind;

// The length comes from the entry, so the bytes need no closing NUL. The view copies nothing and
// must not outlive them.
std::string_view folding(const FoldTable::Entry& entry) {
  return std::string_view(entry.bytes, entry.length);
}

// The fast path folds ASCII byte by byte without the table, so every ASCII
// character must fold to its lower case (I to ı under Turkic rules) and
// leave nothing after it to compose with.
TEST(FoldTableTest, AsciiFoldsToLowerCaseAndIsClosed) {
  for (const bool turkic : {false, true}) {
    const FoldTable& table = FoldTable::forCasing(turkic);
    for (char32_t c = 0; c < 0x80; ++c) {
      // Capitals lie 0x20 below their small letters: A is 0x41 and a is 0x61.
      std::string expected(1, static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c));
      if (turkic && c == 'I') expected = "\u0131";
      EXPECT_EQ(table.at(c).kind, Kind::kClosed) << static_cast<int>(c);
      EXPECT_EQ(folding(table.at(c)), expected) << static_cast<int>(c);
    }
  }
}

// Closed characters fold the same whatever surrounds them. An open one has a folding, but a
// following character may compose with it: U+AC00 and U+11A8 give U+AC01. Dropped ones fold to
// nothing, and general ones have no folded text in the table.
TEST(FoldTableTest, ClassifiesCharactersByWhatTheirNeighboursCanDo) {
  const struct {
    const char* name;
    char32_t c;
    Kind kind;
    // Empty for both dropped and general characters, so only the kind tells them apart.
    std::string_view folded;
  } cases[] = {
      {"accented letter", 0x00C9, Kind::kClosed, "e"},
      {"final sigma", 0x03C2, Kind::kClosed, "\u03C3"},
      {"capital sigma", 0x03A3, Kind::kClosed, "\u03C3"},
      {"iota with dialytika and tonos", 0x0390, Kind::kClosed, "\u03B9"},
      {"alpha with ypogegrammeni", 0x1FB3, Kind::kClosed, "\u03B1\u03B9"},
      {"ypogegrammeni folds to a letter", 0x0345, Kind::kClosed, "\u03B9"},
      {"cyrillic short i", 0x0419, Kind::kClosed, "\u0438"},
      {"voiced hiragana", 0x304C, Kind::kClosed, "\u304B"},
      {"halfwidth katakana", 0xFF76, Kind::kClosed, "\u30AB"},
      {"ideograph", 0x6F22, Kind::kClosed, "\u6F22"},
      {"emoji", 0x1F600, Kind::kClosed, "\U0001F600"},
      {"syllable with final consonant", 0xAC01, Kind::kClosed, "\uAC01"},
      {"syllable without final consonant", 0xAC00, Kind::kOpen, "\uAC00"},
      {"leading jamo", 0x1100, Kind::kOpen, "\u1100"},
      {"sinhala vowel sign part", 0x0DD9, Kind::kOpen, "\u0DD9"},
      {"combining acute", 0x0301, Kind::kDropped, ""},
      {"halfwidth voiced sound mark", 0xFF9E, Kind::kDropped, ""},
      {"variation selector", 0xFE0F, Kind::kDropped, ""},
      {"vowel jamo composes with what precedes", 0x1161, Kind::kGeneral, ""},
      {"final jamo composes with what precedes", 0x11A8, Kind::kGeneral, ""},
      {"sinhala sign that composes with what precedes", 0x0DCF, Kind::kGeneral, ""},
      {"surrogate", 0xD800, Kind::kGeneral, ""},
  };
  for (const auto& c : cases) {
    for (const bool turkic : {false, true}) {
      const FoldTable::Entry& entry = FoldTable::forCasing(turkic).at(c.c);
      EXPECT_EQ(entry.kind, c.kind) << c.name;
      EXPECT_EQ(folding(entry), c.folded) << c.name;
    }
  }
  // İ folds to plain i under either casing, unlike I, whose folding differs.
  EXPECT_EQ(folding(FoldTable::forCasing(false).at(0x0130)), "i");
  EXPECT_EQ(folding(FoldTable::forCasing(true).at(0x0130)), "i");
}

}  // namespace
}  // namespace orvane::text
