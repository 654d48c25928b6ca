// The writes that keep a library from outside the store: filling it with
// records as they are (an import) and taking records out. orvane-library
// makes them; the store and the server never do.
//
// A record database that a user maintains with orvane-library implements
// this beside RecordDatabase (which the tool reads through).
// Implementations: SqliteRecordDatabase, PostgresRecordDatabase.
#ifndef ORVANE_CLOUD_RECORD_MAINTENANCE_H_
#define ORVANE_CLOUD_RECORD_MAINTENANCE_H_

#include <string>
#include <vector>

#include "cloud/cloud_error.h"
#include "cloud/record_database.h"

namespace orvane::cloud {

class RecordMaintenance {
 public:
  RecordMaintenance() = default;
  RecordMaintenance(const RecordMaintenance&) = delete;
  RecordMaintenance& operator=(const RecordMaintenance&) = delete;
  virtual ~RecordMaintenance() = default;

  // Writes all `records` in one transaction: each replaces any record of the
  // same name whatever its changeTag (the given changeTags are ignored),
  // keeps its payload and updatedAt exactly as given and takes a new change
  // sequence; a name given twice ends with the later record. Either every
  // record is written or, on failure, none; zones are created as needed. An
  // empty list touches nothing. Errors: invalidArguments for a record
  // without name, zone or type, storage errors.
  virtual CloudResult<Done> importRecords(const std::vector<Record>& records) = 0;

  // Deletes the records of `zone` named in `recordNames` (exact names) in one
  // transaction. A name that no record of the zone carries fails the call
  // with unknownItem naming it, and nothing is deleted; a name given twice
  // is deleted once. An empty list, and a failure, change nothing; a missing
  // library is not created. Errors: unknownItem, storage errors.
  virtual CloudResult<Done> deleteRecords(const RecordZoneID& zone,
                                          const std::vector<std::string>& recordNames) = 0;
};

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_RECORD_MAINTENANCE_H_
