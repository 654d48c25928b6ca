// The category filter of a search.
#ifndef ORVANE_STORE_CATEGORY_FILTER_H_
#define ORVANE_STORE_CATEGORY_FILTER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/localized_comparison.h"

namespace orvane::store {

// Category texts whose verdicts a CategoryFilter remembers; a library with
// more distinct category texts than this has the rest compared each time.
inline constexpr std::size_t kMaxCategoryVerdicts = 64;

// Whether a memory's category is the wanted one: a string that compares as
// the same under the locale's case-insensitive comparison.
//
// A library has few categories, and comparing under the locale costs more
// than looking a verdict up, so the filter remembers its verdicts on the
// first kMaxCategoryVerdicts distinct texts it meets. Not to be shared
// between threads; one per search.
class CategoryFilter {
 public:
  // `comparison` must outlive the filter.
  CategoryFilter(const text::LocalizedComparison& comparison, std::string_view wanted);

  // Whether a memory whose "category" reads as `category` (nothing when it
  // is missing or no string) passes.
  bool accepts(std::optional<std::string_view> category);

  // The texts whose verdicts are remembered.
  std::size_t rememberedForTesting() const { return verdicts_.size(); }

 private:
  const text::LocalizedComparison& comparison_;
  std::string wanted_;
  std::vector<std::pair<std::string, bool>> verdicts_;
};

}  // namespace orvane::store

#endif  // ORVANE_STORE_CATEGORY_FILTER_H_
