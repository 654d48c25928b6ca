/*
 * Compares a category with the wanted one and keeps a bounded, linearly searched list of earlier
 * verdicts by exact text.
 */
#include "store/category_filter.h"

namespace orvane::store {

CategoryFilter::CategoryFilter(const text::LocalizedComparison& comparison, std::string_view wanted)
    : comparison_(comparison), wanted_(wanted) {}

bool CategoryFilter::accepts(std::optional<std::string_view> category) {
  if (!category) return false;
  for (const auto& [text, verdict] : verdicts_) {
    if (text == *category) return verdict;
  }
  const bool verdict = comparison_.same(*category, wanted_);
  // Refusals are remembered too; once 64 texts are held, none is evicted.
  if (verdicts_.size() < kMaxCategoryVerdicts) verdicts_.emplace_back(*category, verdict);
  return verdict;
}

}  // namespace orvane::store
