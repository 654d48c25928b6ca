// A record database that cannot be reached: every call fails with one error.
// Stands in for the library when its location cannot even be worked out, so
// that every tool reports why instead of the server refusing to start.
#ifndef ORVANE_CLOUD_UNREACHABLE_RECORD_DATABASE_H_
#define ORVANE_CLOUD_UNREACHABLE_RECORD_DATABASE_H_

#include <utility>

#include "cloud/record_database.h"

namespace orvane::cloud {

class UnreachableRecordDatabase final : public RecordDatabase {
 public:
  explicit UnreachableRecordDatabase(CloudError error) : error_(std::move(error)) {}

  CloudResult<AccountStatus> accountStatus() override { return fail(error_); }
  CloudResult<Done> recordZoneChangesInto(const RecordZoneID&, const std::optional<std::string>&,
                                          const std::optional<std::vector<std::string>>&, int,
                                          ZoneChangesPage&) override {
    return fail(error_);
  }
  CloudResult<Record> fetchRecord(const RecordID&) override { return fail(error_); }
  CloudResult<Record> saveRecord(const Record&) override { return fail(error_); }
  CloudResult<ModifyResult> modifyRecords(const std::vector<Record>&, SavePolicy) override {
    return fail(error_);
  }

 private:
  CloudError error_;
};

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_UNREACHABLE_RECORD_DATABASE_H_
