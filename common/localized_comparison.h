// The localized, case-insensitive comparison of texts.
#ifndef ORVANE_COMMON_LOCALIZED_COMPARISON_H_
#define ORVANE_COMMON_LOCALIZED_COMPARISON_H_

#include <memory>
#include <string_view>

#include "common/text_locale.h"

namespace orvane::text {

// Compares texts with the collation of the locale, letter case ignored while
// diacritics, width and blanks still count: both sides are case-folded (with
// the Turkic rules when the locale's casing asks for them), then compared by
// ICU's collator at tertiary strength, blanks and punctuation not ignorable.
// So 'work' is the same as 'WORK' but not as 'Wörk', 'work ' or 'ｗｏｒｋ';
// digits compare as characters: 'List 10' < 'List 9'. Canonically
// equivalent texts are the same. Ill-formed UTF-8 reads as U+FFFD.
//
// Owns an ICU collator. A locale that ICU cannot open falls back to the root
// collation; if even that is missing, texts compare by code point after
// folding. Not for use by two threads at once.
class LocalizedComparison {
 public:
  explicit LocalizedComparison(const TextLocale& locale);
  ~LocalizedComparison();
  LocalizedComparison(const LocalizedComparison&) = delete;
  LocalizedComparison& operator=(const LocalizedComparison&) = delete;

  // <0, 0 or >0 as a sorts before, with, or after b. A strict weak order,
  // fit for std::stable_sort through less().
  int compare(std::string_view a, std::string_view b) const;
  bool same(std::string_view a, std::string_view b) const { return compare(a, b) == 0; }
  bool less(std::string_view a, std::string_view b) const { return compare(a, b) < 0; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::text

#endif  // ORVANE_COMMON_LOCALIZED_COMPARISON_H_
