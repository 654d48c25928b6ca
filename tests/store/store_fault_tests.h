// The store's loading rules and its behaviour when the database fails, as
// one suite that runs over every database (cloudkit_memory_store_test.cc
// instantiates it in memory and over the library file, the hardening tests
// over PostgreSQL): the faults come from the fault-injecting wrapper, the
// library from the database under test.
//
// Loading: the account check, the paged zone read, and which records count
// as memories. loadMemories() is the reference reading of the library, to
// which search_equivalence_test holds the operations (they read the pages
// in ways of their own): these tests pin down the reference itself.
#ifndef ORVANE_TESTS_STORE_STORE_FAULT_TESTS_H_
#define ORVANE_TESTS_STORE_STORE_FAULT_TESTS_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "store/memory_update.h"
#include "tests/store/store_fixture.h"

namespace orvane::store {

// Runs the store against a database of the type Storage, with a fault-injecting wrapper between
// them. A test puts records into the database, arms faults on db_, calls store_ and then checks
// the error text, the ids that came back or the number of calls the wrapper counted. An armed
// fault stays in force over several calls, so a test that moves on to another fault first clears
// the last one. Inherited members need "this->" because the base class depends on Storage.
template <class Storage>
class StoreFaultTest : public StoreTestOn<Storage> {
 protected:
  // The text of extra goes in raw after the title, so it has to bring its own leading comma, as in
  // ,"isLocked":true.
  static std::string memoryJson(const std::string& id, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","title":"t")" + extra + "}";
  }

  // Keeps the order of the payloads, so comparing the result also checks the order of loading. It
  // throws on a payload without a text "id".
  static std::vector<std::string> idsOf(const std::vector<boost::json::object>& payloads) {
    std::vector<std::string> ids;
    for (const auto& p : payloads) ids.emplace_back(p.at("id").as_string());
    return ids;
  }

  // The changes must be the text of a JSON object; anything else throws here, before the store is
  // called.
  StoreResult<boost::json::object> update(const std::string& id, const std::string& changes) {
    return this->store_.updateMemory(id, boost::json::parse(changes).as_object());
  }
};

TYPED_TEST_SUITE_P(StoreFaultTest);

// --- Loading

TYPED_TEST_P(StoreFaultTest, CreatingTheStoreDoesNotContactTheDatabase) {
  // A wrapper of its own, so that the count covers nothing but the store built on the next line.
  cloud::FaultInjectingRecordDatabase db(this->storage_.database);
  CloudKitMemoryStore store(db, text::TextLocale::root());
  EXPECT_EQ(db.calls().total(), 0);
}

// Nothing has been put, so the zone does not exist yet. The store learns this from its first page
// request and reports success with no memories; the counts show that it neither retries nor asks
// for the account twice.
TYPED_TEST_P(StoreFaultTest, MissingZoneIsAnEmptyLibrary) {
  auto memories = this->store_.loadMemories();
  ASSERT_TRUE(memories.ok()) << this->errorOf(memories);
  EXPECT_TRUE(memories->empty());
  EXPECT_EQ(this->db_.calls().accountStatus, 1);
  EXPECT_EQ(this->db_.calls().recordZoneChanges, 1);
}

TYPED_TEST_P(StoreFaultTest, AccountMustBeAvailable) {
  for (auto status :
       {cloud::AccountStatus::noAccount, cloud::AccountStatus::restricted,
        cloud::AccountStatus::couldNotDetermine, cloud::AccountStatus::temporarilyUnavailable}) {
    this->db_.setAccountStatus(status);
    auto memories = this->store_.loadMemories();
    EXPECT_EQ(this->errorOf(memories),
              "iCloud is unavailable. Sign in to the same Apple Account used by Orvane and "
              "enable Orvane iCloud sync.");
  }
  // The count runs over all four statuses, so not one of them let a page read begin.
  EXPECT_EQ(this->db_.calls().recordZoneChanges, 0);
}

// A failed account query keeps the database's own message, whereas an account that is merely
// unavailable gets the fixed iCloud text.
TYPED_TEST_P(StoreFaultTest, AccountQueryErrorPassesUnchanged) {
  this->db_.setAccountStatusError(
      cloud::CloudError{cloud::ErrorCode::badDatabase, "Library is corrupt."});
  EXPECT_EQ(this->errorOf(this->store_.loadMemories()), "Library is corrupt.");
}

TYPED_TEST_P(StoreFaultTest, AsksForPayloadOnlyInPagesOf200) {
  this->putMemory(this->memoryJson(kId1));
  ASSERT_TRUE(this->store_.loadMemories().ok());
  const auto& request = this->db_.lastZoneChangesRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->zone.zoneName, "OrvaneMemories");
  EXPECT_EQ(request->zone.ownerName, cloud::kCurrentUserDefaultName);
  EXPECT_EQ(request->resultsLimit, 200);
  // The whole list is compared, so asking for one more field fails here too.
  EXPECT_EQ(request->desiredKeys, std::vector<std::string>{"payload"});
}

