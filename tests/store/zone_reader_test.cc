// One pass over the zone with the visit of each page shared between the
// caller and the worker: every record once, in its place, and a pass that
// ends the way a pass read in turn ends.
#include "store/zone_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cloud/fault_injecting_record_database.h"
#include "cloud/library_zone.h"
#include "cloud/memory_record_database.h"

namespace orvane::store {
namespace {

class ZoneReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 1000; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "r%04d", i);
      storage_.putRecord(cloud::Record{
          {name, cloud::libraryZoneID()}, cloud::kMemoryRecordType, std::string("{}"), {}, {}});
    }
    db_.setPageSizeCap(37);  // 28 pages
  }

  // The names of the pass in its order, read in turn.
  std::vector<std::string> namesInTurn() {
    std::vector<std::string> names;
    ZoneReader reader(db_, cloud::libraryZoneID());
    auto read = reader.readInTurn(
        [&](std::vector<cloud::RecordResult>& page) {
          for (auto& result : page) {
            names.push_back(std::get<cloud::Record>(result.outcome).recordID.recordName);
          }
        },
        [&] { names.clear(); });
    EXPECT_TRUE(read.ok());
    return names;
  }

  // What one side of a shared pass saw: (position, name) for each record.
  using Seen = std::vector<std::pair<std::uint64_t, std::string>>;

  static ShareVisitor recorder(Seen& seen, int extraWork = 0) {
    return [&seen, extraWork](const PageShare& share) {
      for (std::size_t i = share.begin; i < share.end; ++i) {
        const auto& record = std::get<cloud::Record>(share.records[i].outcome);
        seen.emplace_back(share.position + (i - share.begin), record.recordID.recordName);
        // A side whose visit costs more, so that the cut moves.
        volatile int sink = 0;
        for (int k = 0; k < extraWork; ++k) sink = sink + k;
      }
    };
  }

  cloud::MemoryRecordDatabase storage_;
  cloud::FaultInjectingRecordDatabase db_{storage_};
  BackgroundWorker worker_;
};

TEST_F(ZoneReaderTest, SharedVisitsSeeEveryRecordOnceInItsPlace) {
  const std::vector<std::string> expected = namesInTurn();
  ASSERT_EQ(expected.size(), 1000u);
  // Either side may be the slower one; the cut follows, the records do not.
  for (const auto& [callerWork, workerWork] : {std::pair{0, 0}, {2000, 0}, {0, 2000}}) {
    Seen caller;
    Seen helper;
    int restarts = 0;
    ZoneReader reader(db_, cloud::libraryZoneID());
    auto read = reader.readAheadShared(worker_, recorder(caller, callerWork),
                                       recorder(helper, workerWork), [&] { ++restarts; });
    ASSERT_TRUE(read.ok()) << read.error().description;
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(reader.pageReads(), 28);
    for (const Seen* side : {&caller, &helper}) {
      EXPECT_TRUE(std::is_sorted(side->begin(), side->end())) << "a side's shares out of order";
    }
    Seen all = caller;
    all.insert(all.end(), helper.begin(), helper.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), expected.size()) << callerWork << "/" << workerWork;
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].first, i);
      EXPECT_EQ(all[i].second, expected[i]);
    }
  }
}

TEST_F(ZoneReaderTest, SharedPassEndsAsAPassInTurnEnds) {
  const struct {
    const char* what;
    cloud::ErrorCode code;
    bool failed;
    int restarts;
  } cases[] = {
      {"a page that fails ends the pass with its error", cloud::ErrorCode::internalError, true, 0},
      {"a zone gone in the middle of the pass is an empty library", cloud::ErrorCode::zoneNotFound,
       false, 1},
  };
  for (const auto& c : cases) {
    db_.setPageError(5, cloud::CloudError{c.code, "The page is gone."});
    Seen caller;
    Seen helper;
    int restarts = 0;
    ZoneReader reader(db_, cloud::libraryZoneID());
    auto read =
        reader.readAheadShared(worker_, recorder(caller), recorder(helper), [&] { ++restarts; });
    EXPECT_EQ(!read.ok(), c.failed) << c.what;
    if (!read.ok()) {
      EXPECT_EQ(read.error().description, "The page is gone.") << c.what;
    }
    EXPECT_EQ(restarts, c.restarts) << c.what;
    // The pages before the failing one were visited, nothing after it.
    EXPECT_EQ(caller.size() + helper.size(), 5u * 37) << c.what;
  }
}

// Memory running out on either side ends the pass with the exception, on the
// caller's thread, once the worker has finished with the pages; the worker
// serves the next pass.
TEST_F(ZoneReaderTest, AnExceptionOnEitherSideLeavesThePassOnTheCallersThread) {
  for (bool onWorker : {false, true}) {
    ShareVisitor throwing = [](const PageShare& share) {
      if (share.position > 300) throw std::bad_alloc();
    };
    ShareVisitor quiet = [](const PageShare&) {};
    ZoneReader reader(db_, cloud::libraryZoneID());
    EXPECT_THROW((void)reader.readAheadShared(worker_, onWorker ? quiet : throwing,
                                              onWorker ? throwing : quiet, [] {}),
                 std::bad_alloc)
        << onWorker;
  }
  Seen caller;
  Seen helper;
  ZoneReader reader(db_, cloud::libraryZoneID());
  EXPECT_TRUE(reader.readAheadShared(worker_, recorder(caller), recorder(helper), [] {}).ok());
  EXPECT_EQ(caller.size() + helper.size(), 1000u);
}

}  // namespace
}  // namespace orvane::store
