// A record database that passes every call on to another one, and can be
// made to misbehave, for tests.
//
// Left alone it forwards each call unchanged (recordZoneChangesInto()
// included, so the wrapped database keeps reusing pages and leaving the
// payload slack), and the caller sees exactly the wrapped database. Switches
// then make it misbehave one way at a time (an unavailable account, a
// failing page, a record that fails inside a page, a lost modify result, a
// record changed between a fetch and the modify that follows, an unreadable
// saved payload, ...), and it counts and remembers what it was asked, so a
// test can assert for example that the database was never contacted. So the
// store's fault tests run over every database: in memory, the library file
// and PostgreSQL.
//
// Every switch stays set until it is changed again; pass nothing (or false,
// or 0) to turn it off. A switch that fails a call fails it before the
// wrapped database is asked, which then changes nothing. Calls made to the
// wrapped database directly (seeding and inspecting a library) bypass the
// switches and are not counted.
#ifndef ORVANE_CLOUD_FAULT_INJECTING_RECORD_DATABASE_H_
#define ORVANE_CLOUD_FAULT_INJECTING_RECORD_DATABASE_H_

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/cloud_error.h"
#include "cloud/record_database.h"

namespace orvane::cloud {

class FaultInjectingRecordDatabase final : public RecordDatabase {
 public:
  // How often each call of the interface was made (recordZoneChanges() and
  // recordZoneChangesInto() both count as recordZoneChanges).
  struct CallCounts {
    int accountStatus = 0;
    int recordZoneChanges = 0;
    int fetchRecord = 0;
    int saveRecord = 0;
    int modifyRecords = 0;

    int total() const {
      return accountStatus + recordZoneChanges + fetchRecord + saveRecord + modifyRecords;
    }
  };

  // The arguments of the latest recordZoneChanges call.
  struct ZoneChangesRequest {
    RecordZoneID zone;
    std::optional<std::string> since;
    std::optional<std::vector<std::string>> desiredKeys;
    int resultsLimit = 0;
  };

  // The arguments of the latest modifyRecords call.
  struct ModifyRequest {
    std::vector<Record> saving;
    SavePolicy policy = SavePolicy::ifServerRecordUnchanged;
  };

  // Passes every call on to `target`, which must outlive this database.
  explicit FaultInjectingRecordDatabase(RecordDatabase& target) : target_(target) {}

  RecordDatabase& target() { return target_; }

  CloudResult<AccountStatus> accountStatus() override;
  CloudResult<Done> recordZoneChangesInto(
      const RecordZoneID& zone, const std::optional<std::string>& since,
      const std::optional<std::vector<std::string>>& desiredKeys, int resultsLimit,
      ZoneChangesPage& page) override;
  void holdSnapshot() override { target_.holdSnapshot(); }
  void releaseSnapshot() override { target_.releaseSnapshot(); }
  CloudResult<Record> fetchRecord(const RecordID& id) override;
  CloudResult<Record> saveRecord(const Record& record) override;
  CloudResult<ModifyResult> modifyRecords(const std::vector<Record>& saving,
                                          SavePolicy policy) override;

  // --- Switches.

  // accountStatus() reports `status` instead of asking.
  void setAccountStatus(std::optional<AccountStatus> status);
  // accountStatus() fails with `error` (before any status set above).
  void setAccountStatusError(std::optional<CloudError> error);

  // The call that would deliver page `pageIndex` of a pass fails with
  // `error`. Pages are counted from 0 within each pass: a call without token
  // starts a pass, each call with a token asks for the next page.
  void setPageError(int pageIndex, std::optional<CloudError> error);
  // Page `pageIndex` of each pass comes back empty with moreComing true and
  // a token that continues where the page began; the records it would have
  // held follow in the next.
  void setEmptyPage(int pageIndex, bool empty);
  // The record named `recordName` is delivered by the change feed as a
  // failure with `error`, in its place in the page.
  void setRecordError(const std::string& recordName, std::optional<CloudError> error);
  // Pages hold at most `maxRecords` records even when more are asked (0: no
  // cap), so small tests can make several pages.
  void setPageSizeCap(int maxRecords);
  // Each page lists its records in reverse order, so a test can show that a
  // reader does not depend on the order within a page.
  void setReversedPages(bool reversed);

  // fetchRecord(), saveRecord() or modifyRecords() fails as a whole with
  // `error` and changes nothing.
  void setFetchError(std::optional<CloudError> error);
  void setSaveError(std::optional<CloudError> error);
  void setModifyError(std::optional<CloudError> error);
  // modifyRecords() saves as usual but returns no entry for any record.
  void setOmitModifyResults(bool omit);
  // Runs `hook` once, with the wrapped database, at the start of the next
  // modifyRecords() call, before it is passed on: for instance another
  // writer changing the record, so that the modify meets a changed record.
  void setBeforeNextModify(std::function<void(RecordDatabase&)> hook);
  // The records that saveRecord() and modifyRecords() return as saved carry
  // `bytes` as their payload (the stored record keeps the real one), as if
  // the service had returned an unreadable record.
  void setReturnedPayload(std::optional<std::string> bytes);

  // --- What was asked.

  const CallCounts& calls() const { return calls_; }
  void resetCallCounts() { calls_ = {}; }
  const std::optional<ZoneChangesRequest>& lastZoneChangesRequest() const {
    return lastZoneChanges_;
  }
  const std::optional<RecordID>& lastFetchRequest() const { return lastFetch_; }
  const std::optional<Record>& lastSaveRequest() const { return lastSave_; }
  const std::optional<ModifyRequest>& lastModifyRequest() const { return lastModify_; }

 private:
  void returned(Record& record) const;

  RecordDatabase& target_;

  std::optional<AccountStatus> accountStatus_;
  std::optional<CloudError> accountStatusError_;
  std::map<int, CloudError> pageErrors_;
  std::set<int> emptyPages_;
  std::map<std::string, CloudError> recordErrors_;
  int pageSizeCap_ = 0;
  bool reversedPages_ = false;
  std::optional<CloudError> fetchError_;
  std::optional<CloudError> saveError_;
  std::optional<CloudError> modifyError_;
  bool omitModifyResults_ = false;
  std::function<void(RecordDatabase&)> beforeNextModify_;
  std::optional<std::string> returnedPayload_;
  int nextPageIndex_ = 0;

  CallCounts calls_;
  std::optional<ZoneChangesRequest> lastZoneChanges_;
  std::optional<RecordID> lastFetch_;
  std::optional<Record> lastSave_;
  std::optional<ModifyRequest> lastModify_;
};

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_FAULT_INJECTING_RECORD_DATABASE_H_