TYPED_TEST_P(StoreFaultTest, WhichRecordsAreMemories) {
  this->putMemory(this->memoryJson(kId1));
  // Names and ids are compared without regard to case. These two records differ from each other
  // only in case, and both are kept.
  this->putRecord(kIdLower, this->memoryJson(kIdUpper));  // name lower, id upper
  this->putRecord(kIdUpper, this->memoryJson(kIdLower));  // and the reverse
  this->putRecord(kId2, this->memoryJson(kId3));          // id names another memory
  this->putRecord("categories", R"({"id":"categories","categories":[]})");
  this->putRecord("list-1", R"({"id":"list-1","name":"L"})");
  this->putRecord("33333333-3333-4333-8333-33333333333", this->memoryJson(kId3));  // too short
  this->putRecord(kId3, std::nullopt);                                             // no payload
  this->putRecord("44444444-4444-4444-8444-444444444444", "[1]");
  this->putRecord("55555555-5555-4555-8555-555555555555", "not json");
  this->putRecord("66666666-6666-4666-8666-666666666666", R"({"id":6})");
  this->putRecord("77777777-7777-4777-8777-777777777777", "{}");
  // Loading keeps locked memories; leaving them out is up to the operations built on it.
  this->putMemory(this->memoryJson("88888888-8888-4888-8888-888888888888", R"(,"isLocked":true)"));

  auto memories = this->store_.loadMemories();
  ASSERT_TRUE(memories.ok()) << this->errorOf(memories);
  // The ids come back as the payloads spell them, not as the records are named: the record named
  // kIdLower gives kIdUpper, which is why that one comes first.
  EXPECT_EQ(
      this->idsOf(*memories),
      (std::vector<std::string>{kId1, kIdUpper, kIdLower, "88888888-8888-4888-8888-888888888888"}));
}

// The copy sits under kId2 while its id still says kId1. The rule that name and id must agree
// drops it, so the same memory cannot appear twice.
TYPED_TEST_P(StoreFaultTest, CopiedPayloadLoadsOnce) {
  this->putMemory(this->memoryJson(kId1));
  this->putRecord(kId2, this->memoryJson(kId1));
  auto memories = this->store_.loadMemories();
  ASSERT_TRUE(memories.ok());
  EXPECT_EQ(this->idsOf(*memories), std::vector<std::string>{kId1});
}

TYPED_TEST_P(StoreFaultTest, ReadsEveryPageIncludingEmptyOnes) {
  for (const char* id : {kId1, kId2, kId3}) this->putMemory(this->memoryJson(id));
  this->db_.setPageSizeCap(1);
  this->db_.setEmptyPage(1, true);
  auto memories = this->store_.loadMemories();
  ASSERT_TRUE(memories.ok());
  EXPECT_EQ(this->idsOf(*memories), (std::vector<std::string>{kId1, kId2, kId3}));
  // Three records at one a page make three reads, and the empty page adds the fourth. A loader
  // that took an empty page for the end would return too few ids.
  EXPECT_EQ(this->db_.calls().recordZoneChanges, 4);
}

TYPED_TEST_P(StoreFaultTest, FailedPageDropsEverything) {
  for (const char* id : {kId1, kId2, kId3}) this->putMemory(this->memoryJson(id));
  this->db_.setPageSizeCap(1);
  this->db_.setPageError(2, cloud::CloudError{cloud::ErrorCode::internalError, "Disk I/O failed."});
  EXPECT_EQ(this->errorOf(this->store_.loadMemories()), "Disk I/O failed.");
  EXPECT_EQ(this->errorOf(this->store_.fetchAllRecords()), "Disk I/O failed.");
  // A search reads each next page while it works through the current one.
  EXPECT_EQ(this->errorOf(this->store_.searchMemories("", std::nullopt, 20)), "Disk I/O failed.");
  // kId1 comes first in page order, yet the lookup still fails: a memory from an earlier page is
  // not returned when a later page cannot be read.
  EXPECT_EQ(this->errorOf(this->store_.getMemory(kId1)), "Disk I/O failed.");
  EXPECT_EQ(this->errorOf(this->store_.listCategories()), "Disk I/O failed.");
}

