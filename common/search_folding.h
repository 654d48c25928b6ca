// Folding of text for search: letter case, diacritics and width.
#ifndef ORVANE_COMMON_SEARCH_FOLDING_H_
#define ORVANE_COMMON_SEARCH_FOLDING_H_

#include <string>
#include <string_view>
#include <vector>

#include "common/text_locale.h"

namespace orvane::text {

// Folds texts so that a plain comparison of bytes ignores letter case,
// diacritics and character width. Holds only the locale's choice of casing
// rules; cheap to build and copy, and safe to share between threads.
class SearchFolding {
 public:
  explicit SearchFolding(const TextLocale& locale);

  // normalizedForSearch: folds letter case (full case folding; Turkic rules
  // when the locale asks for them, so I folds to dotless ı and İ to i),
  // removes diacritics (canonical decomposition, nonspacing marks dropped),
  // folds fullwidth and halfwidth forms to their ordinary counterparts (only
  // those: superscripts and circled digits stay), composes the result (NFC)
  // and trims it. 'Café', 'CAFE' and 'ＣＡＦＥ' all give "cafe"; 'Straße'
  // gives "strasse". Results are in NFC, so canonically equivalent inputs
  // give the same bytes and results can be compared and searched byte for
  // byte. Ill-formed UTF-8 reads as U+FFFD; the result is always well-formed
  // UTF-8. ASCII, and every character whose folding does not depend on its
  // neighbours (accented Latin, Greek, Cyrillic, kana, ideographs, Hangul
  // syllables and most other letters), take a fast path of table lookups
  // with identical results; the rest goes through ICU.
  std::string normalizedForSearch(std::string_view text) const;

  // Appends normalizedForSearch(text), without the trim, to `out`. For
  // callers that fold many pieces into one buffer. Folding is done character
  // by character up to composition, and a blank between two pieces stops any
  // composition, so folding pieces separately and joining them with " "
  // gives the same text as folding the joined text.
  void appendFolded(std::string_view text, std::string& out) const;

  // Whether folding follows the Turkic casing rules (I folds to dotless ı).
  bool turkicCasing() const { return turkic_; }

  // appendFolded without the fast path: every character goes through the
  // general pipeline. Tests use it to show that both paths agree.
  void appendFoldedWithoutFastPathForTesting(std::string_view text, std::string& out) const;

 private:
  bool turkic_;
};

// queryTokens: the pieces of an already normalised query between runs of
// Unicode white space; empty pieces dropped, duplicates kept. The pieces view
// into `normalizedQuery`.
std::vector<std::string_view> queryTokens(std::string_view normalizedQuery);

}  // namespace orvane::text

#endif  // ORVANE_COMMON_SEARCH_FOLDING_H_
