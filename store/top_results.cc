/*
 * Ranks offered memories in a bounded heap whose front is the worst kept entry, so one comparison
 * settles whether a newcomer gets in. The heap holds small ranks that point by slot into a
 * parallel vector of records, one slot per rank. Offers and merges both end in keep(), and take()
 * sorts the heap and empties the keeper.
 */
#include "store/top_results.h"

#include <algorithm>
#include <utility>

#include "common/json_read.h"

namespace orvane::store {

double savedAtOf(const boost::json::object& model) {
  const auto* value = json::member(model, "savedAt");
  return value ? json::readNumber(*value).value_or(0) : 0;
}

TopResults::TopResults(std::int64_t limit)
    : limit_(limit > 0 ? static_cast<std::size_t>(limit) : 0) {}

bool TopResults::better(const Rank& a, const Rank& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.savedAt != b.savedAt) return a.savedAt > b.savedAt;
  return a.order < b.order;
}

bool TopResults::wouldKeep(std::int64_t score, double savedAt) const {
  if (heap_.size() < limit_) return true;
  // Must come before front() is read: with a limit of 0 the heap stays empty.
  if (limit_ == 0) return false;
  // better(offered, worst), without building the entry: an entry offered
  // later loses a tie in score and savedAt.
  const Rank& worst = heap_.front();
  return score != worst.score ? score > worst.score : savedAt > worst.savedAt;
}

void TopResults::offer(std::int64_t score, double savedAt, std::uint64_t order,
                       cloud::Record& record) {
  if (!wouldKeep(score, savedAt)) return;
  keep(Rank{score, savedAt, order, 0}, record);
}

void TopResults::merge(TopResults& other) {
  for (Entry& entry : other.take()) {
    const Rank rank{entry.score, entry.savedAt, entry.order, 0};
    // Compares the order too, unlike wouldKeep(): an entry of the other keeper may come earlier in
    // the load and win a tie.
    if (heap_.size() < limit_ || (limit_ > 0 && better(rank, heap_.front()))) {
      keep(rank, entry.record);
    }
  }
}

void TopResults::keep(const Rank& rank, cloud::Record& record) {
  std::size_t slot = records_.size();
  if (heap_.size() == limit_) {
    std::pop_heap(heap_.begin(), heap_.end(), better);
    // The newcomer inherits the worst entry's slot: with limit 2 and scores 5 and 3 kept, a 4
    // takes the slot of the 3.
    slot = heap_.back().slot;
    heap_.pop_back();
  } else {
    records_.emplace_back();
  }
  // The dropped record goes to the caller, who may reuse its memory.
  std::swap(records_[slot], record);
  heap_.push_back(Rank{rank.score, rank.savedAt, rank.order, slot});
  std::push_heap(heap_.begin(), heap_.end(), better);
}

void TopResults::clear() {
  heap_.clear();
  records_.clear();
}

std::vector<TopResults::Entry> TopResults::take() {
  std::sort_heap(heap_.begin(), heap_.end(), better);
  std::vector<Entry> entries;
  entries.reserve(heap_.size());
  for (const Rank& rank : heap_) {
    entries.push_back(Entry{rank.score, rank.savedAt, rank.order, std::move(records_[rank.slot])});
  }
  clear();
  return entries;
}

}  // namespace orvane::store