// zoneNotFound while paging gives success with nothing in it, where other page errors give a
// failure. Records from pages already read must not come out as a partial library.
TYPED_TEST_P(StoreFaultTest, ZoneVanishingMidwayIsAnEmptyLibrary) {
  for (const char* id : {kId1, kId2, kId3}) this->putMemory(this->memoryJson(id));
  this->db_.setPageSizeCap(1);
  this->db_.setPageError(1, cloud::CloudError{cloud::ErrorCode::zoneNotFound, "Zone not found."});
  auto memories = this->store_.loadMemories();
  ASSERT_TRUE(memories.ok());
  EXPECT_TRUE(memories->empty());
  auto records = this->store_.fetchAllRecords();
  ASSERT_TRUE(records.ok());
  EXPECT_TRUE(records->empty());
  auto found = this->store_.searchMemories("", std::nullopt, 20);
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->empty());
}

TYPED_TEST_P(StoreFaultTest, SearchReadingAheadSeesEveryPage) {
  std::vector<std::string> ids;
  for (int i = 0; i < 25; ++i) {
    // A UUID takes 36 characters (8-4-4-4-12 and four hyphens), plus one for the terminating null.
    // The last group is the padded counter: 7 gives 000000000007.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    ids.emplace_back(id);
    // Equal titles give equal scores, so savedAt alone decides the rank, and no two records tie.
    this->putMemory(R"({"id":")" + ids.back() + R"(","title":"t","savedAt":)" + std::to_string(i) +
                    "}");
  }
  this->db_.setPageSizeCap(2);
  // Repeated on the same store, so that anything left over from one search would show up in the
  // next.
  for (int pass = 0; pass < 3; ++pass) {
    auto found = this->store_.searchMemories("t", std::nullopt, 100);
    ASSERT_TRUE(found.ok()) << this->errorOf(found);
    ASSERT_EQ(found->size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // The newest comes first: result 0 is ids[24], saved at 24, and result 24 is ids[0].
      EXPECT_EQ(found->at(i).as_object().at("id"), ids[ids.size() - 1 - i].c_str());
    }
    // 25 records at two a page make twelve full pages and one with a single record. The figure
    // belongs to the last search alone, since it stays 13 on each pass instead of growing to 26
    // and 39.
    EXPECT_EQ(this->store_.lastSearchStatsForTesting().pageReads, 13);
  }
}

// An error on one record costs only that record, unlike an error on a page, which fails the whole
// read.
TYPED_TEST_P(StoreFaultTest, FailedRecordIsSkipped) {
  for (const char* id : {kId1, kId2, kId3}) this->putMemory(this->memoryJson(id));
  this->db_.setRecordError(kId2, cloud::CloudError{cloud::ErrorCode::internalError, "bad"});
  auto memories = this->store_.loadMemories();
  ASSERT_TRUE(memories.ok());
  EXPECT_EQ(this->idsOf(*memories), (std::vector<std::string>{kId1, kId3}));
  auto found = this->store_.searchMemories("", std::nullopt, 20);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->size(), 2u);
}

TYPED_TEST_P(StoreFaultTest, PayloadsPassThroughUntouched) {
  // The value of "big" is the largest unsigned 64-bit integer, which neither a signed integer nor
  // a double can hold exactly, so a detour through either would show in the comparison below.
  const std::string payload =
      R"({"id":")" + std::string(kId1) +
      R"(","custom":{"deep":[1,2.5,"x"]},"big":18446744073709551615,"localImagePath":"/p"})";
  this->putRecord(kId1, payload);
  auto memories = this->store_.loadMemories();
  ASSERT_TRUE(memories.ok());
  ASSERT_EQ(memories->size(), 1u);
  EXPECT_EQ(memories->front(), boost::json::parse(payload).as_object());
}

