// The ASCII skeleton of a text: its folding for search with the characters
// that are not ASCII blotted out, which costs a fraction of folding.
#ifndef ORVANE_COMMON_ASCII_SKELETON_H_
#define ORVANE_COMMON_ASCII_SKELETON_H_

#include <string>
#include <string_view>

#include "common/search_folding.h"

namespace orvane::text {

class SkeletonTable;

// The ASCII skeleton of a text is its folding (SearchFolding::appendFolded)
// with each run of characters that are not ASCII written as one byte 0xFF
// (and without the Turkic dotless ı: ASCII letters are only lower-cased). A
// word made only of ASCII can occur in the folding of a text only where it
// occurs in the skeleton: folding and composing never turn ASCII into
// anything else (but I under Turkic rules, which the skeleton keeps as i)
// nor make ASCII of a character whose own folding holds none, so the
// skeleton can only hold more matches. Cheap to build and copy, and safe to
// share between threads.
class AsciiSkeleton {
 public:
  // The skeleton of the texts that `folding` folds.
  explicit AsciiSkeleton(const SearchFolding& folding);

  // Appends the skeleton of `text` to `out`. False (and `out` partly
  // written) in the rare case of a character whose skeleton is longer than
  // three bytes.
  bool append(std::string_view text, std::string& out) const;

  // Whether the skeleton is also exact: a word of ASCII occurs in it exactly
  // when it occurs in the folding of the text. So it is except under Turkic
  // rules, where I folds to ı but stays i in the skeleton.
  bool isExact() const { return !turkic_; }

  // The skeletons of single characters.
  SkeletonTable& table() const { return *table_; }

 private:
  SkeletonTable* table_;
  bool turkic_;
};

}  // namespace orvane::text

#endif  // ORVANE_COMMON_ASCII_SKELETON_H_
