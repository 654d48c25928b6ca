#include "cloud/sqlite_record_database.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "cloud/change_sequence.h"
#include "cloud/library_location.h"
#include "cloud/save_rules.h"
#include "cloud/sqlite_companion_files.h"
#include "cloud/sqlite_library_connection.h"
#include "cloud/sqlite_library_file.h"

namespace orvane::cloud {
namespace {

// The table of records in format 1, as SQLite keeps its definition. Its
// change_seq is the rowid, so a zone's change feed is a range scan of the
// table in rowid order, and every change number is a distinct integer.
constexpr char kRecordsTable[] = R"sql(CREATE TABLE records(
  change_seq INTEGER PRIMARY KEY,
  zone_id INTEGER NOT NULL REFERENCES zones(zone_id),
  record_name TEXT NOT NULL,
  record_type TEXT NOT NULL,
  payload BLOB,
  updated_at REAL,
  UNIQUE(zone_id, record_name)
))sql";

// The tables of format 1. The user_version set last must be
// SqliteRecordDatabase::kSchemaVersion.
const std::string& schemaScript() {
  static const std::string script = std::string(R"sql(
CREATE TABLE counters(
  name TEXT PRIMARY KEY NOT NULL,
  value INTEGER NOT NULL
);
INSERT INTO counters(name, value) VALUES('change_sequence', 0);
CREATE TABLE zones(
  zone_id INTEGER PRIMARY KEY,
  zone_name TEXT NOT NULL,
  owner_name TEXT NOT NULL,
  UNIQUE(zone_name, owner_name)
);
)sql") + kRecordsTable + ";\nPRAGMA user_version = 1;\n";
  return script;
}

constexpr char kPayloadKey[] = "payload";
constexpr char kUpdatedAtKey[] = "updatedAt";

using Access = SqliteLibraryConnection::Access;

// Inside a transaction: whether the file holds a library of a format this
// program reads (true) or is an empty database that holds nothing yet
// (false). Anything else is refused with badDatabase.
CloudResult<bool> checkSchema(SqliteLibraryConnection& connection, Access access) {
  auto version = connection.integer(Sql::kUserVersion, access);
  if (!version.ok()) return fail(version.error());
  if (*version > SqliteRecordDatabase::kSchemaVersion) {
    return fail(newerFormatError("The Orvane library at " + connection.path(), *version,
                                 SqliteRecordDatabase::kSchemaVersion));
  }
  if (*version == SqliteRecordDatabase::kSchemaVersion) {
    // The change feed relies on change_seq being the rowid (distinct
    // integers, never NULL); a table changed by hand may not keep that.
    auto prepared = connection.statement(Sql::kRecordsTableSql, access);
    if (!prepared.ok()) return fail(prepared.error());
    StatementUse use(*prepared);
    int code = use.step();
    if (code != SQLITE_ROW && code != SQLITE_DONE) return fail(connection.error(code, access));
    if (code == SQLITE_DONE || use.text(0) != kRecordsTable) {
      return fail(connection.damaged("its table of records is not the one this program makes"));
    }
    return true;
  }
  if (*version == 0) {
    auto objects = connection.integer(Sql::kSchemaObjectCount, access);
    if (!objects.ok()) return fail(objects.error());
    if (*objects == 0) return false;
  }
  return fail(connection.damaged("it is a database of another program"));
}

// The id of `zone`, or nothing when the zone does not exist.
CloudResult<std::optional<std::int64_t>> findZone(SqliteLibraryConnection& connection,
                                                  const RecordZoneID& zone, Access access) {
  auto prepared = connection.statement(Sql::kFindZone, access);
  if (!prepared.ok()) return fail(prepared.error());
  StatementUse use(*prepared);
  use.bind(1, zone.zoneName);
  use.bind(2, zone.ownerName);
  int code = use.step();
  if (code == SQLITE_DONE) return std::optional<std::int64_t>();
  if (code != SQLITE_ROW) return fail(connection.error(code, access));
  return std::optional<std::int64_t>(use.integer(0));
}