TYPED_TEST_P(StoreFaultTest, TooDeepPayloadIsSkipped) {
  // The brackets balance, so depth alone keeps this payload out. The test does not fix the limit
  // itself, only that 600 arrays inside the object exceed it and that the other memory still
  // loads.
  std::string deep = std::string(600, '[') + std::string(600, ']');
  this->putRecord(kId1, R"({"id":")" + std::string(kId1) + R"(","x":)" + deep + "}");
  this->putMemory(this->memoryJson(kId2));
  auto memories = this->store_.loadMemories();
  ASSERT_TRUE(memories.ok());
  EXPECT_EQ(this->idsOf(*memories), std::vector<std::string>{kId2});
}

// --- Writing

TYPED_TEST_P(StoreFaultTest, CreateValidatesBeforeTheAccount) {
  // Both the account and the empty title are wrong in the first call. The title's message wins,
  // and the zero count shows that the account was not even asked about.
  this->db_.setAccountStatus(cloud::AccountStatus::noAccount);
  EXPECT_EQ(this->errorOf(this->store_.createMemory("", "x", "Other")),
            "A title and note text are required.");
  EXPECT_EQ(this->db_.calls().total(), 0);
  EXPECT_EQ(this->errorOf(this->store_.createMemory("t", "x", "Other")),
            StoreError::iCloudUnavailable().message());
  // Valid input gets as far as the account check and stops there, with nothing written.
  EXPECT_EQ(this->db_.calls().saveRecord, 0);
}

TYPED_TEST_P(StoreFaultTest, CreateSaveErrorsAndUnreadableResults) {
  this->db_.setSaveError(cloud::CloudError{cloud::ErrorCode::quotaExceeded, "The disk is full."});
  EXPECT_EQ(this->errorOf(this->store_.createMemory("t", "x", "Other")), "The disk is full.");
  // Without this the next create would fail with the disk message again and not reach the returned
  // record.
  this->db_.setSaveError(std::nullopt);
  // Now the save itself reports no error, but the record it hands back cannot be read, and that
  // too has to come out as a failure.
  this->db_.setReturnedPayload("not json");
  EXPECT_EQ(this->errorOf(this->store_.createMemory("t", "x", "Other")),
            "CloudKit returned a memory record the connector could not read.");
}

TYPED_TEST_P(StoreFaultTest, UpdateWithNoLibraryAtAllIsNotFound) {
  EXPECT_EQ(this->errorOf(this->update(kId1, R"({"title":"x"})")),
            StoreError::notFound().message());
}

// Of the errors of the read, only "no such record" and "no library at all"
// mean a missing memory; every other one is the database's own.
TYPED_TEST_P(StoreFaultTest, UpdateFetchErrors) {
  // The memory does exist, so a "not found" below can come only from the error code.
  this->putMemory(this->memoryJson(kId1));
  const std::string kNotFound = StoreError::notFound().message();
  const struct {
    cloud::ErrorCode code;
    std::string expected;
  } cases[] = {
      {cloud::ErrorCode::unknownItem, kNotFound},
      {cloud::ErrorCode::zoneNotFound, kNotFound},
      {cloud::ErrorCode::internalError, "The read failed."},
      {cloud::ErrorCode::zoneBusy, "The read failed."},
      {cloud::ErrorCode::badDatabase, "The read failed."},
      {cloud::ErrorCode::permissionFailure, "The read failed."},
  };
  for (const auto& c : cases) {
    // The same message goes with each code, so the cases show where the store replaces it and
    // where it passes it on.
    this->db_.setFetchError(cloud::CloudError{c.code, "The read failed."});
    EXPECT_EQ(this->errorOf(this->update(kId1, R"({"title":"x"})")), c.expected)
        << static_cast<int>(c.code);
  }
  this->db_.setFetchError(std::nullopt);
  // None of the six failed updates may have changed the stored title.
  EXPECT_EQ(this->storedPayload(kId1).at("title"), "t");
}

TYPED_TEST_P(StoreFaultTest, UpdateValidatesBeforeTheDatabase) {
  this->putMemory(this->memoryJson(kId1));
  this->db_.setAccountStatus(cloud::AccountStatus::noAccount);
  // A change without any supported field and an id that is not a UUID are both refused with the
  // account down and no call made. Only the third update, valid in both respects, reaches the
  // account check, and it stops before the fetch.
  EXPECT_EQ(this->errorOf(this->update(kId1, R"({"memory_id":"x"})")), kNoSupportedFieldMessage);
  EXPECT_EQ(this->errorOf(this->update("nope", R"({"title":"x"})")),
            StoreError::notFound().message());
  EXPECT_EQ(this->db_.calls().total(), 0);
  EXPECT_EQ(this->errorOf(this->update(kId1, R"({"title":"x"})")),
            StoreError::iCloudUnavailable().message());
  EXPECT_EQ(this->db_.calls().fetchRecord, 0);
}

