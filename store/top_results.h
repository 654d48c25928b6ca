// Ranking the results of a search and keeping the best of them.
#ifndef ORVANE_STORE_TOP_RESULTS_H_
#define ORVANE_STORE_TOP_RESULTS_H_

#include <boost/json/object.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cloud/record_database.h"

namespace orvane::store {

// savedAt of a model view: its "savedAt" read as a number, 0 when missing.
double savedAtOf(const boost::json::object& model);

// The best `limit` memories of a search, in ranking order: higher score
// first, then larger savedAt, then earlier load order. Keeps only `limit`
// entries at any time, so memory does not grow with the library.
//
// A memory's place in the load order is its position in the pass over the
// library. A search may be shared out between keepers, each offered some of
// the memories in load order, and the keepers merged at the end: the result
// is what one keeper offered every memory would hold.
//
// Not to be shared between threads; one per search (or per share of one).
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

  // Offers the memory at position `order` of the load, which must come
  // after every memory offered to this keeper since it was last cleared.
  // When the memory is kept, takes `record` and leaves in its place a record
  // it no longer needs (or an empty one), whose memory a reader can reuse;
  // otherwise leaves `record` alone.
  void offer(std::int64_t score, double savedAt, std::uint64_t order, cloud::Record& record);
  // Whether offer() would keep a memory with this score and savedAt if it
  // were offered now. A memory that would not be kept may as well not be
  // offered: the ranking of the others does not change.
  bool wouldKeep(std::int64_t score, double savedAt) const;
  // Takes in the entries of `other`, a keeper of the same limit offered
  // other memories of the same load, and leaves it empty.
  void merge(TopResults& other);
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
  // Keeps `rank` (whose record is `record`) when it is better than the
  // worst kept entry, or while there is room.
  void keep(const Rank& rank, cloud::Record& record);

  std::size_t limit_;
  std::vector<Rank> heap_;  // worst entry on top
  std::vector<cloud::Record> records_;
};

}  // namespace orvane::store

#endif  // ORVANE_STORE_TOP_RESULTS_H_
