// The keeper of the best results against a full stable sort.
#include "store/top_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace orvane::store {
namespace {

struct Offer {
  std::int64_t score;
  double savedAt;
  std::string name;
};

// Many ties in score and date, offered one at a time: the kept entries are
// the first `limit` of the stable sort of all of them, and the records that
// the keeper hands back are exactly the ones it does not keep.
TEST(TopResultsTest, KeepsWhatAStableSortPutsFirst) {
  std::mt19937_64 rng(21);
  for (std::int64_t limit : {0, 1, 3, 20, 200}) {
    std::vector<Offer> offers;
    for (int i = 0; i < 150; ++i) {
      offers.push_back({static_cast<std::int64_t>(rng() % 3) * 10,
                        static_cast<double>(rng() % 4) - 1, "r" + std::to_string(i)});
    }
    TopResults top(limit);
    std::vector<std::string> handedBack;
    std::uint64_t order = 0;
    for (const Offer& offer : offers) {
      cloud::Record record;
      record.recordID.recordName = offer.name;
      const bool kept = top.wouldKeep(offer.score, offer.savedAt);
      top.offer(offer.score, offer.savedAt, order++, record);
      EXPECT_EQ(record.recordID.recordName != offer.name, kept) << offer.name;
      if (!record.recordID.recordName.empty()) handedBack.push_back(record.recordID.recordName);
    }
    std::vector<Offer> sorted = offers;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Offer& a, const Offer& b) {
      return a.score > b.score || (a.score == b.score && a.savedAt > b.savedAt);
    });
    sorted.resize(std::min<std::size_t>(sorted.size(), static_cast<std::size_t>(limit)));
    const std::vector<TopResults::Entry> best = top.take();
    ASSERT_EQ(best.size(), sorted.size()) << limit;
    for (std::size_t i = 0; i < best.size(); ++i) {
      EXPECT_EQ(best[i].record.recordID.recordName, sorted[i].name) << limit << " at " << i;
      EXPECT_EQ(best[i].score, sorted[i].score);
      EXPECT_EQ(best[i].savedAt, sorted[i].savedAt);
    }
    EXPECT_EQ(handedBack.size() + best.size(), offers.size()) << limit;
  }
}

// The same offers shared out at random between two keepers, each offered
// its share in load order, then merged either way round: the merged keeper
// holds what one keeper offered everything holds, ties in load order.
TEST(TopResultsTest, MergedSharesKeepWhatOneKeeperKeeps) {
  std::mt19937_64 rng(34);
  for (std::int64_t limit : {0, 1, 3, 20, 200}) {
    for (bool intoFirst : {true, false}) {
      TopResults whole(limit);
      TopResults shares[2] = {TopResults(limit), TopResults(limit)};
      for (std::uint64_t order = 0; order < 150; ++order) {
        const std::int64_t score = static_cast<std::int64_t>(rng() % 3) * 10;
        const double savedAt = static_cast<double>(rng() % 4);
        cloud::Record record;
        record.recordID.recordName = "r" + std::to_string(order);
        cloud::Record copy = record;
        whole.offer(score, savedAt, order, record);
        shares[rng() % 2].offer(score, savedAt, order, copy);
      }
      TopResults& merged = intoFirst ? shares[0] : shares[1];
      merged.merge(intoFirst ? shares[1] : shares[0]);
      const std::vector<TopResults::Entry> expected = whole.take();
      const std::vector<TopResults::Entry> got = merged.take();
      ASSERT_EQ(got.size(), expected.size()) << limit;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].record.recordID.recordName, expected[i].record.recordID.recordName)
            << limit << " at " << i;
      }
      EXPECT_TRUE((intoFirst ? shares[1] : shares[0]).take().empty());
    }
  }
}

}  // namespace
}  // namespace orvane::store
