// searchMemories over one pass of the library: the pieces of a search put
// together, record by record.
#ifndef ORVANE_STORE_MEMORY_SEARCH_H_
#define ORVANE_STORE_MEMORY_SEARCH_H_

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cloud/record_database.h"
#include "common/localized_comparison.h"
#include "common/search_folding.h"
#include "store/category_filter.h"
#include "store/payload_scan.h"
#include "store/raw_text_prefilter.h"
#include "store/search_query.h"
#include "store/top_results.h"

namespace orvane::store {

// One search, fed the pages of one pass over the library.
//
// For each record it applies the search rules in their order: a memory
// record (store/memory_record.h), not locked, of the category, matching the
// query (SearchQuery); the matches are ranked and cut (TopResults). How each
// record is read is the only choice:
//   decode  decodes every payload into a tree and builds its model view:
//           the plain reading of the rules;
//   scan    tests the raw text first (RawTextPrefilter, while it turns away
//           enough payloads to pay), reads the facts a search needs straight
//           from the payload text (PayloadScanner), decodes only what the
//           scanner cannot read, and builds model views only for the
//           memories that end among the best.
// Both give the same results. The scanner can only be wrong about a payload
// that the decoder refuses, and only in taking it for a memory (or about a
// repeated key, in seeing the strings of a value the decoder drops);
// finish() decodes every result again and reports when one does not hold
// up, and the caller must then search again with `decode`.
//
// Not to be shared between threads: every piece holds buffers of its own.
// A pass may be shared out between searches of the same query, one per
// thread, each given some of the records with their positions in the pass
// (addRecords), and the searches merged at the end: the merged search
// finishes as one search given every record would.
// One search per pass; a new pass needs a new search (or restart()).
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
  // Reads records [begin, end) of a page, the first of which is at
  // `position` in the pass (counted in records from 0), taking records as
  // addPage() does. Positions must rise from call to call.
  void addRecords(std::vector<cloud::RecordResult>& page, std::size_t begin, std::size_t end,
                  std::uint64_t position);
  // Takes in what `other`, a search of the same query given other records
  // of the same pass, has found, and leaves it empty.
  void merge(LibrarySearch& other);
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
  // Reads `record` with the scanner and offers it when it is a result.
  // False when only the decoder can tell.
  bool scanRecord(cloud::Record& record);
  // The search rules applied to the decoded payload of `record`.
  std::optional<Evaluation> evaluate(const cloud::Record& record);
  // Whether to test the next payload with the prefilter.
  bool prefilter();

  SearchQuery query_;
  RawTextPrefilter prefilter_;
  std::optional<CategoryFilter> category_;
  Reading reading_;
  TopResults top_;
  PayloadScanner scanner_;
  // The payloads tested before a scan, and those the test turned away.
  bool prefiltering_ = true;
  std::size_t prefiltered_ = 0;
  std::size_t prefilterRejected_ = 0;
  std::size_t payloadsDecoded_ = 0;
  // The position in the pass of the next record read.
  std::uint64_t position_ = 0;
};

}  // namespace orvane::store

#endif  // ORVANE_STORE_MEMORY_SEARCH_H_
