#include "store/memory_search.h"

#include <algorithm>

#include "common/json_read.h"

namespace orvane::store {

void searchableStrings(const boost::json::value& value, std::vector<std::string_view>& out) {
  switch (value.kind()) {
    case boost::json::kind::string:
      out.emplace_back(value.get_string());
      break;
    case boost::json::kind::array:
      for (const auto& element : value.get_array()) searchableStrings(element, out);
      break;
    case boost::json::kind::object:
      searchableStrings(value.get_object(), out);
      break;
    default:
      break;
  }
}

void searchableStrings(const boost::json::object& object, std::vector<std::string_view>& out) {
  for (const auto& member : object) searchableStrings(member.value(), out);
}

SearchQuery::SearchQuery(const text::SearchFolding& folding, std::string_view query)
    : folding_(folding), normalized_(folding.normalizedForSearch(query)) {
  tokens_ = text::queryTokens(normalized_);
}

std::optional<std::int64_t> SearchQuery::score(const boost::json::object& model) const {
  if (!tokens_.empty()) {
    // The searchable text is the strings joined by blanks: a word holds no
    // white space, so it can never match across a joint.
    strings_.clear();
    searchableStrings(model, strings_);
    text_.clear();
    for (std::string_view s : strings_) {
      folding_.appendFolded(s, text_);
      text_ += ' ';
    }
    for (std::string_view token : tokens_) {
      if (text_.find(token) == std::string::npos) return std::nullopt;
    }
  }
  std::string title;
  if (auto t = json::textMember(model, "title")) title = folding_.normalizedForSearch(*t);
  std::int64_t score = kWordScore * static_cast<std::int64_t>(tokens_.size());
  if (title == normalized_) score += kExactTitleScore;
  if (!normalized_.empty() && title.find(normalized_) != std::string::npos) {
    score += kPhraseInTitleScore;
  }
  return score;
}

double savedAtOf(const boost::json::object& model) {
  const auto* value = json::member(model, "savedAt");
  return value ? json::readNumber(*value).value_or(0) : 0;
}

TopResults::TopResults(std::int64_t limit)
    : limit_(limit > 0 ? static_cast<std::size_t>(limit) : 0) {}

bool TopResults::better(const Entry& a, const Entry& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.savedAt != b.savedAt) return a.savedAt > b.savedAt;
  return a.order < b.order;
}

void TopResults::offer(std::int64_t score, double savedAt, boost::json::object model) {
  Entry entry{score, savedAt, nextOrder_++, std::move(model)};
  if (limit_ == 0) return;
  if (heap_.size() == limit_) {
    if (!better(entry, heap_.front())) return;
    std::pop_heap(heap_.begin(), heap_.end(), better);
    heap_.back() = std::move(entry);
  } else {
    heap_.push_back(std::move(entry));
  }
  std::push_heap(heap_.begin(), heap_.end(), better);
}

void TopResults::clear() {
  heap_.clear();
  nextOrder_ = 0;
}

boost::json::array TopResults::take() {
  std::sort_heap(heap_.begin(), heap_.end(), better);
  boost::json::array results;
  results.reserve(heap_.size());
  for (auto& entry : heap_) results.emplace_back(std::move(entry.model));
  heap_.clear();
  return results;
}

}  // namespace orvane::store
