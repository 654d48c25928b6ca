// The switches and counters of the in-memory database; its plain behaviour
// is covered by the contract tests.
#include "cloud/memory_record_database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::cloud {
namespace {

const RecordZoneID kZone{"OrvaneMemories", kCurrentUserDefaultName};
const CloudError kNetworkError{ErrorCode::internalError, "The network went away."};

Record newRecord(const std::string& name, const std::string& payload) {
  Record record;
  record.recordID = RecordID{name, kZone};
  record.recordType = "Memory";
  record.payload = payload;
  return record;
}

class MemoryRecordDatabaseTest : public ::testing::Test {
 protected:
  void seed(std::initializer_list<const char*> names) {
    for (const char* name : names) db_.putRecord(newRecord(name, name));
  }

  // Names delivered by one whole pass with the given limit, "!" + name for
  // a record delivered as a failure; or the error that ended the pass.
  std::vector<std::string> pass(int limit = 200) {
    std::vector<std::string> names;
    std::optional<std::string> token;
    while (true) {
      auto page = db_.recordZoneChanges(kZone, token, {{"payload"}}, limit);
      if (!page.ok()) return {"error: " + page.error().description};
      for (const auto& result : page->modificationResults) {
        names.push_back((result.ok() ? "" : "!") + result.recordID.recordName);
      }
      if (!page->moreComing) return names;
      token = page->changeToken;
    }
  }

