// A record database held in memory, for tests and fuzzers.
//
// It behaves like the library file: the same change feed, change tags,
// tokens, save rules and error codes (the contract tests hold it to them),
// and its account is always available. Seeding and inspecting (putRecord,
// storedRecord, createZone, removeZone) go around the interface. To make it
// misbehave, or to count what it is asked, wrap it in a
// FaultInjectingRecordDatabase.
#ifndef ORVANE_CLOUD_MEMORY_RECORD_DATABASE_H_
#define ORVANE_CLOUD_MEMORY_RECORD_DATABASE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cloud/cloud_error.h"
#include "cloud/record_database.h"

namespace orvane::cloud {

class MemoryRecordDatabase final : public RecordDatabase {
 public:
  // An empty database (no zones).
  MemoryRecordDatabase() = default;

  CloudResult<AccountStatus> accountStatus() override;
  CloudResult<Done> recordZoneChangesInto(
      const RecordZoneID& zone, const std::optional<std::string>& since,
      const std::optional<std::vector<std::string>>& desiredKeys, int resultsLimit,
      ZoneChangesPage& page) override;
  CloudResult<Record> fetchRecord(const RecordID& id) override;
  CloudResult<Record> saveRecord(const Record& record) override;
  CloudResult<ModifyResult> modifyRecords(const std::vector<Record>& saving,
                                          SavePolicy policy) override;

  // --- Contents.

  // Stores `record` as given, replacing any record of its name whatever the
  // tags, and creates its zone. The record takes a new change sequence like
  // any write, so it counts as a change. Returns it as stored (new changeTag).
  Record putRecord(Record record);

  // The record stored under `id`, or nothing.
  std::optional<Record> storedRecord(const RecordID& id) const;

  // Creates `zone` empty unless it exists.
  void createZone(const RecordZoneID& zone);

  // Removes `zone` and its records: reads report zoneNotFound until a save
  // into the zone creates it again.
  void removeZone(const RecordZoneID& zone);

 private:
  using ZoneKey = std::pair<std::string, std::string>;
  using Zone = std::map<std::string, Record>;  // by record name

  static ZoneKey keyOf(const RecordZoneID& zone) { return {zone.zoneName, zone.ownerName}; }

  // Stores `record` under a new sequence; the record as stored.
  Record store(Record record);
  // Saves one record under `policy`: the record as stored, or its refusal.
  std::variant<Record, CloudError> saveOne(const Record& record, SavePolicy policy);

  std::map<ZoneKey, Zone> zones_;
  std::int64_t lastSequence_ = 0;  // the last change sequence issued
};

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_MEMORY_RECORD_DATABASE_H_
