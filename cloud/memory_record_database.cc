#include "cloud/memory_record_database.h"

#include <algorithm>

#include "cloud/save_rules.h"

namespace orvane::cloud {
namespace {

bool wants(const std::optional<std::vector<std::string>>& desiredKeys, std::string_view key) {
  return !desiredKeys ||
         std::find(desiredKeys->begin(), desiredKeys->end(), key) != desiredKeys->end();
}

}  // namespace

CloudResult<AccountStatus> MemoryRecordDatabase::accountStatus() {
  ++calls_.accountStatus;
  if (accountStatusError_) return fail(*accountStatusError_);
  return accountStatus_;
}

CloudResult<ZoneChangesPage> MemoryRecordDatabase::recordZoneChanges(
    const RecordZoneID& zone, const std::optional<std::string>& since,
    const std::optional<std::vector<std::string>>& desiredKeys, int resultsLimit) {
  ++calls_.recordZoneChanges;
  lastZoneChanges_ = ZoneChangesRequest{zone, since, desiredKeys, resultsLimit};
  if (!since) nextPageIndex_ = 0;
  const int pageIndex = nextPageIndex_++;

  ChangeSequence after = 0;
  if (since) {
    auto decoded = decodeChangeToken(*since);
    if (!decoded || *decoded > lastSequence_) return fail(foreignTokenError());
    after = *decoded;
  }
  if (resultsLimit < 0) return fail(negativeLimitError());
  if (auto scripted = pageErrors_.find(pageIndex); scripted != pageErrors_.end()) {
    return fail(scripted->second);
  }
  auto found = zones_.find(keyOf(zone));
  if (found == zones_.end()) return fail(zoneNotFoundError(zone.zoneName));

  ZoneChangesPage page;
  page.changeToken = encodeChangeToken(after);
  if (emptyPages_.contains(pageIndex)) {
    page.moreComing = true;
    return page;
  }

  std::vector<std::pair<ChangeSequence, const Record*>> changed;
  for (const auto& [name, record] : found->second) {
    ChangeSequence sequence = *parseChangeTag(record.changeTag);
    if (sequence > after) changed.emplace_back(sequence, &record);
  }
  std::sort(changed.begin(), changed.end());
  std::size_t limit = changed.size();
  if (resultsLimit != kNoResultsLimit) limit = std::min<std::size_t>(limit, resultsLimit);
  if (pageSizeCap_ > 0) limit = std::min<std::size_t>(limit, pageSizeCap_);
  page.moreComing = limit < changed.size();
  changed.resize(limit);
  if (!changed.empty()) page.changeToken = encodeChangeToken(changed.back().first);
  if (reversedPages_) std::reverse(changed.begin(), changed.end());

  for (const auto& [sequence, stored] : changed) {
    const RecordID& id = stored->recordID;
    if (auto scripted = recordErrors_.find(id.recordName); scripted != recordErrors_.end()) {
      page.modificationResults.push_back(RecordResult{id, scripted->second});
      continue;
    }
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
  return page;
}

CloudResult<Record> MemoryRecordDatabase::fetchRecord(const RecordID& id) {
  ++calls_.fetchRecord;
  lastFetch_ = id;
  if (fetchError_) return fail(*fetchError_);
  auto zone = zones_.find(keyOf(id.zoneID));
  if (zone == zones_.end()) return fail(zoneNotFoundError(id.zoneID.zoneName));
  auto found = zone->second.find(id.recordName);
  if (found == zone->second.end()) return fail(recordNotFoundError(id.recordName));
  return found->second;
}

CloudResult<Record> MemoryRecordDatabase::saveRecord(const Record& record) {
  ++calls_.saveRecord;
  lastSave_ = record;
  if (saveError_) return fail(*saveError_);
  auto outcome = saveOne(record, SavePolicy::ifServerRecordUnchanged);
  if (auto* refused = std::get_if<CloudError>(&outcome)) return fail(std::move(*refused));
  return std::get<Record>(std::move(outcome));
}

CloudResult<ModifyResult> MemoryRecordDatabase::modifyRecords(const std::vector<Record>& saving,
                                                              SavePolicy policy) {
  ++calls_.modifyRecords;
  lastModify_ = ModifyRequest{saving, policy};
  if (beforeNextModify_) {
    // Taken out first: the hook may set the next one.
    auto hook = std::move(beforeNextModify_);
    beforeNextModify_ = nullptr;
    hook(*this);
  }
  if (modifyError_) return fail(*modifyError_);
  ModifyResult result;
  for (const Record& record : saving) {
    result.saveResults.push_back(RecordResult{record.recordID, saveOne(record, policy)});
  }
  if (omitModifyResults_) result.saveResults.clear();
  return result;
}

std::variant<Record, CloudError> MemoryRecordDatabase::saveOne(const Record& record,
                                                               SavePolicy policy) {
  if (auto unusable = checkSavable(record)) return std::move(*unusable);
  std::optional<ChangeSequence> stored;
  if (auto zone = zones_.find(keyOf(record.recordID.zoneID)); zone != zones_.end()) {
    if (auto found = zone->second.find(record.recordID.recordName); found != zone->second.end()) {
      stored = parseChangeTag(found->second.changeTag);
    }
  }
  if (auto refused = checkSave(record, stored, policy)) return std::move(*refused);
  return returned(store(record));
}

Record MemoryRecordDatabase::returned(Record record) const {
  if (returnedPayload_) record.payload = returnedPayload_;
  return record;
}

Record MemoryRecordDatabase::store(Record record) {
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

void MemoryRecordDatabase::removeZone(const RecordZoneID& zone) { zones_.erase(keyOf(zone)); }

void MemoryRecordDatabase::setAccountStatus(AccountStatus status) { accountStatus_ = status; }

void MemoryRecordDatabase::setAccountStatusError(std::optional<CloudError> error) {
  accountStatusError_ = std::move(error);
}

void MemoryRecordDatabase::setPageError(int pageIndex, std::optional<CloudError> error) {
  if (error) {
    pageErrors_.insert_or_assign(pageIndex, std::move(*error));
  } else {
    pageErrors_.erase(pageIndex);
  }
}

void MemoryRecordDatabase::setEmptyPage(int pageIndex, bool empty) {
  if (empty) {
    emptyPages_.insert(pageIndex);
  } else {
    emptyPages_.erase(pageIndex);
  }
}

void MemoryRecordDatabase::setRecordError(const std::string& recordName,
                                          std::optional<CloudError> error) {
  if (error) {
    recordErrors_.insert_or_assign(recordName, std::move(*error));
  } else {
    recordErrors_.erase(recordName);
  }
}

void MemoryRecordDatabase::setPageSizeCap(int maxRecords) { pageSizeCap_ = maxRecords; }

void MemoryRecordDatabase::setReversedPages(bool reversed) { reversedPages_ = reversed; }

void MemoryRecordDatabase::setFetchError(std::optional<CloudError> error) {
  fetchError_ = std::move(error);
}

void MemoryRecordDatabase::setSaveError(std::optional<CloudError> error) {
  saveError_ = std::move(error);
}

void MemoryRecordDatabase::setModifyError(std::optional<CloudError> error) {
  modifyError_ = std::move(error);
}

void MemoryRecordDatabase::setOmitModifyResults(bool omit) { omitModifyResults_ = omit; }

void MemoryRecordDatabase::setBeforeNextModify(std::function<void(MemoryRecordDatabase&)> hook) {
  beforeNextModify_ = std::move(hook);
}

void MemoryRecordDatabase::setReturnedPayload(std::optional<std::string> bytes) {
  returnedPayload_ = std::move(bytes);
}

}  // namespace orvane::cloud
