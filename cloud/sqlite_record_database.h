// The memory library kept in one SQLite file on this machine: the default
// record database.
//
// The file holds any number of zones and their records. Reads never create
// anything: a missing file is an empty library whose zones do not exist yet
// (zoneNotFound). The first write creates the file (mode 0600, missing
// folders 0700), its tables and the zone.
//
// Every write is one transaction, taken before the changeTag comparison of a
// conditional save, so several processes may share the file: of two saves
// based on the same copy exactly one wins and the other gets
// serverRecordChanged. A write that returned success is on disk (write-ahead
// log, full sync) and survives the process being killed. A writer that holds
// the file for longer than the busy timeout makes a call fail with zoneBusy.
//
// One connection is kept open between calls. Before each call the file is
// looked up by path again, so a file deleted or replaced meanwhile is noticed:
// a deleted one reads as an empty library, a replaced one is opened anew.
// `path` names a file, always: SQLite is handed an absolute "file:" URI made
// from it, never the name itself, and names that cannot be a library file
// (":memory:", "file:" URIs, folders) are refused (see checkLibraryName).
//
// Reading changes no file: a read is never followed by a checkpoint, and a
// connection that only read removes, when it closes, only the empty
// write-ahead log and index that it made itself. Before each call the log and
// the rollback journal beside the file are checked (sqlite_companion_files.h);
// SQLite is not let near ones that were not written for the file.
//
// The change feed moves forward only: within a paged read every change number
// is higher than the one before (and than the token's), none is above the
// change counter, and none is below 1; a file where that fails (pages of the
// records table out of order or referenced twice, a counter set back) is
// reported as damaged instead of being served. A read without limit is the
// way out of such a library: it delivers what can be read, each record once,
// in change order.
//
// Storage failures carry a description that names the library path:
//   badContainer       the file cannot be opened (or is not a regular file),
//                      or the path cannot name a library file
//   zoneBusy           another process kept the library locked too long
//   badDatabase        not a database, damaged (the description says what
//                      can still be done), another program's database, a
//                      foreign log or journal beside it, or written by a
//                      newer version of this program
//   quotaExceeded      the disk is full
//   permissionFailure  the file or its folder is read-only
//   limitExceeded      a record too large to store; nothing was written
//   internalError      any other I/O or engine failure
#ifndef ORVANE_CLOUD_SQLITE_RECORD_DATABASE_H_
#define ORVANE_CLOUD_SQLITE_RECORD_DATABASE_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_error.h"
#include "cloud/record_database.h"
#include "cloud/record_maintenance.h"
#include "common/result.h"

namespace orvane::cloud {

// An open connection to the library file with its prepared statements
// (sqlite_library_connection.h).
class SqliteLibraryConnection;
// The write-ahead log last found to belong to the file
// (sqlite_companion_files.h).
struct AcceptedLog;

class SqliteRecordDatabase final : public RecordDatabase, public RecordMaintenance {
 public:
  // The format of the library file this program writes (the file's
  // user_version). A file of a later format is refused with badDatabase.
  static constexpr int kSchemaVersion = 1;

  // How long a call waits for another process to release the library.
  static constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};

  // Uses the library file at `path`. Touches nothing yet, so it cannot fail;
  // the first call opens (or, when it writes, creates) the file.
  explicit SqliteRecordDatabase(std::string path,
                                std::chrono::milliseconds busyTimeout = kDefaultBusyTimeout);
  ~SqliteRecordDatabase() override;

  const std::string& path() const { return path_; }

  // `available` when the file is missing (an empty library) or opens as a
  // library of a known format; otherwise that storage error.
  CloudResult<AccountStatus> accountStatus() override;

  // See RecordDatabase. Reads straight from the file; only the values named
  // in `desiredKeys` are read at all. Overwrites the records of `page` in
  // place: their strings keep their memory, so a pass that reuses one page
  // allocates almost nothing.
  CloudResult<Done> recordZoneChangesInto(
      const RecordZoneID& zone, const std::optional<std::string>& since,
      const std::optional<std::vector<std::string>>& desiredKeys, int resultsLimit,
      ZoneChangesPage& page) override;

  CloudResult<Record> fetchRecord(const RecordID& id) override;
  // Saves return the records as the file holds them after the write, read
  // back inside the write's transaction.
  CloudResult<Record> saveRecord(const Record& record) override;
  CloudResult<ModifyResult> modifyRecords(const std::vector<Record>& saving,
                                          SavePolicy policy) override;

  // A read transaction on the file kept open between page reads, so that
  // the pages of one pass come from one snapshot; any other call ends it.
  void holdSnapshot() override;
  void releaseSnapshot() override;

  // See RecordMaintenance.
  CloudResult<Done> importRecords(const std::vector<Record>& records) override;
  CloudResult<Done> deleteRecords(const RecordZoneID& zone,
                                  const std::vector<std::string>& recordNames) override;

  // Lowers SQLite's limit on the size of one value (and of a whole record)
  // to `bytes` on the connection, now and whenever it is opened again, so
  // that a test can write a record over the limit without gigabytes.
  void setLengthLimitForTesting(int bytes);

 private:
  // The connection to the file now at path_, opened anew when the file was
  // replaced. Nothing (and no connection) when the file does not exist and
  // `forWriting` is false; a write creates the file.
  CloudResult<SqliteLibraryConnection*> connect(bool forWriting);
  CloudResult<SqliteLibraryConnection*> openConnection(bool forWriting);

  // A connection that may write the existing library file, with its log in
  // write-ahead mode. Nothing (and no file created) when the file does not
  // exist and `create` is false.
  CloudResult<SqliteLibraryConnection*> connectForWriting(bool create);
  // Folds the write-ahead log back into the file after a committed write.
  void checkpoint(SqliteLibraryConnection& connection);

  // Writes `records` in one transaction; `policy` nothing means an import.
  CloudResult<std::vector<RecordResult>> writeRecords(const std::vector<Record>& records,
                                                      std::optional<SavePolicy> policy);
  CloudResult<std::vector<RecordResult>> writeRecordsOnce(const std::vector<Record>& records,
                                                          std::optional<SavePolicy> policy);

  std::string path_;
  std::chrono::milliseconds busyTimeout_;
  std::unique_ptr<SqliteLibraryConnection> connection_;
  std::optional<int> lengthLimit_;
  std::unique_ptr<AcceptedLog> acceptedLog_;
  // The connection holding a read transaction for holdSnapshot(), if any.
  SqliteLibraryConnection* snapshotOn_ = nullptr;
};

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_SQLITE_RECORD_DATABASE_H_
