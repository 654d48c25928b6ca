// The switches and counters of the fault-injecting wrapper, over the
// in-memory database and the library file: left alone it is the database it
// wraps (the contract tests run through it too), switched it misbehaves one
// way at a time.
#include "cloud/fault_injecting_record_database.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cloud/memory_record_database.h"
#include "cloud/sqlite_record_database.h"
#include "tests/support/records.h"
#include "tests/support/temp_folder.h"

namespace orvane::cloud {
namespace {

using testing::kLibraryZone;
using testing::newRecord;

// The error the switches below are set to. Tests recognise it by its description, which pass()
// repeats after "error: ".
const CloudError kNetworkError{ErrorCode::internalError, "The network went away."};

struct MemoryTarget {
  std::unique_ptr<RecordDatabase> make() { return std::make_unique<MemoryRecordDatabase>(); }
};

// Keeps the temporary folder as a member, so the library file has a place to live for as long as
// the target does.
struct SqliteTarget {
  testing::TempFolder folder;
  std::unique_ptr<RecordDatabase> make() {
    return std::make_unique<SqliteRecordDatabase>(folder.file("library.sqlite3"));
  }
};

// Runs each test against a wrapper over a newly made database. put() and stored() go to the
// wrapped database directly, so they are neither counted nor disturbed by a switch; pass() reads
// through the wrapper and shows what a client would see.
template <class Target>
class FaultInjectingRecordDatabaseTest : public ::testing::Test {
 protected:
  // Writes straight into the wrapped database, whatever it holds.
  Record put(const std::string& name, const std::string& payload) {
    auto written = target_->modifyRecords({newRecord(name, payload)}, SavePolicy::allKeys);
    EXPECT_TRUE(written.ok() && written->saveResults.at(0).ok());
    // The record as the database returned it, so a test can change this copy and save it under
    // ifServerRecordUnchanged.
    return std::get<Record>(written->saveResults.at(0).outcome);
  }

  std::optional<std::string> stored(const std::string& name) {
    auto fetched = target_->fetchRecord(RecordID{name, kLibraryZone});
    // Any failed fetch gives nullopt, whatever its error.
    if (!fetched.ok()) return std::nullopt;
    return fetched->payload;
  }

  // Names delivered by one whole pass with the given limit, "!" + name for
  // a record delivered as a failure; or the error that ended the pass.
  std::vector<std::string> pass(int limit = 200) {
    std::vector<std::string> names;
    std::optional<std::string> token;
    while (true) {
      auto page = db_.recordZoneChanges(kLibraryZone, token, {{"payload"}}, limit);
      if (!page.ok()) return {"error: " + page.error().description};
      for (const auto& result : page->modificationResults) {
        names.push_back((result.ok() ? "" : "!") + result.recordID.recordName);
      }
      // The pass ends on moreComing, not on a page without records: an empty page may still have
      // others after it.
      if (!page->moreComing) return names;
      token = page->changeToken;
    }
  }

