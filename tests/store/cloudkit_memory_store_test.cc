// Loading: the account check, the paged zone read, and which records count
// as memories. loadMemories() is the reference reading of the library, to
// which search_equivalence_test holds the operations (they read the pages
// in ways of their own): these tests pin down the reference itself.
#include "store/cloudkit_memory_store.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "store_fixture.h"

namespace orvane::store {
namespace {

std::string memoryJson(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","title":"t")" + extra + "}";
}

std::vector<std::string> idsOf(const std::vector<boost::json::object>& payloads) {
  std::vector<std::string> ids;
  for (const auto& p : payloads) ids.emplace_back(p.at("id").as_string());
  return ids;
}

TEST_F(StoreTest, CreatingTheStoreDoesNotContactTheDatabase) {
  cloud::MemoryRecordDatabase db;
  CloudKitMemoryStore store(db, text::TextLocale::root());
  EXPECT_EQ(db.calls().total(), 0);
}

TEST_F(StoreTest, MissingZoneIsAnEmptyLibrary) {
  auto memories = store_.loadMemories();
  ASSERT_TRUE(memories.ok()) << errorOf(memories);
  EXPECT_TRUE(memories->empty());
  EXPECT_EQ(db_.calls().accountStatus, 1);
  EXPECT_EQ(db_.calls().recordZoneChanges, 1);
}

TEST_F(StoreTest, AccountMustBeAvailable) {
  for (auto status :
       {cloud::AccountStatus::noAccount, cloud::AccountStatus::restricted,
        cloud::AccountStatus::couldNotDetermine, cloud::AccountStatus::temporarilyUnavailable}) {
    db_.setAccountStatus(status);
    auto memories = store_.loadMemories();
    EXPECT_EQ(errorOf(memories),
              "iCloud is unavailable. Sign in to the same Apple Account used by Orvane and "
              "enable Orvane iCloud sync.");
  }
  EXPECT_EQ(db_.calls().recordZoneChanges, 0);
}

TEST_F(StoreTest, AccountQueryErrorPassesUnchanged) {
  db_.setAccountStatusError(
      cloud::CloudError{cloud::ErrorCode::badDatabase, "Library is corrupt."});
  EXPECT_EQ(errorOf(store_.loadMemories()), "Library is corrupt.");
}

TEST_F(StoreTest, AsksForPayloadOnlyInPagesOf200) {
  putMemory(memoryJson(kId1));
  ASSERT_TRUE(store_.loadMemories().ok());
  const auto& request = db_.lastZoneChangesRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->zone.zoneName, "OrvaneMemories");
  EXPECT_EQ(request->zone.ownerName, cloud::kCurrentUserDefaultName);
  EXPECT_EQ(request->resultsLimit, 200);
  EXPECT_EQ(request->desiredKeys, std::vector<std::string>{"payload"});
}

TEST_F(StoreTest, WhichRecordsAreMemories) {
  putMemory(memoryJson(kId1));
  putRecord(kIdLower, memoryJson(kIdUpper));  // name lower, id upper
  putRecord(kIdUpper, memoryJson(kIdLower));  // and the reverse
  putRecord(kId2, memoryJson(kId3));          // id names another memory
  putRecord("categories", R"({"id":"categories","categories":[]})");
  putRecord("list-1", R"({"id":"list-1","name":"L"})");
  putRecord("33333333-3333-4333-8333-33333333333", memoryJson(kId3));  // name too short
  putRecord(kId3, std::nullopt);                                       // no payload
  putRecord("44444444-4444-4444-8444-444444444444", "[1]");
  putRecord("55555555-5555-4555-8555-555555555555", "not json");
  putRecord("66666666-6666-4666-8666-666666666666", R"({"id":6})");
  putRecord("77777777-7777-4777-8777-777777777777", "{}");
  putMemory(memoryJson("88888888-8888-4888-8888-888888888888", R"(,"isLocked":true)"));

  auto memories = store_.loadMemories();
  ASSERT_TRUE(memories.ok()) << errorOf(memories);
  EXPECT_EQ(idsOf(*memories), (std::vector<std::string>{kId1, kIdUpper, kIdLower,
                                                        "88888888-8888-4888-8888-888888888888"}));
}

TEST_F(StoreTest, CopiedPayloadLoadsOnce) {
  putMemory(memoryJson(kId1));
  putRecord(kId2, memoryJson(kId1));
  auto memories = store_.loadMemories();
  ASSERT_TRUE(memories.ok());
  EXPECT_EQ(idsOf(*memories), std::vector<std::string>{kId1});
}

TEST_F(StoreTest, ReadsEveryPageIncludingEmptyOnes) {
  for (const char* id : {kId1, kId2, kId3}) putMemory(memoryJson(id));
  db_.setPageSizeCap(1);
  db_.setEmptyPage(1, true);
  auto memories = store_.loadMemories();
  ASSERT_TRUE(memories.ok());
  EXPECT_EQ(idsOf(*memories), (std::vector<std::string>{kId1, kId2, kId3}));
  EXPECT_EQ(db_.calls().recordZoneChanges, 4);
}

TEST_F(StoreTest, FailedPageDropsEverything) {
  for (const char* id : {kId1, kId2, kId3}) putMemory(memoryJson(id));
  db_.setPageSizeCap(1);
  db_.setPageError(2, cloud::CloudError{cloud::ErrorCode::internalError, "Disk I/O failed."});
  EXPECT_EQ(errorOf(store_.loadMemories()), "Disk I/O failed.");
  EXPECT_EQ(errorOf(store_.fetchAllRecords()), "Disk I/O failed.");
  // A search reads each next page while it works through the current one.
  EXPECT_EQ(errorOf(store_.searchMemories("", std::nullopt, 20)), "Disk I/O failed.");
  EXPECT_EQ(errorOf(store_.getMemory(kId1)), "Disk I/O failed.");
}

TEST_F(StoreTest, ZoneVanishingMidwayIsAnEmptyLibrary) {
  for (const char* id : {kId1, kId2, kId3}) putMemory(memoryJson(id));
  db_.setPageSizeCap(1);
  db_.setPageError(1, cloud::CloudError{cloud::ErrorCode::zoneNotFound, "Zone not found."});
  auto memories = store_.loadMemories();
  ASSERT_TRUE(memories.ok());
  EXPECT_TRUE(memories->empty());
  auto records = store_.fetchAllRecords();
  ASSERT_TRUE(records.ok());
  EXPECT_TRUE(records->empty());
  auto found = store_.searchMemories("", std::nullopt, 20);
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->empty());
}