  MemoryRecordDatabase db_;
};

TEST_F(MemoryRecordDatabaseTest, AccountStatusCanBeScripted) {
  db_.setAccountStatus(AccountStatus::noAccount);
  EXPECT_EQ(*db_.accountStatus(), AccountStatus::noAccount);
  db_.setAccountStatusError(kNetworkError);
  EXPECT_EQ(db_.accountStatus().error().description, kNetworkError.description);
  db_.setAccountStatusError(std::nullopt);
  EXPECT_EQ(*db_.accountStatus(), AccountStatus::noAccount);
  EXPECT_EQ(db_.calls().accountStatus, 3);
}

TEST_F(MemoryRecordDatabaseTest, PageSwitchesApplyToEachPass) {
  seed({"a", "b", "c", "d", "e"});
  db_.setPageSizeCap(2);
  EXPECT_EQ(pass(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(db_.calls().recordZoneChanges, 3);

  db_.setPageError(1, kNetworkError);
  EXPECT_EQ(pass(), (std::vector<std::string>{"error: The network went away."}));
  EXPECT_EQ(pass(), (std::vector<std::string>{"error: The network went away."}))
      << "a new pass counts its pages from 0 again";
  db_.setPageError(1, std::nullopt);

  db_.setEmptyPage(0, true);
  db_.setReversedPages(true);
  EXPECT_EQ(pass(), (std::vector<std::string>{"b", "a", "d", "c", "e"}));
  db_.setEmptyPage(0, false);
  db_.setReversedPages(false);

  db_.setRecordError("c", kNetworkError);
  EXPECT_EQ(pass(), (std::vector<std::string>{"a", "b", "!c", "d", "e"}));
}

TEST_F(MemoryRecordDatabaseTest, RemovedZoneIsMissingUntilTheNextSave) {
  seed({"a"});
  db_.removeZone(kZone);
  EXPECT_EQ(db_.recordZoneChanges(kZone, std::nullopt, std::nullopt, 200).error().code,
            ErrorCode::zoneNotFound);
  db_.createZone(kZone);
  auto page = db_.recordZoneChanges(kZone, std::nullopt, std::nullopt, 200);
  ASSERT_TRUE(page.ok());
  EXPECT_TRUE(page->modificationResults.empty());
  EXPECT_FALSE(page->moreComing);
}

TEST_F(MemoryRecordDatabaseTest, CallErrorsChangeNothing) {
  Record stored = db_.putRecord(newRecord("a", "v1"));
  db_.setFetchError(kNetworkError);
  db_.setSaveError(kNetworkError);
  db_.setModifyError(kNetworkError);

  EXPECT_EQ(db_.fetchRecord(stored.recordID).error().description, kNetworkError.description);
  EXPECT_EQ(db_.saveRecord(newRecord("b", "v1")).error().description, kNetworkError.description);
  Record changed = stored;
  changed.payload = "v2";
  EXPECT_EQ(db_.modifyRecords({changed}, SavePolicy::ifServerRecordUnchanged).error().description,
            kNetworkError.description);

  EXPECT_EQ(db_.storedRecord(stored.recordID)->payload, "v1");
  EXPECT_FALSE(db_.storedRecord(RecordID{"b", kZone}).has_value());
  EXPECT_EQ(db_.calls().total(), 3);
}

TEST_F(MemoryRecordDatabaseTest, OmittedModifyResultStillSaves) {
  Record stored = db_.putRecord(newRecord("a", "v1"));
  db_.setOmitModifyResults(true);
  stored.payload = "v2";
  auto modified = db_.modifyRecords({stored}, SavePolicy::ifServerRecordUnchanged);
  ASSERT_TRUE(modified.ok());
  EXPECT_TRUE(modified->saveResults.empty());
  EXPECT_EQ(db_.storedRecord(stored.recordID)->payload, "v2");
}

TEST_F(MemoryRecordDatabaseTest, HookBeforeNextModifyRunsOnceAndMakesTheCopyStale) {
  Record fetched = db_.putRecord(newRecord("a", "v1"));
  int runs = 0;
  db_.setBeforeNextModify([&](MemoryRecordDatabase& db) {
    ++runs;
    db.putRecord(newRecord("a", "other writer"));
  });

  fetched.payload = "ours";
  auto first = db_.modifyRecords({fetched}, SavePolicy::ifServerRecordUnchanged);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(std::get<CloudError>(first->saveResults.at(0).outcome).code,
            ErrorCode::serverRecordChanged);
  EXPECT_EQ(db_.storedRecord(fetched.recordID)->payload, "other writer");

  Record fresh = *db_.storedRecord(fetched.recordID);
  fresh.payload = "ours";
  auto second = db_.modifyRecords({fresh}, SavePolicy::ifServerRecordUnchanged);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second->saveResults.at(0).ok());
  EXPECT_EQ(runs, 1);
}

TEST_F(MemoryRecordDatabaseTest, ReturnedPayloadReplacesOnlyWhatIsReturned) {
  db_.setReturnedPayload("not json");
  auto saved = db_.saveRecord(newRecord("a", R"({"id":"a"})"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->payload, "not json");
  EXPECT_EQ(db_.storedRecord(saved->recordID)->payload, R"({"id":"a"})");

  Record copy = *db_.storedRecord(saved->recordID);
  auto modified = db_.modifyRecords({copy}, SavePolicy::ifServerRecordUnchanged);
  ASSERT_TRUE(modified.ok());
  EXPECT_EQ(std::get<Record>(modified->saveResults.at(0).outcome).payload, "not json");

  db_.setReturnedPayload(std::nullopt);
  EXPECT_EQ(db_.saveRecord(newRecord("b", "real"))->payload, "real");
}

TEST_F(MemoryRecordDatabaseTest, RemembersWhatItWasAsked) {
  EXPECT_EQ(db_.calls().total(), 0);
  db_.putRecord(newRecord("a", "v1"));
  db_.storedRecord(RecordID{"a", kZone});
  EXPECT_EQ(db_.calls().total(), 0) << "seeding and inspecting are not calls";

  EXPECT_TRUE(db_.recordZoneChanges(kZone, std::nullopt, {{"payload"}}, 200).ok());
  ASSERT_TRUE(db_.lastZoneChangesRequest().has_value());
  EXPECT_EQ(db_.lastZoneChangesRequest()->zone, kZone);
  EXPECT_FALSE(db_.lastZoneChangesRequest()->since.has_value());
  EXPECT_EQ(db_.lastZoneChangesRequest()->desiredKeys, (std::vector<std::string>{"payload"}));
  EXPECT_EQ(db_.lastZoneChangesRequest()->resultsLimit, 200);

  EXPECT_TRUE(db_.fetchRecord(RecordID{"a", kZone}).ok());
  EXPECT_EQ(db_.lastFetchRequest(), (RecordID{"a", kZone}));
  EXPECT_TRUE(db_.saveRecord(newRecord("b", "v1")).ok());
  EXPECT_EQ(db_.lastSaveRequest()->recordID.recordName, "b");
  EXPECT_TRUE(db_.modifyRecords({newRecord("c", "v1")}, SavePolicy::allKeys).ok());
  EXPECT_EQ(db_.lastModifyRequest()->policy, SavePolicy::allKeys);
  EXPECT_EQ(db_.lastModifyRequest()->saving.size(), 1u);

  const auto& calls = db_.calls();
  EXPECT_EQ(calls.recordZoneChanges, 1);
  EXPECT_EQ(calls.fetchRecord, 1);
  EXPECT_EQ(calls.saveRecord, 1);
  EXPECT_EQ(calls.modifyRecords, 1);
  db_.resetCallCounts();
  EXPECT_EQ(db_.calls().total(), 0);
}

}  // namespace
}  // namespace orvane::cloud
