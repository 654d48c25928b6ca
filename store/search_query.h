// A search query: normalising it, matching a memory's searchable strings
// against its words, and scoring a memory that matches.
#ifndef ORVANE_STORE_SEARCH_QUERY_H_
#define ORVANE_STORE_SEARCH_QUERY_H_

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii_skeleton.h"
#include "common/search_folding.h"
#include "common/word_finder.h"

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
//
// Not to be shared between threads: matching and scoring reuse buffers
// inside the query, so even its const calls must not run on two threads at
// once. One query per search.
class SearchQuery {
 public:
  // `folding` must outlive the query.
  SearchQuery(const text::SearchFolding& folding, std::string_view query);
  // The words view into normalized_, which must stay in place.
  SearchQuery(const SearchQuery&) = delete;
  SearchQuery& operator=(const SearchQuery&) = delete;

  // normalizedForSearch() of the query.
  const std::string& normalized() const { return normalized_; }
  // Its words (queryTokens(): the pieces between runs of white space,
  // duplicates kept), each ready to be looked for.
  const std::vector<text::WordFinder>& words() const { return words_; }
  bool hasWords() const { return !words_.empty(); }
  const text::SearchFolding& folding() const { return folding_; }
  // The ASCII skeleton of that folding.
  const text::AsciiSkeleton& skeleton() const { return skeleton_; }

  // scoreMemory: the score of a memory whose model view is `model`, or
  // nothing when one of the query's words is missing from its searchable
  // text. 1000 when the normalised title equals the normalised query, plus
  // 500 when the query is not empty and occurs in the title, plus 10 per
  // word (duplicates counted).
  std::optional<std::int64_t> score(const boost::json::object& model) const;

  // The two halves of score(). matches(): whether every word occurs in the
  // searchable text made of `strings` (their order does not matter; true
  // when the query has no words). scoreFor(): the score of a memory that
  // matches, given its "title" read as text.
  bool matches(const std::vector<std::string_view>& strings) const;
  std::int64_t scoreFor(std::optional<std::string_view> title) const;
  // The highest score a memory can get: every bonus of the title.
  std::int64_t bestScore() const;

 private:
  // Takes from missing_ the words that string `s` holds, looking for them
  // in its ASCII skeleton (matchInSkeleton_).
  void eraseFoundInSkeleton(std::string_view s) const;

  const text::SearchFolding& folding_;
  text::AsciiSkeleton skeleton_;
  std::string normalized_;
  std::vector<text::WordFinder> words_;
  // Whether matches() may look for the words in the ASCII skeleton of each
  // string, which costs a fraction of folding it: when every word is ASCII
  // and the skeleton exact.
  bool matchInSkeleton_ = false;
  // Scratch space reused across memories.
  mutable std::vector<std::string_view> strings_;
  mutable std::vector<const text::WordFinder*> missing_;
  mutable std::string text_;
  mutable std::string title_;
};

}  // namespace orvane::store

#endif  // ORVANE_STORE_SEARCH_QUERY_H_
