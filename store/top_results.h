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
// Not to be shared between threads; one per search.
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

}  // namespace orvane::store

#endif  // ORVANE_STORE_TOP_RESULTS_H_