TEST_F(StoreTest, SearchReadingAheadSeesEveryPage) {
  std::vector<std::string> ids;
  for (int i = 0; i < 25; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    ids.emplace_back(id);
    putMemory(R"({"id":")" + ids.back() + R"(","title":"t","savedAt":)" + std::to_string(i) + "}");
  }
  db_.setPageSizeCap(2);
  for (int pass = 0; pass < 3; ++pass) {
    auto found = store_.searchMemories("t", std::nullopt, 100);
    ASSERT_TRUE(found.ok()) << errorOf(found);
    ASSERT_EQ(found->size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(found->at(i).as_object().at("id"), ids[ids.size() - 1 - i].c_str());
    }
  }
}

TEST_F(StoreTest, FailedRecordIsSkipped) {
  for (const char* id : {kId1, kId2, kId3}) putMemory(memoryJson(id));
  db_.setRecordError(kId2, cloud::CloudError{cloud::ErrorCode::internalError, "bad"});
  auto memories = store_.loadMemories();
  ASSERT_TRUE(memories.ok());
  EXPECT_EQ(idsOf(*memories), (std::vector<std::string>{kId1, kId3}));
}

TEST_F(StoreTest, PayloadsPassThroughUntouched) {
  const std::string payload =
      R"({"id":")" + std::string(kId1) +
      R"(","custom":{"deep":[1,2.5,"x"]},"big":18446744073709551615,"localImagePath":"/p"})";
  putRecord(kId1, payload);
  auto memories = store_.loadMemories();
  ASSERT_TRUE(memories.ok());
  ASSERT_EQ(memories->size(), 1u);
  EXPECT_EQ(memories->front(), boost::json::parse(payload).as_object());
}

TEST_F(StoreTest, TooDeepPayloadIsSkipped) {
  std::string deep = std::string(600, '[') + std::string(600, ']');
  putRecord(kId1, R"({"id":")" + std::string(kId1) + R"(","x":)" + deep + "}");
  putMemory(memoryJson(kId2));
  auto memories = store_.loadMemories();
  ASSERT_TRUE(memories.ok());
  EXPECT_EQ(idsOf(*memories), std::vector<std::string>{kId2});
}

}  // namespace
}  // namespace orvane::store