TYPED_TEST_P(StoreFaultTest, UpdateChangeBetweenFetchAndSaveIsAConflict) {
  this->putMemory(this->memoryJson(kId1));
  const std::string otherWriter =
      R"({"id":")" + std::string(kId1) + R"(","title":"Theirs","updatedAt":2})";
  // The hook runs once the update has fetched the record but before its own write, so the store is
  // holding a version that is already out of date.
  this->db_.setBeforeNextModify(
      [&](cloud::RecordDatabase&) { this->putRecord(kId1, otherWriter); });
  auto updated = this->update(kId1, R"({"title":"Mine"})");
  EXPECT_EQ(this->errorOf(updated),
            "This memory changed at the same time. Read it again and retry the requested edit.");
  // Compares the whole payload text: the other writer's version stays as it was, with nothing of
  // "Mine" merged in.
  EXPECT_EQ(this->storedRecord(kId1)->payload, otherWriter);
}

TYPED_TEST_P(StoreFaultTest, UpdateModifyOutcomes) {
  this->putMemory(this->memoryJson(kId1));
  // Only serverRecordChanged turns into the conflict message; the busy zone below keeps its own
  // text.
  this->db_.setModifyError(cloud::CloudError{cloud::ErrorCode::serverRecordChanged, "changed"});
  EXPECT_EQ(this->errorOf(this->update(kId1, R"({"title":"x"})")),
            StoreError::conflict().message());
  this->db_.setModifyError(cloud::CloudError{cloud::ErrorCode::zoneBusy, "The library is busy."});
  EXPECT_EQ(this->errorOf(this->update(kId1, R"({"title":"x"})")), "The library is busy.");
  this->db_.setModifyError(std::nullopt);
  this->db_.setFetchError(cloud::CloudError{cloud::ErrorCode::internalError, "I/O error."});
  EXPECT_EQ(this->errorOf(this->update(kId1, R"({"title":"x"})")), "I/O error.");
  // The fetch comes before the write, so while this error is armed the faults of the write below
  // could not be reached.
  this->db_.setFetchError(std::nullopt);
  // A write that reports no error but returns no result for the record does not count as success.
  this->db_.setOmitModifyResults(true);
  EXPECT_EQ(this->errorOf(this->update(kId1, R"({"title":"x"})")),
            StoreError::invalidRecord().message());
  this->db_.setOmitModifyResults(false);
  this->db_.setReturnedPayload("{");
  EXPECT_EQ(this->errorOf(this->update(kId1, R"({"title":"x"})")),
            StoreError::invalidRecord().message());
}

// A new test has to be named here as well. GoogleTest aborts the program over a test that is
// defined but not listed, and a listed name without a test does not compile.
REGISTER_TYPED_TEST_SUITE_P(
    StoreFaultTest, CreatingTheStoreDoesNotContactTheDatabase, MissingZoneIsAnEmptyLibrary,
    AccountMustBeAvailable, AccountQueryErrorPassesUnchanged, AsksForPayloadOnlyInPagesOf200,
    WhichRecordsAreMemories, CopiedPayloadLoadsOnce, ReadsEveryPageIncludingEmptyOnes,
    FailedPageDropsEverything, ZoneVanishingMidwayIsAnEmptyLibrary, SearchReadingAheadSeesEveryPage,
    FailedRecordIsSkipped, PayloadsPassThroughUntouched, TooDeepPayloadIsSkipped,
    CreateValidatesBeforeTheAccount, CreateSaveErrorsAndUnreadableResults,
    UpdateWithNoLibraryAtAllIsNotFound, UpdateFetchErrors, UpdateValidatesBeforeTheDatabase,
    UpdateChangeBetweenFetchAndSaveIsAConflict, UpdateModifyOutcomes);

}  // namespace orvane::store

#endif  // ORVANE_TESTS_STORE_STORE_FAULT_TESTS_H_
