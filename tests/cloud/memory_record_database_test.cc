// What the in-memory database adds to the interface: seeding and zones. Its
// plain behaviour is covered by the contract tests.
#include "cloud/memory_record_database.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::cloud {
namespace {

const RecordZoneID kZone{"OrvaneMemories", kCurrentUserDefaultName};

TEST(MemoryRecordDatabaseTest, RemovedZoneIsMissingUntilTheNextSave) {
  MemoryRecordDatabase db;
  db.putRecord(Record{RecordID{"a", kZone}, "Memory", "a", {}, {}});
  db.removeZone(kZone);
  EXPECT_EQ(db.recordZoneChanges(kZone, std::nullopt, std::nullopt, 200).error().code,
            ErrorCode::zoneNotFound);
  db.createZone(kZone);
  auto page = db.recordZoneChanges(kZone, std::nullopt, std::nullopt, 200);
  ASSERT_TRUE(page.ok());
  EXPECT_TRUE(page->modificationResults.empty());
  EXPECT_FALSE(page->moreComing);
}

TEST(MemoryRecordDatabaseTest, PutRecordReplacesWhateverIsStored) {
  MemoryRecordDatabase db;
  Record first = db.putRecord(Record{RecordID{"a", kZone}, "Memory", "v1", {}, {}});
  Record second = db.putRecord(Record{RecordID{"a", kZone}, "Memory", "v2", {}, "stale"});
  EXPECT_NE(first.changeTag, second.changeTag);
  EXPECT_EQ(db.storedRecord(RecordID{"a", kZone})->payload, "v2");
  EXPECT_FALSE(db.storedRecord(RecordID{"b", kZone}).has_value());
}

}  // namespace
}  // namespace orvane::cloud
