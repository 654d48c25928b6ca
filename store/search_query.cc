#include "store/search_query.h"

#include <algorithm>

#include "common/json_read.h"
#include "common/skeleton_search.h"
#include "common/text.h"

namespace orvane::store {

void searchableStrings(const boost::json::value& value, std::vector<std::string_view>& out) {
  switch (json::kindOf(value)) {
    case json::Kind::text:
      out.push_back(*json::readText(value));
      break;
    case json::Kind::array:
      for (const auto& element : value.get_array()) searchableStrings(element, out);
      break;
    case json::Kind::object:
      searchableStrings(value.get_object(), out);
      break;
    default:
      break;  // numbers (kept ones too), booleans and null hold no text
  }
}

void searchableStrings(const boost::json::object& object, std::vector<std::string_view>& out) {
  for (const auto& member : object) searchableStrings(member.value(), out);
}

SearchQuery::SearchQuery(const text::SearchFolding& folding, std::string_view query)
    : folding_(folding), skeleton_(folding), normalized_(folding.normalizedForSearch(query)) {
  bool ascii = true;
  for (std::string_view token : text::queryTokens(normalized_)) {
    words_.emplace_back(token);
    ascii = ascii && std::all_of(token.begin(), token.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  }
  matchInSkeleton_ = skeleton_.isExact() && ascii;
}

std::optional<std::int64_t> SearchQuery::score(const boost::json::object& model) const {
  if (hasWords()) {
    strings_.clear();
    searchableStrings(model, strings_);
    if (!matches(strings_)) return std::nullopt;
  }
  return scoreFor(json::textMember(model, "title"));
}

bool SearchQuery::matches(const std::vector<std::string_view>& strings) const {
  if (!hasWords()) return true;
  // The searchable text is the strings joined by blanks: a word holds no
  // white space, so it can never match across a joint, and each string can
  // be folded and searched on its own, in any order, until every word is
  // found.
  missing_.clear();
  for (const text::WordFinder& word : words_) missing_.push_back(&word);
  for (std::string_view s : strings) {
    if (matchInSkeleton_) {
      eraseFoundInSkeleton(s);
    } else {
      text_.clear();
      folding_.appendFolded(s, text_);
      std::erase_if(missing_, [&](const text::WordFinder* word) { return word->foundIn(text_); });
    }
    if (missing_.empty()) return true;
  }
  return false;
}

void SearchQuery::eraseFoundInSkeleton(std::string_view s) const {
  using Find = text::SkeletonFind;
  // text_ is built only when the bytes of `s` cannot tell: its skeleton,
  // or its folding when the skeleton is too long for the table.
  bool built = false;
  std::erase_if(missing_, [&](const text::WordFinder* word) {
    if (!built) {
      const Find find = text::findInAsciiSkeleton(skeleton_, s, *word);
      if (find != Find::unsure) return find == Find::found;
      text_.clear();
      if (!skeleton_.append(s, text_)) {
        text_.clear();
        folding_.appendFolded(s, text_);
      }
      built = true;
    }
    return word->foundIn(text_);
  });
}

std::int64_t SearchQuery::scoreFor(std::optional<std::string_view> title) const {
  // normalizedForSearch(title), in a buffer that is reused.
  title_.clear();
  if (title) folding_.appendFolded(*title, title_);
  const std::string_view normalizedTitle = text::trim(title_);
  std::int64_t score = kWordScore * static_cast<std::int64_t>(words_.size());
  if (normalizedTitle == normalized_) score += kExactTitleScore;
  if (!normalized_.empty() && normalizedTitle.find(normalized_) != std::string_view::npos) {
    score += kPhraseInTitleScore;
  }
  return score;
}

std::int64_t SearchQuery::bestScore() const {
  return kWordScore * static_cast<std::int64_t>(words_.size()) + kExactTitleScore +
         (normalized_.empty() ? 0 : kPhraseInTitleScore);
}

}  // namespace orvane::store
