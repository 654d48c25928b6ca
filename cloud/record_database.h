// The record database that holds the memory library.
//
// This is the whole surface the store needs of the cloud record database: an
// account status, paged zone changes with change tokens, fetch by record ID,
// saving a new record, and a conditional modify that refuses to overwrite a
// copy that changed since it was fetched. Implementations:
//   SqliteRecordDatabase    - the embedded library file (the default);
//   PostgresRecordDatabase  - a PostgreSQL database that several machines share;
//   MemoryRecordDatabase    - in memory, for tests.
// FaultInjectingRecordDatabase wraps any of them and misbehaves on demand,
// for tests. Those two test doubles live in the library orvane_cloud_testing,
// which only tests, benchmarks and fuzzers link, never the programs.
// Every call is synchronous: it returns when the database has answered.
//
// Every failure is a value (CloudResult), with one exception: memory running
// out. Any call may throw std::bad_alloc when an allocation fails, and
// SqliteRecordDatabase throws it on purpose from the reads of the change
// feed, fetchRecord() and the saves, which read records back, when SQLite
// could not make a value it read for want of memory, so that such a value
// never passes for an empty one. Nothing in the cloud layer or the store
// catches it (ZoneReader hands it on from its worker thread to the caller's
// thread): orvane-mcp catches it around each tool call
// (server::ToolDispatcher::callTool(), which answers with a tool error) and
// around the writing of each reply (answerMessage(), the standard-input loop
// and the HTTP server, which answer the request with that tool error);
// orvane-library does not, and stops.
#ifndef ORVANE_CLOUD_RECORD_DATABASE_H_
#define ORVANE_CLOUD_RECORD_DATABASE_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cloud/cloud_error.h"

namespace orvane::cloud {

enum class AccountStatus {
  couldNotDetermine,
  available,
  restricted,
  noAccount,
  temporarilyUnavailable,
};

// The owner name that stands for the signed-in user.
inline constexpr char kCurrentUserDefaultName[] = "__defaultOwner__";

struct RecordZoneID {
  std::string zoneName;
  std::string ownerName = kCurrentUserDefaultName;

  friend bool operator==(const RecordZoneID&, const RecordZoneID&) = default;
};

struct RecordID {
  std::string recordName;
  RecordZoneID zoneID;

  friend bool operator==(const RecordID&, const RecordID&) = default;
};

// Spare capacity, zero-filled, that every database leaves after the bytes
// of each payload that its change feed delivers (recordZoneChanges() and
// recordZoneChangesInto(); the contract tests check it), so that parsers
// that read a little past the end of their input (SIMD JSON parsers) can
// read the payload in place.
inline constexpr std::size_t kPayloadSlack = 64;

// Sets `payload` to `bytes` followed by kPayloadSlack zero bytes of spare
// capacity, reusing the memory the string already holds when it suffices.
inline void assignPayload(std::optional<std::string>& payload, std::string_view bytes) {
  if (!payload) payload.emplace();
  payload->reserve(bytes.size() + kPayloadSlack);
  payload->assign(bytes);
  // Zero the slack: the string keeps those bytes past its end.
  payload->append(kPayloadSlack, '\0');
  payload->resize(bytes.size());
}

// One record. Only the encrypted values the store uses are modelled.
struct Record {
  RecordID recordID;
  std::string recordType;
  // Encrypted value "payload": a byte buffer, absent when the record has none
  // or when it was not among the desired keys of a fetch.
  std::optional<std::string> payload;
  // Encrypted value "updatedAt": a date, seconds since 2001-01-01 00:00:00 UTC.
  std::optional<double> updatedAt;
  // The server's version of the record. Empty on a record that was never
  // saved; set by every call that returns a record from the database.
  std::string changeTag;
};

// The outcome for one record inside a larger reply.
struct RecordResult {
  RecordID recordID;
  std::variant<Record, CloudError> outcome;