// Inside a read transaction: the id of `zone`; zoneNotFound when the library
// holds nothing yet or not this zone.
CloudResult<std::int64_t> readableZone(SqliteLibraryConnection& connection,
                                       const RecordZoneID& zone) {
  auto schema = checkSchema(connection, Access::read);
  if (!schema.ok()) return fail(schema.error());
  if (!*schema) return fail(zoneNotFoundError(zone.zoneName));
  auto zoneId = findZone(connection, zone, Access::read);
  if (!zoneId.ok()) return fail(zoneId.error());
  if (!*zoneId) return fail(zoneNotFoundError(zone.zoneName));
  return **zoneId;
}

// Writes records inside one write transaction.
class RecordWriter {
 public:
  explicit RecordWriter(SqliteLibraryConnection& connection) : connection_(connection) {}

  // Saves `record` if `policy` allows it (no policy: an import, which
  // replaces whatever is stored). Returns the record as stored or its own
  // refusal; fails only when the library cannot be written.
  CloudResult<RecordResult> write(const Record& record, std::optional<SavePolicy> policy) {
    auto zoneId = zone(record.recordID.zoneID);
    if (!zoneId.ok()) return fail(zoneId.error());
    if (policy) {
      auto stored = storedSequence(*zoneId, record.recordID.recordName);
      if (!stored.ok()) return fail(stored.error());
      if (auto allowed = checkSave(record, *stored, *policy); !allowed.ok()) {
        return RecordResult{record.recordID, std::move(allowed).error()};
      }
    }
    auto sequence = connection_.integer(Sql::kNextSequence, Access::write);
    if (!sequence.ok()) return fail(sequence.error());
    auto prepared = connection_.statement(Sql::kUpsertRecord, Access::write);
    if (!prepared.ok()) return fail(prepared.error());
    {
      StatementUse use(*prepared);
      use.bind(1, *sequence);
      use.bind(2, *zoneId);
      use.bind(3, record.recordID.recordName);
      use.bind(4, record.recordType);
      use.bindBlob(5, record.payload);
      use.bind(6, record.updatedAt);
      int code = use.step();
      if ((code & 0xff) == SQLITE_TOOBIG) return fail(tooLarge(record));
      // The counter is above every stored sequence unless someone else
      // wrote into the file: a broken constraint means a damaged library.
      if ((code & 0xff) == SQLITE_CONSTRAINT) {
        return fail(connection_.corrupted("its change counter is behind its records (" +
                                          std::string(sqlite3_errmsg(connection_.db())) + ")"));
      }
      if (code != SQLITE_DONE) return fail(connection_.error(code, Access::write));
    }
    // What the caller is told was saved is what the library now holds.
    auto stored = storedRecord(*zoneId, record.recordID);
    if (!stored.ok()) return fail(stored.error());
    if (stored->changeTag != changeTagFor(*sequence)) {
      return fail(connection_.corrupted("the record " + record.recordID.recordName +
                                        " cannot be read back as it was written"));
    }
    return RecordResult{record.recordID, std::move(stored).value()};
  }

 private:
  // limitExceeded for a record over the connection's length limit.
  CloudError tooLarge(const Record& record) const {
    const int limit = sqlite3_limit(connection_.db(), SQLITE_LIMIT_LENGTH, -1);
    return {ErrorCode::limitExceeded,
            "The memory " + record.recordID.recordName +
                " is too large to store in the Orvane library at " + connection_.path() + " (" +
                std::to_string(record.payload ? record.payload->size() : 0) +
                " bytes of payload; a record may hold at most " + std::to_string(limit) +
                " bytes). Nothing was saved."};
  }

