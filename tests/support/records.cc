/*
 * Builds records for the library zone and reads the zone back through its change feed. readAll()
 * follows the feed page by page and hands an error to its caller, while namesIn() and payloadsIn()
 * report one as a failure of the running test and return an empty container.
 */
#include "tests/support/records.h"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

namespace orvane::testing {

cloud::Record newRecord(const std::string& name, const std::string& payload) {
  cloud::Record record;
  record.recordID = cloud::RecordID{name, kLibraryZone};
  record.recordType = cloud::kMemoryRecordType;
  record.payload = payload;
  return record;
}

cloud::Record newRecord(const std::string& name, const std::string& payload, double updatedAt) {
  cloud::Record record = newRecord(name, payload);
  record.updatedAt = updatedAt;
  return record;
}

std::vector<std::string> namesIn(cloud::RecordDatabase& db) {
  std::vector<std::string> names;
  // The loop below does not look at moreComing, so it relies on this one page holding the whole
  // zone.
  auto page =
      db.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, cloud::kNoResultsLimit);
  if (!page.ok()) {
    ADD_FAILURE() << page.error().description;
    return names;
  }
  for (const auto& result : page->modificationResults) names.push_back(result.recordID.recordName);
  return names;
}

cloud::CloudResult<std::map<std::string, std::string>> readAll(cloud::RecordDatabase& db,
                                                               int pageSize) {
  std::map<std::string, std::string> records;
  std::optional<std::string> token;
  for (;;) {
    auto page = db.recordZoneChanges(kLibraryZone, token, std::nullopt, pageSize);
    if (!page.ok()) return fail(page.error());
    for (const auto& result : page->modificationResults) {
      // Throws std::bad_variant_access when the outcome is not a record, so such a result cannot
      // pass unnoticed.
      const auto& record = std::get<cloud::Record>(result.outcome);
      records[record.recordID.recordName] = record.payload.value_or("");
    }
    if (!page->moreComing) return records;
    // Without this step the next turn would ask for the same page again.
    token = page->changeToken;
  }
}

std::map<std::string, std::string> payloadsIn(cloud::RecordDatabase& db) {
  auto records = readAll(db, 50);
  if (records.ok()) return *std::move(records);
  // EXPECT_EQ lets the test go on, so the caller gets an empty map either way.
  EXPECT_EQ(records.error().code, cloud::ErrorCode::zoneNotFound) << records.error().description;
  return {};
}

}  // namespace orvane::testing
