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
#include <utility>
#include <vector>

#include "cloud/record_database.h"
#include "common/localized_comparison.h"
#include "common/search_folding.h"
#include "common/word_finder.h"
#include "store/payload_scan.h"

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
  // The words view into normalized_, which must stay in place.
  SearchQuery(const SearchQuery&) = delete;
  SearchQuery& operator=(const SearchQuery&) = delete;

  // The normalised query and its words.
  const std::string& normalized() const { return normalized_; }
  const std::vector<std::string_view>& tokens() const { return tokens_; }
  bool hasWords() const { return !tokens_.empty(); }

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

  // False only when no choice of strings inside the JSON text `json` can
  // match: some word occurs nowhere in the folded text as a whole (or, for
  // a word of ASCII, in its ASCII skeleton). Cheaper than scanning the
  // payload and folding its strings, and exact as a test: a payload it
  // turns away has no match.
  bool mayMatchInside(std::string_view json) const;

 private:
  // Whether a word can be looked for in the ASCII skeleton of raw JSON
  // text: ASCII that JSON never has to escape.
  static bool inAsciiSkeleton(std::string_view token);

  const text::SearchFolding& folding_;
  std::string normalized_;
  std::vector<std::string_view> tokens_;
  // tokens_, split into those that inAsciiSkeleton() takes and the rest.
  std::vector<text::WordFinder> skeletonTokens_;
  std::vector<text::WordFinder> otherTokens_;
  std::vector<text::WordFinder> finders_;  // one for each of tokens_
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

// The best `limit` memories of a search, in ranking order: higher score
// first, then larger savedAt, then earlier load order. Keeps only `limit`
// entries at any time, so memory does not grow with the library.
class TopResults {
 public:
  struct Entry {
    std::int64_t score;
    double savedAt;
    std::uint64_t order;
    // The record the memory came from: its model view is built only for the
    // entries that stay among the best.
    cloud::Record record;
  };

  explicit TopResults(std::int64_t limit);

  // Offers the next memory in load order. When the memory is kept, takes
  // `record` and leaves in its place a record it no longer needs (or an
  // empty one), whose memory a reader can reuse; otherwise leaves `record`
  // alone.
  void offer(std::int64_t score, double savedAt, cloud::Record& record);
  // Whether offer() would keep a memory with this score and savedAt if it
  // were offered now. A memory that would not be kept may as well not be
  // offered: the ranking of the others does not change.
  bool wouldKeep(std::int64_t score, double savedAt) const;
  // Forgets every entry offered so far (the load starts over).
  void clear();
  // The kept entries, best first.
  std::vector<Entry> take();

 private:
  // A kept entry without its record, which stays in records_[slot]: the
  // heap moves only these.
  struct Rank {
    std::int64_t score;
    double savedAt;
    std::uint64_t order;
    std::size_t slot;
  };
  static bool better(const Rank& a, const Rank& b);

  std::size_t limit_;
  std::uint64_t nextOrder_ = 0;
  std::vector<Rank> heap_;  // worst entry on top
  std::vector<cloud::Record> records_;
};

// savedAt of a model view: its "savedAt" read as a number, 0 when missing.
double savedAtOf(const boost::json::object& model);

// searchMemories over one pass of the library, fed page by page.
//
// How each record is read is the only choice: `decode` decodes every payload
// into a tree and builds its model view, the plain reading of the search
// rules; `scan` reads the facts a search needs straight from the payload
// text (PayloadScanner), decodes only what the scanner cannot read, and
// builds model views only for the memories that end among the best. Both
// give the same results. The scanner can only be wrong about a payload that
// the decoder refuses, and only in taking it for a memory; finish() decodes
// every result again and reports when a result does not hold up.
class LibrarySearch {
 public:
  enum class Reading { scan, decode };

  // `folding` and `comparison` must outlive the search.
  LibrarySearch(const text::SearchFolding& folding, const text::LocalizedComparison& comparison,
                std::string_view query, std::optional<std::string_view> category,
                std::int64_t limit, Reading reading);

  // Reads the next page of the zone. Takes the records it keeps out of
  // `page` without copying them, leaving in their place records it no
  // longer needs.
  void addPage(std::vector<cloud::RecordResult>& page);
  // Forgets every page read so far (the load starts over).
  void restart();

  // The model views of the best memories, best first. Nothing when a scanned
  // result proved to be no memory or to rank otherwise: the caller must then
  // search again with Reading::decode.
  std::optional<boost::json::array> finish();

  // The payloads decoded into a value tree so far (finish() included).
  std::size_t payloadsDecoded() const { return payloadsDecoded_; }

 private:
  struct Evaluation {
    std::int64_t score;
    double savedAt;
    boost::json::object model;
  };

  void addRecord(cloud::Record& record);
  // The search rules applied to the decoded payload of `record`.
  std::optional<Evaluation> evaluate(const cloud::Record& record);
  bool categoryMatches(std::optional<std::string_view> memoryCategory);
  // Whether to test the next payload with SearchQuery::mayMatchInside().
  bool prefilter();

  const text::LocalizedComparison& comparison_;
  SearchQuery query_;
  std::optional<std::string> category_;
  Reading reading_;
  TopResults top_;
  PayloadScanner scanner_;
  // The category filter's verdicts on the category texts met so far: a
  // library has few categories, and comparing under the locale costs more
  // than looking one up.
  std::vector<std::pair<std::string, bool>> categoryVerdicts_;
  // The payloads tested before a scan, and those the test turned away.
  bool prefiltering_ = true;
  std::size_t prefiltered_ = 0;
  std::size_t prefilterRejected_ = 0;
  std::size_t payloadsDecoded_ = 0;
};

}  // namespace orvane::store

#endif  // ORVANE_STORE_MEMORY_SEARCH_H_