  // The record `id` as the library holds it, inside the write transaction.
  CloudResult<Record> storedRecord(std::int64_t zoneId, const RecordID& id) {
    auto prepared = connection_.statement(Sql::kFetchRecord, Access::write);
    if (!prepared.ok()) return fail(prepared.error());
    StatementUse use(*prepared);
    use.bind(1, zoneId);
    use.bind(2, id.recordName);
    int code = use.step();
    if (code == SQLITE_DONE) {
      return fail(connection_.corrupted("the record " + id.recordName +
                                        " is missing right after it was written"));
    }
    if (code != SQLITE_ROW) return fail(connection_.error(code, Access::write));
    Record record;
    record.recordID = id;
    record.changeTag = changeTagFor(use.integer(0));
    record.recordType = use.text(1);
    record.payload = use.blob(2);
    record.updatedAt = use.real(3);
    return record;
  }

 private:
  CloudResult<std::int64_t> zone(const RecordZoneID& zoneID) {
    for (const auto& [known, id] : zones_) {
      if (known == zoneID) return id;
    }
    auto found = findZone(connection_, zoneID, Access::write);
    if (!found.ok()) return fail(found.error());
    std::int64_t id = 0;
    if (*found) {
      id = **found;
    } else {
      auto prepared = connection_.statement(Sql::kInsertZone, Access::write);
      if (!prepared.ok()) return fail(prepared.error());
      StatementUse use(*prepared);
      use.bind(1, zoneID.zoneName);
      use.bind(2, zoneID.ownerName);
      int code = use.step();
      if (code != SQLITE_DONE) return fail(connection_.error(code, Access::write));
      id = sqlite3_last_insert_rowid(connection_.db());
    }
    zones_.emplace_back(zoneID, id);
    return id;
  }

  CloudResult<std::optional<ChangeSequence>> storedSequence(std::int64_t zoneId,
                                                            const std::string& name) {
    auto prepared = connection_.statement(Sql::kStoredSequence, Access::write);
    if (!prepared.ok()) return fail(prepared.error());
    StatementUse use(*prepared);
    use.bind(1, zoneId);
    use.bind(2, name);
    int code = use.step();
    if (code == SQLITE_DONE) return std::optional<ChangeSequence>();
    if (code != SQLITE_ROW) return fail(connection_.error(code, Access::write));
    return std::optional<ChangeSequence>(use.integer(0));
  }

  SqliteLibraryConnection& connection_;
  std::vector<std::pair<RecordZoneID, std::int64_t>> zones_;
};

// Puts `results`, read from a damaged table out of change order, in change
// order (`sequences` holds their change numbers), each record once: a page
// of the table listed twice delivers its rows twice.
void deliverInChangeOrder(std::vector<RecordResult>& results,
                          const std::vector<ChangeSequence>& sequences) {
  std::vector<std::size_t> order(results.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sequences[a] < sequences[b]; });
  std::vector<RecordResult> sorted;
  sorted.reserve(results.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && sequences[order[i]] == sequences[order[i - 1]]) continue;
    sorted.push_back(std::move(results[order[i]]));
  }
  results = std::move(sorted);
}

}  // namespace

SqliteRecordDatabase::SqliteRecordDatabase(std::string path, std::chrono::milliseconds busyTimeout)
    : path_(std::move(path)),
      busyTimeout_(busyTimeout),
      acceptedLog_(std::make_unique<AcceptedLog>()) {}

SqliteRecordDatabase::~SqliteRecordDatabase() = default;

