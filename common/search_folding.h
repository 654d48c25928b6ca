// Folding of text for search: letter case, diacritics and width.
#ifndef ORVANE_COMMON_SEARCH_FOLDING_H_
#define ORVANE_COMMON_SEARCH_FOLDING_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_locale.h"
#include "common/word_finder.h"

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

  // Appends the ASCII skeleton of `text` to `out`: its folding with each
  // run of characters that are not ASCII written as one byte 0xFF (and
  // without the
  // Turkic dotless ı: ASCII letters are only lower-cased). A word made only
  // of ASCII can occur in appendFolded(text) only where it occurs in the
  // skeleton: folding and composing never turn ASCII into anything else
  // (but I under Turkic rules, which the skeleton keeps as i) nor make ASCII
  // of a character whose own folding holds none, so the skeleton can only
  // hold more matches. It costs a fraction of folding. False (and `out`
  // partly written) in the rare case of a character whose skeleton is
  // longer than three bytes.
  bool appendAsciiSkeleton(std::string_view text, std::string& out) const;
  // Whether the skeleton is also exact: a word of ASCII occurs in it exactly
  // when it occurs in appendFolded(text). So it is except under Turkic
  // rules, where I folds to ı but stays i in the skeleton.
  bool asciiSkeletonIsExact() const { return !turkic_; }

  // What findInAsciiSkeleton() can tell.
  enum class SkeletonFind : uint8_t {
    found,   // the skeleton holds the word
    absent,  // it does not
    unsure,  // only the skeleton itself can tell: build it and look
  };

  // Whether the ASCII skeleton of `text` holds `word`, told from the bytes
  // of `text` without building the skeleton, as far as they can tell. The
  // word must be ASCII without upper-case letters, as a folded word is.
  //
  // Each occurrence of the word in the skeleton has its anchor byte (the
  // one that `word` looks for first) either from an ASCII byte of the text,
  // in either case, or from a character that is not ASCII whose skeleton
  // holds that byte; the second are few, and found by their first bytes.
  // Around each, the skeleton is compared with the word character by
  // character, from the table, without building the skeleton of the whole
  // text. Only a skeleton too long for the table, or ill-formed bytes just
  // before a possible occurrence, leave the answer to the skeleton itself.
  //
  // Given `unicodeEscapes`, it also tells in the same pass whether `text`
  // holds a backslash directly followed by 'u' (as a \u escape of JSON
  // starts, which may stand for any character): when the answer is not
  // `found`, the whole text has been read and *unicodeEscapes says so; after
  // `found` it is left as it was.
  SkeletonFind findInAsciiSkeleton(std::string_view text, const WordFinder& word,
                                   bool* unicodeEscapes = nullptr) const;

  // Whether a character whose UTF-8 form starts with `leadByte` may have a
  // skeleton that holds ASCII (or one too long to know). False for ASCII.
  static bool skeletonMayHoldAscii(uint8_t leadByte);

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
