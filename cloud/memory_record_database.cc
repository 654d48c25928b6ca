/*
 * Keeps zones of records in nested maps and serves them as a record database, with one counter,
 * lastSequence_, numbering the writes of all zones. Single saves and batches go through saveOne(),
 * which checks the record and the policy before calling store(); putRecord() calls store()
 * directly and skips those checks. store() turns the next number into the record's change tag, and
 * recordZoneChangesInto() reads the tags back to find what changed after a token.
 */
#include "cloud/memory_record_database.h"

#include <algorithm>

#include "cloud/change_sequence.h"
#include "cloud/save_rules.h"

namespace orvane::cloud {
namespace {

bool wants(const std::optional<std::vector<std::string>>& desiredKeys, std::string_view key) {
  return !desiredKeys ||
         std::find(desiredKeys->begin(), desiredKeys->end(), key) != desiredKeys->end();
}

}  // namespace

CloudResult<AccountStatus> MemoryRecordDatabase::accountStatus() {
  return AccountStatus::available;
}

CloudResult<Done> MemoryRecordDatabase::recordZoneChangesInto(
    const RecordZoneID& zone, const std::optional<std::string>& since,
    const std::optional<std::vector<std::string>>& desiredKeys, int resultsLimit,
    ZoneChangesPage& out) {
  auto start = pageStart(since, resultsLimit);
  if (!start.ok()) return fail(start.error());
  // A number beyond the counter was never handed out here.
  if (*start > lastSequence_) return fail(foreignTokenError());
  const ChangeSequence after = *start;
  auto found = zones_.find(keyOf(zone));
  if (found == zones_.end()) return fail(zoneNotFoundError(zone.zoneName));

  ZoneChangesPage page;
  page.changeToken = encodeChangeToken(after);

  std::vector<std::pair<ChangeSequence, const Record*>> changed;
  for (const auto& [name, record] : found->second) {
    // The parse result is used unchecked because records enter zones_ only through store(), which
    // writes the tag with changeTagFor().
    ChangeSequence sequence = *parseChangeTag(record.changeTag);
    if (sequence > after) changed.emplace_back(sequence, &record);
  }
  // The map is ordered by record name, so change order is made here. Sequences are unique, so the
  // pointers never decide it.
  std::sort(changed.begin(), changed.end());
  std::size_t limit = changed.size();
  if (resultsLimit != kNoResultsLimit) limit = std::min<std::size_t>(limit, resultsLimit);
  // With changes 3, 5 and 9 after token 2 and a limit of 2, the page holds 3 and 5, its token
  // encodes 5 and moreComing is true; the next call, given that token, returns 9.
  page.moreComing = limit < changed.size();
  changed.resize(limit);
  if (!changed.empty()) page.changeToken = encodeChangeToken(changed.back().first);

  for (const auto& [sequence, stored] : changed) {
    const RecordID& id = stored->recordID;
    Record record;
    record.recordID = stored->recordID;
    record.recordType = stored->recordType;
    record.changeTag = stored->changeTag;
    if (wants(desiredKeys, "payload") && stored->payload) {
      assignPayload(record.payload, *stored->payload);
    }
    if (wants(desiredKeys, "updatedAt")) record.updatedAt = stored->updatedAt;
    page.modificationResults.push_back(RecordResult{id, std::move(record)});
  }
  out = std::move(page);
  return Done{};
}

CloudResult<Record> MemoryRecordDatabase::fetchRecord(const RecordID& id) {
  auto zone = zones_.find(keyOf(id.zoneID));
  if (zone == zones_.end()) return fail(zoneNotFoundError(id.zoneID.zoneName));
  auto found = zone->second.find(id.recordName);
  if (found == zone->second.end()) return fail(recordNotFoundError(id.recordName));
  return found->second;
}

CloudResult<Record> MemoryRecordDatabase::saveRecord(const Record& record) {
  auto outcome = saveOne(record, SavePolicy::ifServerRecordUnchanged);
  if (auto* refused = std::get_if<CloudError>(&outcome)) return fail(std::move(*refused));
  return std::get<Record>(std::move(outcome));
}

CloudResult<ModifyResult> MemoryRecordDatabase::modifyRecords(const std::vector<Record>& saving,
                                                              SavePolicy policy) {
  ModifyResult result;
  // Records are saved one by one in the given order: a refusal fills its own slot and the rest go
  // on, and a record named twice is checked the second time against what the first save stored.
  for (const Record& record : saving) {
    result.saveResults.push_back(RecordResult{record.recordID, saveOne(record, policy)});
  }
  return result;
}

std::variant<Record, CloudError> MemoryRecordDatabase::saveOne(const Record& record,
                                                               SavePolicy policy) {
  if (auto savable = checkSavable(record); !savable.ok()) return std::move(savable).error();
  // Stays empty when the zone or the record is missing. A missing zone is no error here, since
  // store() creates it.
  std::optional<ChangeSequence> stored;
  if (auto zone = zones_.find(keyOf(record.recordID.zoneID)); zone != zones_.end()) {
    if (auto found = zone->second.find(record.recordID.recordName); found != zone->second.end()) {
      stored = parseChangeTag(found->second.changeTag);
    }
  }
  if (auto allowed = checkSave(record, stored, policy); !allowed.ok()) {
    return std::move(allowed).error();
  }
  return store(record);
}

Record MemoryRecordDatabase::store(Record record) {
  // Tagged before the copy goes into the map, so the stored and the returned record carry the same
  // tag.
  record.changeTag = changeTagFor(++lastSequence_);
  zones_[keyOf(record.recordID.zoneID)][record.recordID.recordName] = record;
  return record;
}

Record MemoryRecordDatabase::putRecord(Record record) { return store(std::move(record)); }

std::optional<Record> MemoryRecordDatabase::storedRecord(const RecordID& id) const {
  auto zone = zones_.find(keyOf(id.zoneID));
  if (zone == zones_.end()) return std::nullopt;
  auto found = zone->second.find(id.recordName);
  if (found == zone->second.end()) return std::nullopt;
  return found->second;
}

void MemoryRecordDatabase::createZone(const RecordZoneID& zone) { zones_[keyOf(zone)]; }

// lastSequence_ is not reset, so tokens issued before the removal still pass the feed's check, and
// records saved into the zone later count as changes after them.
void MemoryRecordDatabase::removeZone(const RecordZoneID& zone) { zones_.erase(keyOf(zone)); }

}  // namespace orvane::cloud