CloudResult<SqliteLibraryConnection*> SqliteRecordDatabase::connect(bool forWriting) {
  if (auto named = checkLibraryName(path_); !named.ok()) {
    connection_.reset();
    return fail(std::move(named).error());
  }
  struct stat file;
  if (::stat(path_.c_str(), &file) != 0) {
    int failure = errno;
    connection_.reset();
    if (failure != ENOENT) return fail(openError(path_, systemReason(failure)));
    if (!forWriting) return static_cast<SqliteLibraryConnection*>(nullptr);
    if (auto created = createLibraryFile(path_); !created.ok()) return fail(created.error());
    if (::stat(path_.c_str(), &file) != 0) return fail(openError(path_, systemReason(errno)));
  }
  if (!S_ISREG(file.st_mode)) {
    connection_.reset();
    return fail(openError(path_, "it is not a regular file"));
  }
  // SQLite would apply the log or journal beside the file; one that was not
  // written for it must not even be looked at. Checked before every call, as
  // a copy can be dropped beside the file at any time.
  if (auto companions = checkCompanions(path_, *acceptedLog_); !companions.ok()) {
    connection_.reset();
    return fail(foreignCompanionError(path_, companions.error()));
  }
  // An empty file is an empty library. SQLite would discard a journal or log
  // left beside it, so a read does not open it.
  if (!forWriting && file.st_size == 0) {
    connection_.reset();
    return static_cast<SqliteLibraryConnection*>(nullptr);
  }
  // A connection opened read-only is opened again once the file may be
  // written, so a write is refused only while the file is really read-only.
  if (connection_ && connection_->isFile(file) && connection_->reusable() &&
      (!forWriting || connection_->writable() || !isWritable(path_))) {
    return connection_.get();
  }
  connection_.reset();
  auto opened = openConnection(forWriting);
  if (opened.ok()) (*opened)->setFile(file);
  return opened;
}

CloudResult<SqliteLibraryConnection*> SqliteRecordDatabase::openConnection(bool forWriting) {
  using Mode = SqliteLibraryConnection::Mode;
  Mode mode = Mode::readWrite;
  std::string name = fileUri(path_);
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_URI;
  struct stat companion;
  const bool indexPresent = ::access((path_ + "-shm").c_str(), F_OK) == 0;
  const bool logPresent = ::stat((path_ + "-wal").c_str(), &companion) == 0;
  const bool logEmpty = !logPresent || companion.st_size == 0;
  const bool journalPresent =
      ::stat((path_ + "-journal").c_str(), &companion) == 0 && companion.st_size > 0;
  // A read may have to create or grow the log's index, which a full disk has
  // no room for. With an empty log and no journal nobody can be writing the
  // file (a writer would need room as well), so it is read as it is, for
  // this call.
  const bool readOnFullDisk = !forWriting && logEmpty && !journalPresent && !hasRoomForIndex(path_);
  if (isWritable(path_) && !readOnFullDisk) {
    flags |= SQLITE_OPEN_READWRITE;
  } else if (!readOnFullDisk && (indexPresent || logPresent || journalPresent)) {
    // SQLite refuses a read that needs a journal rolled back it cannot write.
    mode = Mode::readOnly;
    flags |= SQLITE_OPEN_READONLY;
  } else {
    // No log, and none can be made (or room for its index): nobody is
    // writing the file. SQLite reads such a file only when told that it
    // cannot change.
    mode = Mode::snapshot;
    flags |= SQLITE_OPEN_READONLY;
    name += "?immutable=1";
  }
  sqlite3* raw = nullptr;
  int code = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  auto connection = std::make_unique<SqliteLibraryConnection>(path_, DatabaseHandle(raw), mode);
  if (raw == nullptr) return fail(openError(path_, sqlite3_errstr(code)));
  if (code != SQLITE_OK) return fail(connection->error(code, Access::read));

  sqlite3_busy_timeout(raw, static_cast<int>(busyTimeout_.count()));
  if (lengthLimit_) sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, *lengthLimit_);
  // The file may come from anywhere: its schema may run nothing of its own.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  // A commit returns only once it is on disk.
  code = sqlite3_exec(raw, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return fail(connection->error(code, Access::read));

  connection_ = std::move(connection);
  return connection_.get();
}

