// Matching, scoring and ranking memories against a search query.
#ifndef ORVANE_STORE_MEMORY_SEARCH_H_
#define ORVANE_STORE_MEMORY_SEARCH_H_

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/search_folding.h"

namespace orvane::store {

// Score terms.
inline constexpr std::int64_t kExactTitleScore = 1000;
inline constexpr std::int64_t kPhraseInTitleScore = 500;
inline constexpr std::int64_t kWordScore = 10;

// searchableStrings(of:): every string inside `value`, depth first; object
// keys, numbers, booleans and null contribute nothing. Appends views into
// `value` to `out`.
void searchableStrings(const boost::json::value& value, std::vector<std::string_view>& out);
void searchableStrings(const boost::json::object& object, std::vector<std::string_view>& out);

// A query, normalised once and matched against many memories.
class SearchQuery {
 public:
  // `folding` must outlive the query.
  SearchQuery(const text::SearchFolding& folding, std::string_view query);

  // The normalised query and its words.
  const std::string& normalized() const { return normalized_; }
  const std::vector<std::string_view>& tokens() const { return tokens_; }

  // scoreMemory: the score of a memory whose model view is `model`, or
  // nothing when one of the query's words is missing from its searchable
  // text. 1000 when the normalised title equals the normalised query, plus
  // 500 when the query is not empty and occurs in the title, plus 10 per
  // word (duplicates counted).
  std::optional<std::int64_t> score(const boost::json::object& model) const;

 private:
  const text::SearchFolding& folding_;
  std::string normalized_;
  std::vector<std::string_view> tokens_;
  // Scratch space reused across memories.
  mutable std::vector<std::string_view> strings_;
  mutable std::string text_;
};

// The best `limit` entries of a search, in ranking order: higher score first,
// then larger savedAt, then earlier load order. Keeps only `limit` entries at
// any time, so memory does not grow with the library.
class TopResults {
 public:
  explicit TopResults(std::int64_t limit);

  // Offers the next memory in load order.
  void offer(std::int64_t score, double savedAt, boost::json::object model);
  // Forgets every entry offered so far (the load starts over).
  void clear();
  // The kept model views, best first.
  boost::json::array take();

 private:
  struct Entry {
    std::int64_t score;
    double savedAt;
    std::uint64_t order;
    boost::json::object model;
  };
  static bool better(const Entry& a, const Entry& b);

  std::size_t limit_;
  std::uint64_t nextOrder_ = 0;
  std::vector<Entry> heap_;  // worst entry on top
};

// savedAt of a model view: its "savedAt" read as a number, 0 when missing.
double savedAtOf(const boost::json::object& model);

}  // namespace orvane::store

#endif  // ORVANE_STORE_MEMORY_SEARCH_H_
