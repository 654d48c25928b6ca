// What the in-memory database adds to the interface: seeding and zones. Its
// plain behaviour is covered by the contract tests.
#include "cloud/memory_record_database.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/records.h"

namespace orvane::cloud {
namespace {

using testing::kLibraryZone;

TEST(MemoryRecordDatabaseTest, RemovedZoneIsMissingUntilTheNextSave) {
  MemoryRecordDatabase db;
  db.putRecord(Record{RecordID{"a", kLibraryZone}, "Memory", "a", {}, {}});
  db.removeZone(kLibraryZone);
  EXPECT_EQ(db.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 200).error().code,
            ErrorCode::zoneNotFound);
  db.createZone(kLibraryZone);
  auto page = db.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 200);
  ASSERT_TRUE(page.ok());
  EXPECT_TRUE(page->modificationResults.empty());
  EXPECT_FALSE(page->moreComing);
}

TEST(MemoryRecordDatabaseTest, PutRecordReplacesWhateverIsStored) {
  MemoryRecordDatabase db;
  Record first = db.putRecord(Record{RecordID{"a", kLibraryZone}, "Memory", "v1", {}, {}});
  Record second = db.putRecord(Record{RecordID{"a", kLibraryZone}, "Memory", "v2", {}, "stale"});
  EXPECT_NE(first.changeTag, second.changeTag);
  EXPECT_EQ(db.storedRecord(RecordID{"a", kLibraryZone})->payload, "v2");
  EXPECT_FALSE(db.storedRecord(RecordID{"b", kLibraryZone}).has_value());
}

}  // namespace
}  // namespace orvane::cloud