  // The order of these members matters: the database is made by maker_ and wrapped by db_, and
  // destruction runs backwards, so the wrapper goes first and the folder of a SqliteTarget last.
  Target maker_;
  std::unique_ptr<RecordDatabase> target_ = maker_.make();
  FaultInjectingRecordDatabase db_{*target_};
};

using Targets = ::testing::Types<MemoryTarget, SqliteTarget>;
// Each TYPED_TEST below runs once per target. The fixture is a dependent base there, which is why
// its members are reached through this->.
TYPED_TEST_SUITE(FaultInjectingRecordDatabaseTest, Targets);

TYPED_TEST(FaultInjectingRecordDatabaseTest, AccountStatusCanBeScripted) {
  auto& db = this->db_;
  EXPECT_EQ(*db.accountStatus(), AccountStatus::available);
  db.setAccountStatus(AccountStatus::noAccount);
  EXPECT_EQ(*db.accountStatus(), AccountStatus::noAccount);
  // A scripted error takes precedence over the scripted status but does not erase it: once the
  // error is cleared, noAccount shows again. Only clearing the status as well brings back the
  // answer of the wrapped database.
  db.setAccountStatusError(kNetworkError);
  EXPECT_EQ(db.accountStatus().error().description, kNetworkError.description);
  db.setAccountStatusError(std::nullopt);
  EXPECT_EQ(*db.accountStatus(), AccountStatus::noAccount);
  db.setAccountStatus(std::nullopt);
  EXPECT_EQ(*db.accountStatus(), AccountStatus::available);
  // One for each accountStatus() call above, the one that failed included.
  EXPECT_EQ(db.calls().accountStatus, 5);
}

TYPED_TEST(FaultInjectingRecordDatabaseTest, PageSwitchesApplyToEachPass) {
  auto& db = this->db_;
  for (const char* name : {"a", "b", "c", "d", "e"}) this->put(name, name);
  db.setPageSizeCap(2);
  EXPECT_EQ(this->pass(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // Five records under a cap of 2 come as pages of 2, 2 and 1, hence three calls.
  EXPECT_EQ(db.calls().recordZoneChanges, 3);
  EXPECT_EQ(this->pass(kNoResultsLimit), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(db.calls().recordZoneChanges, 6) << "the cap applies to a read without limit too";

  // Pages count from 0, so this fails the second one. The first delivers "a" and "b", which pass()
  // drops in favour of the error.
  db.setPageError(1, kNetworkError);
  EXPECT_EQ(this->pass(), (std::vector<std::string>{"error: The network went away."}));
  EXPECT_EQ(this->pass(), (std::vector<std::string>{"error: The network went away."}))
      << "a new pass counts its pages from 0 again";
  db.setPageError(1, std::nullopt);

  // Empty pages are put in between and lose no records, and reversal stays within a page: nothing,
  // then "b", "a", then nothing, then "d", "c", then "e".
  db.setEmptyPage(0, true);
  db.setEmptyPage(2, true);
  db.setReversedPages(true);
  EXPECT_EQ(this->pass(), (std::vector<std::string>{"b", "a", "d", "c", "e"}));
  db.setEmptyPage(0, false);
  db.setEmptyPage(2, false);
  db.setReversedPages(false);

  // Only the one record fails, in its usual place; the page itself succeeds and the pass goes on
  // to "d" and "e".
  db.setRecordError("c", kNetworkError);
  EXPECT_EQ(this->pass(), (std::vector<std::string>{"a", "b", "!c", "d", "e"}));
}

TYPED_TEST(FaultInjectingRecordDatabaseTest, CallErrorsChangeNothing) {
  auto& db = this->db_;
  Record stored = this->put("a", "v1");
  db.setFetchError(kNetworkError);
  db.setSaveError(kNetworkError);
  db.setModifyError(kNetworkError);

  EXPECT_EQ(db.fetchRecord(stored.recordID).error().description, kNetworkError.description);
  EXPECT_EQ(db.saveRecord(newRecord("b", "v1")).error().description, kNetworkError.description);
  // A current copy, which the database would accept under this policy; the refusal below therefore
  // comes from the switch.
  Record changed = stored;
  changed.payload = "v2";
  EXPECT_EQ(db.modifyRecords({changed}, SavePolicy::ifServerRecordUnchanged).error().description,
            kNetworkError.description);

  // Read from the wrapped database, to show that the failed calls never wrote to it.
  EXPECT_EQ(this->stored("a"), "v1");
  EXPECT_FALSE(this->stored("b").has_value());
  // Failed calls count as calls; the put() at the start went past the wrapper and does not.
  EXPECT_EQ(db.calls().total(), 3);
}

// The call succeeds and the write happens, but the reply has no entry for the record. A caller
// that finds no result therefore cannot conclude that nothing was saved.
TYPED_TEST(FaultInjectingRecordDatabaseTest, OmittedModifyResultStillSaves) {
  auto& db = this->db_;
  Record stored = this->put("a", "v1");
  db.setOmitModifyResults(true);
  stored.payload = "v2";
  auto modified = db.modifyRecords({stored}, SavePolicy::ifServerRecordUnchanged);
  ASSERT_TRUE(modified.ok());
  EXPECT_TRUE(modified->saveResults.empty());
  EXPECT_EQ(this->stored("a"), "v2");
}

// Imitates another writer who gets in between a client's fetch and its save. The hook runs inside
// the first modify, before that save reaches the database, so the copy fetched earlier is out of
// date by then.
TYPED_TEST(FaultInjectingRecordDatabaseTest, HookBeforeNextModifyRunsOnceAndMakesTheCopyStale) {
  auto& db = this->db_;
  Record fetched = this->put("a", "v1");
  int runs = 0;
  db.setBeforeNextModify([&](RecordDatabase& target) {
    ++runs;
    ASSERT_EQ(&target, this->target_.get());
    // Saves with allKeys, so this write goes through regardless of version, and on the target, so
    // it is not itself a modify of the wrapper.
    ASSERT_TRUE(target.modifyRecords({newRecord("a", "other writer")}, SavePolicy::allKeys).ok());
  });

  fetched.payload = "ours";
  auto first = db.modifyRecords({fetched}, SavePolicy::ifServerRecordUnchanged);
  // The call as a whole succeeds; the conflict is reported in the result of the record.
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(std::get<CloudError>(first->saveResults.at(0).outcome).code,
            ErrorCode::serverRecordChanged);
  EXPECT_EQ(this->stored("a"), "other writer");

  // Fetching again picks up the other writer's version, so the same edit is now accepted. The hook
  // has been used up and does not spoil this second save.
  Record fresh = *db.fetchRecord(fetched.recordID);
  fresh.payload = "ours";
  auto second = db.modifyRecords({fresh}, SavePolicy::ifServerRecordUnchanged);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->saveResults.at(0).ok());
  EXPECT_EQ(runs, 1);
}

TYPED_TEST(FaultInjectingRecordDatabaseTest, ReturnedPayloadReplacesOnlyWhatIsReturned) {
  auto& db = this->db_;
  db.setReturnedPayload("not json");
  auto saved = db.saveRecord(newRecord("a", R"({"id":"a"})"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->payload, "not json");
  // The replacement exists only in the reply; the database holds the payload that was sent.
  EXPECT_EQ(this->stored("a"), R"({"id":"a"})");

  // Fetched from the wrapped database because `saved` carries the replaced payload, and saving
  // that copy would store "not json" for real.
  Record copy = *this->target_->fetchRecord(saved->recordID);
  auto modified = db.modifyRecords({copy}, SavePolicy::ifServerRecordUnchanged);
  ASSERT_TRUE(modified.ok());
  EXPECT_EQ(std::get<Record>(modified->saveResults.at(0).outcome).payload, "not json");

  db.setReturnedPayload(std::nullopt);
  EXPECT_EQ(db.saveRecord(newRecord("b", "real"))->payload, "real");
}

TYPED_TEST(FaultInjectingRecordDatabaseTest, RemembersWhatItWasAsked) {
  auto& db = this->db_;
  this->put("a", "v1");
  EXPECT_EQ(db.calls().total(), 0) << "calls to the wrapped database are not counted";

  EXPECT_TRUE(db.recordZoneChanges(kLibraryZone, std::nullopt, {{"payload"}}, 200).ok());
  ASSERT_TRUE(db.lastZoneChangesRequest().has_value());
  EXPECT_EQ(db.lastZoneChangesRequest()->zone, kLibraryZone);
  EXPECT_FALSE(db.lastZoneChangesRequest()->since.has_value());
  EXPECT_EQ(db.lastZoneChangesRequest()->desiredKeys, (std::vector<std::string>{"payload"}));
  EXPECT_EQ(db.lastZoneChangesRequest()->resultsLimit, 200);
  // Both forms of the zone read share one counter and one remembered request: this call replaces
  // the limit of 200 with 7 and brings recordZoneChanges to 2.
  ZoneChangesPage page;
  EXPECT_TRUE(db.recordZoneChangesInto(kLibraryZone, std::nullopt, std::nullopt, 7, page).ok());
  EXPECT_EQ(db.lastZoneChangesRequest()->resultsLimit, 7);

  EXPECT_TRUE(db.fetchRecord(RecordID{"a", kLibraryZone}).ok());
  EXPECT_EQ(db.lastFetchRequest(), (RecordID{"a", kLibraryZone}));
  EXPECT_TRUE(db.saveRecord(newRecord("b", "v1")).ok());
  EXPECT_EQ(db.lastSaveRequest()->recordID.recordName, "b");
  EXPECT_TRUE(db.modifyRecords({newRecord("c", "v1")}, SavePolicy::allKeys).ok());
  EXPECT_EQ(db.lastModifyRequest()->policy, SavePolicy::allKeys);
  EXPECT_EQ(db.lastModifyRequest()->saving.size(), 1u);

  const auto& calls = db.calls();
  EXPECT_EQ(calls.recordZoneChanges, 2);
  EXPECT_EQ(calls.fetchRecord, 1);
  EXPECT_EQ(calls.saveRecord, 1);
  EXPECT_EQ(calls.modifyRecords, 1);
  db.resetCallCounts();
  EXPECT_EQ(db.calls().total(), 0);
}

}  // namespace
}  // namespace orvane::cloud
