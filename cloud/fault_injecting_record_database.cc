/*
 * Each call is counted first, then its arguments, where it has any, are copied for the tests to
 * read, and only after that are the switches consulted. A switch either ends the call with a
 * scripted answer or lets it through to the wrapped database, whose answer may then be altered on
 * the way back. Reading changes keeps state between calls: one page counter, restarted by a call
 * without token, decides which page switches apply. Nothing here takes a lock, so calls and
 * setters must not overlap across threads.
 */
#include "cloud/fault_injecting_record_database.h"

#include <algorithm>
#include <utility>

namespace orvane::cloud {
namespace {

// The token of an empty page that a pass begins with: the wrapped database
// is asked from the start again when it comes back.
constexpr char kFromTheStart[] = "fault-injecting-record-database:from-the-start";

// Setting a key twice keeps the later error, and erasing a key that was never set does nothing. So
// page 2 given one error, then another, then nothing ends up with no entry at all.
template <class Key>
void setOrErase(std::map<Key, CloudError>& switches, const Key& key,
                std::optional<CloudError> error) {
  if (error) {
    switches.insert_or_assign(key, std::move(*error));
  } else {
    switches.erase(key);
  }
}

}  // namespace

CloudResult<AccountStatus> FaultInjectingRecordDatabase::accountStatus() {
  ++calls_.accountStatus;
  if (accountStatusError_) return fail(*accountStatusError_);
  if (accountStatus_) return *accountStatus_;
  return target_.accountStatus();
}

CloudResult<Done> FaultInjectingRecordDatabase::recordZoneChangesInto(
    const RecordZoneID& zone, const std::optional<std::string>& since,
    const std::optional<std::vector<std::string>>& desiredKeys, int resultsLimit,
    ZoneChangesPage& page) {
  ++calls_.recordZoneChanges;
  lastZoneChanges_ = ZoneChangesRequest{zone, since, desiredKeys, resultsLimit};
  // A pass without token, then with two tokens, numbers its calls 0, 1 and 2. The counter is
  // shared by all zones, so interleaved passes would disturb each other's numbers. A failed call
  // uses up its number too: when page 1 is scripted to fail, a retry with the same token counts as
  // page 2 and gets past the error.
  if (!since) nextPageIndex_ = 0;
  const int pageIndex = nextPageIndex_++;

  // Tested before the empty pages, so a page set to both fails; `page` is then left as the caller
  // passed it.
  if (auto scripted = pageErrors_.find(pageIndex); scripted != pageErrors_.end()) {
    return fail(scripted->second);
  }
  if (emptyPages_.contains(pageIndex)) {
    page.modificationResults.clear();
    // Handing back the caller's own token makes the next call resume at the same place. The first
    // page has no token to hand back, and the placeholder fills in: a next call without token
    // would restart the counter at 0 and meet the same empty page again.
    page.changeToken = since.value_or(kFromTheStart);
    page.moreComing = true;
    return Done{};
  }
  int limit = resultsLimit;
  // With a cap of 2, a limit of 5 is forwarded as 2 and a limit of 1 stays 1. kNoResultsLimit is
  // tested apart because min() would compare it as an ordinary number. A negative limit goes
  // through unchanged for the wrapped database to judge.
  if (pageSizeCap_ > 0 && resultsLimit >= 0) {
    limit = resultsLimit == kNoResultsLimit ? pageSizeCap_ : std::min(resultsLimit, pageSizeCap_);
  }
  // The placeholder was made here and means nothing to the wrapped database, so it becomes "no
  // token" again. An absent `since` compares unequal to it and stays absent.
  const std::optional<std::string> forwarded =
      since == kFromTheStart ? std::nullopt : std::optional<std::string>(since);
  auto read = target_.recordZoneChangesInto(zone, forwarded, desiredKeys, limit, page);
  if (!read.ok()) return read;
  if (reversedPages_) {
    std::reverse(page.modificationResults.begin(), page.modificationResults.end());
  }
  // The match is by record name alone, whatever the zone. Only the outcome is replaced; the record
  // ID stays, so the reader still learns which record failed.
  for (auto& result : page.modificationResults) {
    auto scripted = recordErrors_.find(result.recordID.recordName);
    if (scripted != recordErrors_.end()) result.outcome = scripted->second;
  }
  return Done{};
}

CloudResult<Record> FaultInjectingRecordDatabase::fetchRecord(const RecordID& id) {
  ++calls_.fetchRecord;
  lastFetch_ = id;
  if (fetchError_) return fail(*fetchError_);
  return target_.fetchRecord(id);
}

CloudResult<Record> FaultInjectingRecordDatabase::saveRecord(const Record& record) {
  ++calls_.saveRecord;
  lastSave_ = record;
  if (saveError_) return fail(*saveError_);
  auto saved = target_.saveRecord(record);
  if (saved.ok()) returned(*saved);
  return saved;
}

CloudResult<ModifyResult> FaultInjectingRecordDatabase::modifyRecords(
    const std::vector<Record>& saving, SavePolicy policy) {
  ++calls_.modifyRecords;
  lastModify_ = ModifyRequest{saving, policy};
  if (beforeNextModify_) {
    // Taken out first: the hook may set the next one.
    auto hook = std::move(beforeNextModify_);
    // A moved-from std::function has an unspecified state, so this reset is what makes the hook
    // run once. It comes before the call, or it would wipe out a hook set by the hook itself.
    beforeNextModify_ = nullptr;
    hook(target_);
  }
  // Tested after the hook, so the hook's own writes remain even when the modify is scripted to
  // fail.
  if (modifyError_) return fail(*modifyError_);
  auto modified = target_.modifyRecords(saving, policy);
  if (!modified.ok()) return modified;
  for (auto& entry : modified->saveResults) {
    if (auto* record = std::get_if<Record>(&entry.outcome)) returned(*record);
  }
  // Cleared only after the wrapped database has done the saving, and the call still reports
  // success.
  if (omitModifyResults_) modified->saveResults.clear();
  return modified;
}

// An empty string still counts as a set payload and replaces the real one; only an absent value
// leaves the record alone.
void FaultInjectingRecordDatabase::returned(Record& record) const {
  if (returnedPayload_) record.payload = returnedPayload_;
}

void FaultInjectingRecordDatabase::setAccountStatus(std::optional<AccountStatus> status) {
  accountStatus_ = status;
}

void FaultInjectingRecordDatabase::setAccountStatusError(std::optional<CloudError> error) {
  accountStatusError_ = std::move(error);
}

void FaultInjectingRecordDatabase::setPageError(int pageIndex, std::optional<CloudError> error) {
  setOrErase(pageErrors_, pageIndex, std::move(error));
}

void FaultInjectingRecordDatabase::setEmptyPage(int pageIndex, bool empty) {
  if (empty) {
    emptyPages_.insert(pageIndex);
  } else {
    emptyPages_.erase(pageIndex);
  }
}

void FaultInjectingRecordDatabase::setRecordError(const std::string& recordName,
                                                  std::optional<CloudError> error) {
  setOrErase(recordErrors_, recordName, std::move(error));
}

void FaultInjectingRecordDatabase::setPageSizeCap(int maxRecords) { pageSizeCap_ = maxRecords; }

void FaultInjectingRecordDatabase::setReversedPages(bool reversed) { reversedPages_ = reversed; }

void FaultInjectingRecordDatabase::setFetchError(std::optional<CloudError> error) {
  fetchError_ = std::move(error);
}

void FaultInjectingRecordDatabase::setSaveError(std::optional<CloudError> error) {
  saveError_ = std::move(error);
}

void FaultInjectingRecordDatabase::setModifyError(std::optional<CloudError> error) {
  modifyError_ = std::move(error);
}

void FaultInjectingRecordDatabase::setOmitModifyResults(bool omit) { omitModifyResults_ = omit; }

// Replaces a hook that has not run yet; an empty function cancels it.
void FaultInjectingRecordDatabase::setBeforeNextModify(std::function<void(RecordDatabase&)> hook) {
  beforeNextModify_ = std::move(hook);
}

void FaultInjectingRecordDatabase::setReturnedPayload(std::optional<std::string> bytes) {
  returnedPayload_ = std::move(bytes);
}

}  // namespace orvane::cloud
