// The folding for search of single characters, precomputed for the
// characters whose folding does not depend on their neighbours.
#ifndef ORVANE_COMMON_SEARCH_FOLDING_TABLE_H_
#define ORVANE_COMMON_SEARCH_FOLDING_TABLE_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace orvane::text {

// What folding (see SearchFolding) does to each character, taken from the
// general pipeline itself by folding the character alone, so that the
// table cannot disagree with it. Built block by block of 256 characters
// when a text first needs the block, since a library uses few blocks; a
// block never changes once built. All member functions may be called from
// several threads at once.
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
class FoldTable {
 public:
  enum class Kind : uint8_t {
    kGeneral,  // depends on its neighbours, or has a long folding
    kClosed,   // folds to `bytes`, and nothing after it composes with that
    kOpen,     // folds to `bytes`, and a character after it may compose
    kDropped,  // folds to nothing: nonspacing marks and halfwidth sound marks
  };
  struct Entry {
    char bytes[6];   // the folding of the character, UTF-8, zero-padded
    uint8_t length;  // bytes of it in use
    Kind kind;
  };
  static constexpr int kBlockBits = 8;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;
  using Block = std::array<Entry, kBlockSize>;

  // The table under the root casing rules, or the Turkic ones (I folds to
  // dotless ı). Lives as long as the process.
  static const FoldTable& forCasing(bool turkic);

  // The block that holds code point `c` (at most U+10FFFF), at index
  // c % kBlockSize. Surrogate code points are kGeneral. Builds the block on
  // first use: from a few microseconds for a block of ideographs to about a
  // millisecond for one of letters.
  const Block& block(char32_t c) const;
  const Entry& at(char32_t c) const { return block(c)[c % kBlockSize]; }

  FoldTable(const FoldTable&) = delete;
  FoldTable& operator=(const FoldTable&) = delete;
  ~FoldTable();

 private:
  explicit FoldTable(bool turkic);
  std::unique_ptr<Block> build(char32_t first) const;

  static constexpr std::size_t kBlocks = 0x110000 / kBlockSize;
  bool turkic_;
  mutable std::array<std::atomic<const Block*>, kBlocks> blocks_{};
  mutable std::array<std::unique_ptr<Block>, kBlocks> owned_;
  mutable std::mutex building_;
};

}  // namespace orvane::text

#endif  // ORVANE_COMMON_SEARCH_FOLDING_TABLE_H_