  bool ok() const { return outcome.index() == 0; }
};

struct ZoneChangesPage {
  // Records changed since the token, oldest change first. A record that fails
  // to be read carries its own error here; the rest of the page is unaffected.
  std::vector<RecordResult> modificationResults;
  // Opaque: pass it back to continue after this page.
  std::string changeToken;
  // True when another call with changeToken has more to deliver.
  bool moreComing = false;
};

enum class SavePolicy {
  // Save only if the server's copy still carries the record's changeTag (or,
  // for a record without changeTag, if no record of that name exists).
  ifServerRecordUnchanged,
  // Save whatever the server holds.
  allKeys,
};

struct ModifyResult {
  // One entry per saved record, in the order given; an entry may be missing
  // when the database could not account for a record.
  std::vector<RecordResult> saveResults;
};

// For recordZoneChanges: deliver every remaining change in one page.
inline constexpr int kNoResultsLimit = 0;

// Implementations are used by one thread at a time (the store serialises its
// operations); they need not be safe for concurrent calls.
class RecordDatabase {
 public:
  RecordDatabase() = default;
  RecordDatabase(const RecordDatabase&) = delete;
  RecordDatabase& operator=(const RecordDatabase&) = delete;
  virtual ~RecordDatabase() = default;

  // The state of the user's account. An error means the status could not be
  // asked at all (for the library file: it exists but cannot be read as one).
  virtual CloudResult<AccountStatus> accountStatus() = 0;

  // The records of `zone` changed since `since` (from the start when absent),
  // at most `resultsLimit` of them, in the order of their last change. A pass
  // from no token until moreComing is false delivers every record that exists
  // throughout the pass; one rewritten during the pass may come twice.
  // `desiredKeys` names the encrypted values to deliver (absent: all; names
  // other than "payload" and "updatedAt" are ignored). `resultsLimit` 0
  // (kNoResultsLimit) means no limit: everything left in one page.
  // The returned token is never empty; resuming from the last one of a pass
  // delivers what changed since.
  // Errors: zoneNotFound when the zone does not exist (nothing written yet),
  // invalidArguments for a token this database did not issue or a negative
  // limit, storage errors.
  CloudResult<ZoneChangesPage> recordZoneChanges(
      const RecordZoneID& zone, const std::optional<std::string>& since,
      const std::optional<std::vector<std::string>>& desiredKeys, int resultsLimit) {
    ZoneChangesPage page;
    auto read = recordZoneChangesInto(zone, since, desiredKeys, resultsLimit, page);
    if (!read.ok()) return fail(std::move(read).error());
    return page;
  }

  // recordZoneChanges() into `page`, whose contents it replaces, and the
  // one reading each database implements: a database may overwrite the
  // records the page already holds in place, so that a reader that passes
  // the same page to every call of a pass reuses their memory instead of
  // having each record allocated anew. After an error `page` holds nothing
  // of use.
  virtual CloudResult<Done> recordZoneChangesInto(
      const RecordZoneID& zone, const std::optional<std::string>& since,
      const std::optional<std::vector<std::string>>& desiredKeys, int resultsLimit,
      ZoneChangesPage& page) = 0;

  // Holds one snapshot of the library for the page reads that follow, until
  // releaseSnapshot() or any other call: the pages of one pass then show
  // the library as it was when the pass began, and a record rewritten
  // meanwhile comes once, old or new. Best effort: when no snapshot can be
  // held, the reads go on as without one. A database whose paged reads are
  // one snapshot by themselves, or that no other program writes, holds
  // nothing.
  virtual void holdSnapshot() {}
  virtual void releaseSnapshot() {}

  // The record with all its values. Errors: unknownItem when no such record
  // exists (zoneNotFound when its zone does not), storage errors.
  virtual CloudResult<Record> fetchRecord(const RecordID& id) = 0;

  // Saves `record` under the ifServerRecordUnchanged policy and returns the
  // record as stored, with its new changeTag. A record without changeTag is
  // new: if its name exists already the save fails with serverRecordChanged.
  // The first save into a zone creates the zone. Nothing changes on failure.
  virtual CloudResult<Record> saveRecord(const Record& record) = 0;

  // Saves several records, each judged on its own under `policy`. The call
  // fails as a whole only when the database itself cannot be written; a
  // record that loses the changeTag comparison gets serverRecordChanged in
  // its own entry and is left as the server has it.
  virtual CloudResult<ModifyResult> modifyRecords(const std::vector<Record>& saving,
                                                  SavePolicy policy) = 0;
};

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_RECORD_DATABASE_H_
