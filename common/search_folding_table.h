// The folding for search of single characters, precomputed for the
// characters whose folding does not depend on their neighbours.
#ifndef ORVANE_COMMON_SEARCH_FOLDING_TABLE_H_
#define ORVANE_COMMON_SEARCH_FOLDING_TABLE_H_

#include <cstdint>

#include "common/lazy_block_table.h"

namespace orvane::text {

// What folding does to one character (see FoldTable).
enum class FoldKind : uint8_t {
  kGeneral,  // depends on its neighbours, or has a long folding
  kClosed,   // folds to `bytes`, and nothing after it composes with that
  kOpen,     // folds to `bytes`, and a character after it may compose
  kDropped,  // folds to nothing: nonspacing marks and halfwidth sound marks
};
struct FoldEntry {
  char bytes[6];   // the folding of the character, UTF-8, zero-padded
  uint8_t length;  // bytes of it in use
  FoldKind kind;
};

// What folding (see SearchFolding) does to each character, taken from the
// general pipeline itself by folding the character alone, so that the
// table cannot disagree with it. Built block by block of 256 characters
// when a text first needs the block (LazyBlockTable); a block never changes
// once built. All member functions may be called from several threads at
// once.
//
// Every step of folding works character by character except composition,
// so a character folds the same everywhere when nothing beside it can
// compose with its folding, and its folding composes with nothing beside
// it:
// - its folding, decomposed, is a run of characters of combining class
//   zero (canonical reordering never moves them, nor anything across
//   them), and the first of them composes with no character before it;
// - no character after it composes with the last character of its
//   folding. Nonspacing marks are gone before composition, so only the few
//   characters that combine with a preceding one and are not nonspacing
//   marks (Hangul vowel and final jamo, some vowel signs of Indic scripts)
//   can do that: a letter such as 'e', 'α' or 'か' is closed, a Hangul
//   syllable without a final consonant (가, which composes with the jamo ᆨ
//   into 각) is open. An open character folds the same wherever the next
//   character is one that folds on its own.
// Texts may be cut before every character whose folding stands alone, and
// its folding copied from the table.
class FoldTable : public LazyBlockTable<FoldEntry> {
 public:
  using Kind = FoldKind;
  using Entry = FoldEntry;

  // The table under the root casing rules, or the Turkic ones (I folds to
  // dotless ı). Lives as long as the process. Surrogate code points are
  // kGeneral. A block is built on first use: from a few microseconds for a
  // block of ideographs to about a millisecond for one of letters.
  static const FoldTable& forCasing(bool turkic);

 private:
  explicit FoldTable(bool turkic);
};

}  // namespace orvane::text

#endif  // ORVANE_COMMON_SEARCH_FOLDING_TABLE_H_