void SqliteRecordDatabase::holdSnapshot() {
  releaseSnapshot();
  auto connected = connect(/*forWriting=*/false);
  if (!connected.ok() || *connected == nullptr) return;
  SqliteLibraryConnection* connection = *connected;
  if (!connection->run(Sql::kBegin, Access::read).ok()) return;
  // BEGIN waits for the first read to take its snapshot: it is taken now.
  if (sqlite3_exec(connection->db(), "SELECT count(*) FROM sqlite_master", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    (void)connection->run(Sql::kRollback, Access::read);
    return;
  }
  snapshotOn_ = connection;
}

void SqliteRecordDatabase::releaseSnapshot() {
  SqliteLibraryConnection* held = std::exchange(snapshotOn_, nullptr);
  // A connection closed since has ended the transaction with it.
  if (held == nullptr || connection_.get() != held || sqlite3_get_autocommit(held->db()) != 0) {
    return;
  }
  (void)held->run(Sql::kRollback, Access::read);
}

CloudResult<AccountStatus> SqliteRecordDatabase::accountStatus() {
  releaseSnapshot();
  auto connected = connect(/*forWriting=*/false);
  if (!connected.ok()) return fail(connected.error());
  SqliteLibraryConnection* connection = *connected;
  if (connection == nullptr) return AccountStatus::available;
  SqliteTransaction transaction(*connection, Access::read);
  if (auto begun = transaction.begin(); !begun.ok()) return fail(begun.error());
  if (auto schema = checkSchema(*connection, Access::read); !schema.ok()) {
    return fail(schema.error());
  }
  if (auto committed = transaction.commit(); !committed.ok()) return fail(committed.error());
  return AccountStatus::available;
}

CloudResult<Done> SqliteRecordDatabase::recordZoneChangesInto(
    const RecordZoneID& zone, const std::optional<std::string>& since,
    const std::optional<std::vector<std::string>>& desiredKeys, int resultsLimit,
    ZoneChangesPage& page) {
  auto start = pageStart(since, resultsLimit);
  if (!start.ok()) return fail(start.error());
  const ChangeSequence after = *start;

  auto connected = connect(/*forWriting=*/false);
  if (!connected.ok()) return fail(connected.error());
  SqliteLibraryConnection* connection = *connected;
  if (connection == nullptr) return fail(zoneNotFoundError(zone.zoneName));
  // Within a held snapshot the page is read in its transaction.
  const bool held = snapshotOn_ == connection && sqlite3_get_autocommit(connection->db()) == 0;
  std::optional<SqliteTransaction> transaction;
  if (!held) {
    transaction.emplace(*connection, Access::read);
    if (auto begun = transaction->begin(); !begun.ok()) return fail(begun.error());
  }
  auto zoneId = readableZone(*connection, zone);
  if (!zoneId.ok()) return fail(zoneId.error());
  auto issued = connection->integer(Sql::kLastSequence, Access::read);
  if (!issued.ok()) return fail(issued.error());
  // A paged read must be able to go on from every page it delivers: the
  // change numbers must be what the counter hands out (1 and up, none above
  // the counter). Both ends of the rowid range cost a lookup each.
  const bool paged = resultsLimit != kNoResultsLimit;
  if (paged) {
    auto highest = connection->optionalInteger(Sql::kHighestSequence, Access::read);
    if (!highest.ok()) return fail(highest.error());
    if (*highest && **highest > *issued) {
      return fail(connection->corrupted("its change counter (" + std::to_string(*issued) +
                                        ") is behind its records (change " +
                                        std::to_string(**highest) + ")"));
    }
    if (!since) {
      auto lowest = connection->optionalInteger(Sql::kLowestSequence, Access::read);
      if (!lowest.ok()) return fail(lowest.error());
      if (*lowest && **lowest < 1) {
        return fail(connection->corrupted("a record carries the change number " +
                                          std::to_string(**lowest) + ", below the first one"));
      }
    }
  }
  if (after > *issued) return fail(foreignTokenError());

  bool wantPayload = true;
  bool wantUpdatedAt = true;
  if (desiredKeys) {
    auto wants = [&](std::string_view key) {
      for (const auto& desired : *desiredKeys) {
        if (desired == key) return true;
      }
      return false;
    };
    wantPayload = wants(kPayloadKey);
    wantUpdatedAt = wants(kUpdatedAtKey);
  }
  Sql query = wantPayload ? (wantUpdatedAt ? Sql::kChangesWithAll : Sql::kChangesWithPayload)
                          : (wantUpdatedAt ? Sql::kChangesWithUpdatedAt : Sql::kChangesBare);
  auto prepared = connection->statement(query, Access::read);
  if (!prepared.ok()) return fail(prepared.error());

  std::vector<RecordResult>& results = page.modificationResults;
  std::vector<ChangeSequence> sequences;  // of the delivered records, for a read without limit
  std::size_t delivered = 0;
  page.moreComing = false;
  ChangeSequence lastDelivered = after;
  bool ordered = true;
  {
    StatementUse use(*prepared);
    use.bind(1, *zoneId);
    // A read without limit from the start takes in change numbers that a
    // damaged file holds below the first (a paged read has refused those).
    use.bind(2, paged || since ? after : std::numeric_limits<std::int64_t>::min());
    // One row past the limit tells whether more is coming.
    use.bind(3, paged ? std::int64_t{resultsLimit} + 1 : std::int64_t{-1});
    const auto limit = static_cast<std::size_t>(resultsLimit);
    int code;
    while ((code = use.step()) == SQLITE_ROW) {
      // Rows come in rowid order straight from the table's pages, so a page
      // of the table out of place or listed twice shows here, and nowhere
      // else: the next token would go back, and a reader would go round.
      if (!use.isInteger(0)) {
        return fail(connection->corrupted("a record carries a change number that is no integer"));
      }
      const ChangeSequence sequence = use.integer(0);
      if (sequence <= lastDelivered) {
        if (paged) {
          return fail(connection->corrupted("its records come out of change order (change " +
                                            std::to_string(sequence) + " after change " +
                                            std::to_string(lastDelivered) + ")"));
        }
        ordered = false;
      }
      if (paged && delivered == limit) {
        page.moreComing = true;
        code = SQLITE_DONE;
        break;
      }
      lastDelivered = std::max(lastDelivered, sequence);
      if (!paged) sequences.push_back(sequence);
      if (delivered == results.size()) results.emplace_back();
      RecordResult& result = results[delivered++];
      // A record of the page from an earlier call mostly holds the same
      // zone and type already: those are copied only when they differ.
      use.assignText(1, result.recordID.recordName);
      if (result.recordID.zoneID != zone) result.recordID.zoneID = zone;
      auto* record = std::get_if<Record>(&result.outcome);
      if (record == nullptr) record = &result.outcome.emplace<Record>();
      record->recordID.recordName = result.recordID.recordName;
      if (record->recordID.zoneID != zone) record->recordID.zoneID = zone;
      use.assignText(2, record->recordType);
      int column = 3;
      if (wantPayload) {
        use.assignBlob(column++, record->payload);
      } else {
        record->payload.reset();
      }
      record->updatedAt = wantUpdatedAt ? use.real(column++) : std::nullopt;
      record->changeTag = changeTagFor(sequence);
    }
    results.resize(delivered);
    if (code != SQLITE_DONE) return fail(connection->error(code, Access::read));
  }
  if (transaction) {
    if (auto committed = transaction->commit(); !committed.ok()) return fail(committed.error());
  }
  if (!ordered) deliverInChangeOrder(results, sequences);
  page.changeToken = encodeChangeToken(lastDelivered);
  return Done{};
}

CloudResult<Record> SqliteRecordDatabase::fetchRecord(const RecordID& id) {
  releaseSnapshot();
  auto connected = connect(/*forWriting=*/false);
  if (!connected.ok()) return fail(connected.error());
  SqliteLibraryConnection* connection = *connected;
  if (connection == nullptr) return fail(zoneNotFoundError(id.zoneID.zoneName));
  SqliteTransaction transaction(*connection, Access::read);
  if (auto begun = transaction.begin(); !begun.ok()) return fail(begun.error());
  auto zoneId = readableZone(*connection, id.zoneID);
  if (!zoneId.ok()) return fail(zoneId.error());
  auto prepared = connection->statement(Sql::kFetchRecord, Access::read);
  if (!prepared.ok()) return fail(prepared.error());

  Record record;
  {
    StatementUse use(*prepared);
    use.bind(1, *zoneId);
    use.bind(2, id.recordName);
    int code = use.step();
    if (code == SQLITE_DONE) return fail(recordNotFoundError(id.recordName));
    if (code != SQLITE_ROW) return fail(connection->error(code, Access::read));
    record.recordID = id;
    record.changeTag = changeTagFor(use.integer(0));
    record.recordType = use.text(1);
    record.payload = use.blob(2);
    record.updatedAt = use.real(3);
  }
  if (auto committed = transaction.commit(); !committed.ok()) return fail(committed.error());
  return record;
}

CloudResult<SqliteLibraryConnection*> SqliteRecordDatabase::connectForWriting(bool create) {
  if (!create) {
    // A missing file stays missing: only look.
    auto existing = connect(/*forWriting=*/false);
    if (!existing.ok() || *existing == nullptr) return existing;
  }
  auto connected = connect(/*forWriting=*/true);
  if (!connected.ok()) return fail(connected.error());
  SqliteLibraryConnection& connection = **connected;
  if (!connection.writable()) return fail(connection.error(SQLITE_READONLY, Access::write));
  if (!connection.walChecked()) {
    // Persistent in the file; set here and not on read, so a read never
    // changes the file. The page size of a new file must be set first: the
    // log fixes it. A file system without WAL support keeps its mode.
    if (auto pageSize = connection.run(Sql::kNewFilePageSize, Access::write); !pageSize.ok()) {
      return fail(pageSize.error());
    }
    if (auto wal = connection.run(Sql::kJournalModeWal, Access::write); !wal.ok()) {
      return fail(wal.error());
    }
    connection.setWalChecked();
  }
  return &connection;
}

void SqliteRecordDatabase::checkpoint(SqliteLibraryConnection& connection) {
  // Fold the log back into the file, so that between calls the file holds
  // everything by itself: a copy of it is complete, and a file moved over it
  // meets an empty log instead of this one's pages. The write is durable
  // already, so a checkpoint that readers hold up is left for the next write
  // rather than waited for.
  sqlite3_busy_timeout(connection.db(), 0);
  sqlite3_wal_checkpoint_v2(connection.db(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(connection.db(), static_cast<int>(busyTimeout_.count()));
}

CloudResult<std::vector<RecordResult>> SqliteRecordDatabase::writeRecords(
    const std::vector<Record>& records, std::optional<SavePolicy> policy) {
  releaseSnapshot();
  auto written = writeRecordsOnce(records, policy);
  // A full disk can leave the connection with a log index it could not
  // size: the next call opens the file again, and may read it as it is.
  if (!written.ok() && written.error().code == ErrorCode::quotaExceeded) connection_.reset();
  return written;
}

CloudResult<std::vector<RecordResult>> SqliteRecordDatabase::writeRecordsOnce(
    const std::vector<Record>& records, std::optional<SavePolicy> policy) {
  std::vector<RecordResult> results;
  results.reserve(records.size());
  // Records that cannot be stored at all are refused before the file is
  // touched, so that a refused write never creates a library.
  std::vector<bool> savable;
  savable.reserve(records.size());
  bool anySavable = false;
  for (const Record& record : records) {
    auto checked = checkSavable(record);
    if (!checked.ok() && !policy) return fail(std::move(checked).error());
    savable.push_back(checked.ok());
    anySavable = anySavable || checked.ok();
    results.push_back(
        RecordResult{record.recordID, checked.ok() ? CloudError{} : std::move(checked).error()});
  }
  if (!anySavable) return results;

  auto connected = connectForWriting(/*create=*/true);
  if (!connected.ok()) return fail(connected.error());
  SqliteLibraryConnection& connection = **connected;

  SqliteTransaction transaction(connection, Access::write);
  if (auto begun = transaction.begin(); !begun.ok()) return fail(begun.error());
  auto schema = checkSchema(connection, Access::write);
  if (!schema.ok()) return fail(schema.error());
  if (!*schema) {
    int code = sqlite3_exec(connection.db(), schemaScript().c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return fail(connection.error(code, Access::write));
  }
  RecordWriter writer(connection);
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!savable[i]) continue;
    auto written = writer.write(records[i], policy);
    if (!written.ok()) return fail(written.error());
    results[i] = std::move(*written);
  }
  if (auto committed = transaction.commit(); !committed.ok()) return fail(committed.error());
  connection.setWrote();
  checkpoint(connection);
  return results;
}

CloudResult<Record> SqliteRecordDatabase::saveRecord(const Record& record) {
  auto written = writeRecords({record}, SavePolicy::ifServerRecordUnchanged);
  if (!written.ok()) return fail(written.error());
  RecordResult& result = written->front();
  if (!result.ok()) return fail(std::get<CloudError>(std::move(result.outcome)));
  return std::get<Record>(std::move(result.outcome));
}

CloudResult<ModifyResult> SqliteRecordDatabase::modifyRecords(const std::vector<Record>& saving,
                                                              SavePolicy policy) {
  auto written = writeRecords(saving, policy);
  if (!written.ok()) return fail(written.error());
  return ModifyResult{std::move(*written)};
}

void SqliteRecordDatabase::setLengthLimitForTesting(int bytes) {
  lengthLimit_ = bytes;
  if (connection_) sqlite3_limit(connection_->db(), SQLITE_LIMIT_LENGTH, bytes);
}

CloudResult<Done> SqliteRecordDatabase::importRecords(const std::vector<Record>& records) {
  auto written = writeRecords(records, std::nullopt);
  if (!written.ok()) return fail(written.error());
  return Done{};
}

CloudResult<Done> SqliteRecordDatabase::deleteRecords(const RecordZoneID& zone,
                                                      const std::vector<std::string>& recordNames) {
  releaseSnapshot();
  if (recordNames.empty()) return Done{};
  auto connected = connectForWriting(/*create=*/false);
  if (!connected.ok()) return fail(connected.error());
  if (*connected == nullptr) return fail(recordNotFoundError(recordNames.front()));
  SqliteLibraryConnection& connection = **connected;

  SqliteTransaction transaction(connection, Access::write);
  if (auto begun = transaction.begin(); !begun.ok()) return fail(begun.error());
  auto schema = checkSchema(connection, Access::write);
  if (!schema.ok()) return fail(schema.error());
  if (!*schema) return fail(recordNotFoundError(recordNames.front()));
  auto zoneId = findZone(connection, zone, Access::write);
  if (!zoneId.ok()) return fail(zoneId.error());
  if (!*zoneId) return fail(recordNotFoundError(recordNames.front()));
  auto prepared = connection.statement(Sql::kDeleteRecord, Access::write);
  if (!prepared.ok()) return fail(prepared.error());

  std::vector<std::string_view> deleted;
  for (const std::string& name : recordNames) {
    if (std::find(deleted.begin(), deleted.end(), name) != deleted.end()) continue;
    StatementUse use(*prepared);
    use.bind(1, **zoneId);
    use.bind(2, name);
    int code = use.step();
    if (code != SQLITE_DONE) return fail(connection.error(code, Access::write));
    // The transaction is rolled back when it ends uncommitted.
    if (sqlite3_changes(connection.db()) == 0) return fail(recordNotFoundError(name));
    deleted.push_back(name);
  }
  if (auto committed = transaction.commit(); !committed.ok()) return fail(committed.error());
  connection.setWrote();
  checkpoint(connection);
  return Done{};
}

}  // namespace orvane::cloud
