/*
 * Keeps records in a PostgreSQL schema and answers calls to fetch, page through, save, import and
 * delete them. A call checks what it can without a server, then hands an attempt to withSession(),
 * which reuses or opens the one connection and may run the attempt twice. Saving and importing
 * follow one order: begin, check or make the tables, lock the zones, take change sequences from
 * the locked zones, store the last ones, commit. A paged read can outlast its call: its
 * transaction stays open in the session for the next page.
 */
#include "cloud/postgres_record_database.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "cloud/change_sequence.h"
#include "cloud/libpq_library.h"
#include "cloud/postgres_binary.h"
#include "cloud/postgres_change_feed.h"
#include "cloud/postgres_connection_setting.h"
#include "cloud/postgres_errors.h"
#include "cloud/postgres_library_check.h"
#include "cloud/postgres_session.h"
#include "cloud/postgres_statements.h"
#include "cloud/save_rules.h"

namespace orvane::cloud {

bool isPostgresUri(std::string_view location) {
  for (std::string_view scheme : {"postgresql://", "postgres://"}) {
    // The size is tested first, as std::equal() would read past the end of a shorter location.
    if (location.size() >= scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), location.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      return true;
    }
  }
  return false;
}

namespace {

using postgres::checkFormat;
using postgres::CopyRows;
using postgres::FetchColumn;
using postgres::inspectLibrary;
using postgres::kBeginWrite;
using postgres::kByteaOid;
using postgres::kFloat8Oid;
using postgres::kInt4Oid;
using postgres::kInt8Oid;
using postgres::kTextOid;
using postgres::LibraryPresence;
using postgres::meansNoLibrary;
using postgres::missingVersion;
using postgres::PageRequest;
using postgres::Params;
using postgres::prepareLibrary;
using postgres::readChanges;
using postgres::Rows;
using postgres::Sql;
using postgres::Transaction;
using postgres::unexpectedColumns;

constexpr char kPayloadKey[] = "payload";
constexpr char kUpdatedAtKey[] = "updatedAt";

// A zone whose row the write transaction holds: its id, and its last change
// sequence as found and as the transaction has taken them since.
struct LockedZone {
  RecordZoneID zone;
  std::int64_t id = 0;
  ChangeSequence found = 0;
  ChangeSequence last = 0;
};

// Locks the row of `zone` for the rest of the transaction, first creating
// the zone when `create`; nothing when it does not exist.
CloudResult<std::optional<LockedZone>> lockZone(PostgresSession& session, const RecordZoneID& zone,
                                                bool create) {
  // Round 0 looks for the row; when it is missing and may be made, it is inserted, and round 1
  // locks it through the same statement, which also gives its id. A row still missing then is an
  // error, so the loop ends after two rounds at most.
  for (int round = 0;; ++round) {
    auto result = session.exec(Sql::lockZone, Params().text(zone.zoneName).text(zone.ownerName));
    if (!result.ok()) return fail(std::move(result).error());
    Rows rows(result->get());
    if (!rows.shaped({kInt8Oid, kInt8Oid})) return fail(unexpectedColumns(session));
    if (rows.count() == 1) {
      ChangeSequence last = rows.int8(0, 1);
      return std::optional<LockedZone>(LockedZone{zone, rows.int8(0, 0), last, last});
    }
    if (!create) return std::optional<LockedZone>();
    if (round > 0) {
      return fail(postgresDamagedError(session.location(), "a new zone could not be found"));
    }
    auto inserted =
        session.exec(Sql::insertZone, Params().text(zone.zoneName).text(zone.ownerName), 0);
    if (!inserted.ok()) return fail(std::move(inserted).error());
  }
}

// The zones one write transaction has locked, each locked at its first use.
class ZoneLocks {
 public:
  explicit ZoneLocks(PostgresSession& session) : session_(session) {}

  // The pointer stays valid while further zones are added, and callers take sequences by raising
  // `last` through it. A zone that does not exist yet is created.
  CloudResult<LockedZone*> zone(const RecordZoneID& zone) {
    for (auto& locked : zones_) {
      if (locked.zone == zone) return &locked;
    }
    auto locked = lockZone(session_, zone, /*create=*/true);
    if (!locked.ok()) return fail(std::move(locked).error());
    // The first star opens the result, the second the optional, which holds a zone here: with
    // `create` set, lockZone() gives a zone or an error.
    zones_.push_back(**locked);
    return &zones_.back();
  }

  // Locks the rows of `all` zones, in one order for every writer, so that two
  // writers of the same zones never wait for each other in a circle.
  CloudResult<Done> lockAll(std::vector<RecordZoneID> all) {
    auto key = [](const RecordZoneID& zone) { return std::tie(zone.zoneName, zone.ownerName); };
    std::sort(all.begin(), all.end(),
              [&](const auto& a, const auto& b) { return key(a) < key(b); });
    // unique() drops equal neighbours, which the sort has brought together: zones B, A, B become
    // A, B.
    all.erase(std::unique(all.begin(), all.end()), all.end());
    for (const auto& each : all) {
      if (auto locked = zone(each); !locked.ok()) return fail(std::move(locked).error());
    }
    return Done{};
  }

  // Stores the sequences taken, before the commit.
  CloudResult<Done> store() {
    for (const auto& locked : zones_) {
      // Nothing has to be stored when every save into the zone was refused. Otherwise one update
      // covers all its records: found at 7, three saves leave 10 to write.
      if (locked.last == locked.found) continue;
      auto set = session_.exec(Sql::setLastChange, Params().int8(locked.id).int8(locked.last), 0);
      if (!set.ok()) return fail(std::move(set).error());
    }
    return Done{};
  }

 private:
  PostgresSession& session_;
  // A deque, because push_back() leaves pointers to its elements valid; a vector could move the
  // zones that zone() has handed out.
  std::deque<LockedZone> zones_;
};

CloudResult<std::optional<ChangeSequence>> storedSequence(PostgresSession& session,
                                                          std::int64_t zoneId,
                                                          const std::string& name) {
  auto result = session.exec(Sql::storedSequence, Params().int8(zoneId).text(name));
  if (!result.ok()) return fail(std::move(result).error());
  Rows rows(result->get());
  if (!rows.shaped({kInt8Oid})) return fail(unexpectedColumns(session));
  if (rows.count() == 0) return std::optional<ChangeSequence>();
  return std::optional<ChangeSequence>(rows.int8(0, 0));
}

// Writes `records` under `policy` in one transaction; `results` holds an
// entry for each record already, the refusal of those not `savable`.
CloudResult<std::vector<RecordResult>> writeRecords(PostgresSession& session,
                                                    const std::vector<Record>& records,
                                                    const std::vector<bool>& savable,
                                                    std::vector<RecordResult> results,
                                                    SavePolicy policy) {
  // A return before end() leaves the transaction to be rolled back, so the allowed records are
  // saved together or not at all.
  Transaction transaction(session, kBeginWrite, /*writes=*/true);
  if (auto begun = transaction.begin(); !begun.ok()) return fail(std::move(begun).error());
  // Comes before the zones are locked: prepareLibrary() may restart the transaction, which would
  // give up the locks.
  if (auto ready = prepareLibrary(session, transaction); !ready.ok()) {
    return fail(std::move(ready).error());
  }
  ZoneLocks zones(session);
  std::vector<RecordZoneID> touched;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Refused records are left out, since locking a zone creates it when it is missing.
    if (savable[i]) touched.push_back(records[i].recordID.zoneID);
  }
  if (auto locked = zones.lockAll(std::move(touched)); !locked.ok()) {
    return fail(std::move(locked).error());
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!savable[i]) continue;
    const Record& record = records[i];
    auto zone = zones.zone(record.recordID.zoneID);
    if (!zone.ok()) return fail(std::move(zone).error());
    // The zone's row is locked by now, so another writer that locks it first cannot change the
    // record between this read and the write below. A name given twice in one call finds the
    // sequence of its first write here.
    auto stored = storedSequence(session, (*zone)->id, record.recordID.recordName);
    if (!stored.ok()) return fail(std::move(stored).error());
    // A refusal under the policy belongs to this record alone; the others go on and the
    // transaction still commits.
    if (auto allowed = checkSave(record, *stored, policy); !allowed.ok()) {
      results[i] = RecordResult{record.recordID, std::move(allowed).error()};
      continue;
    }
    // Taken after the check, so that a refused record uses up no number: with `last` at 7, three
    // records that are allowed, refused and allowed get 8, none and 9.
    const ChangeSequence sequence = ++(*zone)->last;
    auto written = session.exec(Sql::upsertRecord,
                                Params()
                                    .int8((*zone)->id)
                                    .text(record.recordID.recordName)
                                    .int8(sequence)
                                    .text(record.recordType)
                                    .bytes(record.payload)
                                    .float8(record.updatedAt),
                                0);
    if (!written.ok()) return fail(std::move(written).error());
    Record saved = record;
    saved.changeTag = changeTagFor(sequence);
    results[i] = RecordResult{record.recordID, std::move(saved)};
  }
  // Must come before the commit: if the zone's row kept its old number, the next writer would hand
  // out the same sequences again.
  if (auto stored = zones.store(); !stored.ok()) return fail(std::move(stored).error());
  if (auto committed = transaction.end(); !committed.ok()) {
    return fail(std::move(committed).error());
  }
  return results;
}

bool wantsKey(const std::optional<std::vector<std::string>>& desiredKeys, std::string_view key) {
  // No list asks for every field; an empty list asks for none.
  if (!desiredKeys) return true;
  return std::find(desiredKeys->begin(), desiredKeys->end(), key) != desiredKeys->end();
}

}  // namespace

// --- The database.

PostgresRecordDatabase::PostgresRecordDatabase(std::string uri, PostgresTimeouts timeouts,
                                               std::string role)
    : uri_(postgres::inLibpqForm(std::move(uri))), timeouts_(timeouts), role_(std::move(role)) {}

PostgresRecordDatabase::~PostgresRecordDatabase() = default;

// Works without a connection. An open session knows its location; otherwise the setting is parsed,
// and one that cannot be used gets a wording that repeats nothing of it.
std::string PostgresRecordDatabase::location() const {
  if (session_) return session_->location();
  if (!libPq().ok()) return "the PostgreSQL server that the library setting names";
  postgres::ConnectionSetting setting = postgres::readConnectionSetting(uri_);
  if (setting.refusal) return "the PostgreSQL server that the library setting names";
  std::string host = std::move(setting.host), port = std::move(setting.port),
              database = std::move(setting.database), user = std::move(setting.user);
  auto fromEnvironment = [](std::string& value, const char* name, const char* fallback) {
    if (!value.empty()) return;
    const char* set = std::getenv(name);
    value = set != nullptr && *set != '\0' ? set : fallback;
  };
  fromEnvironment(host, "PGHOST", "/var/run/postgresql");
  fromEnvironment(port, "PGPORT", "5432");
  fromEnvironment(user, "PGUSER", "");
  // Comes after the user, whose name is the default for the database: with "host=h user=u" and no
  // PG variables set, the result names database "u" at h:5432.
  fromEnvironment(database, "PGDATABASE", user.c_str());
  return postgresLocation(host, port, database);
}

CloudResult<PostgresSession*> PostgresRecordDatabase::session() {
  if (session_ && !session_->broken()) return session_.get();
  // The broken session is dropped before a new one is opened, so a failed open leaves session_
  // empty and the next call tries again.
  session_.reset();
  auto opened = PostgresSession::open(uri_, timeouts_, role_);
  if (!opened.ok()) return fail(std::move(opened).error());
  session_ = std::move(*opened);
  return session_.get();
}

// Runs `attempt` on a working session, and once more on a new one when the connection broke under
// it, as an idle connection may be found dead at its next use. Since it can run twice, an attempt
// must not use up what it captures. An error on a connection that still works is returned at once.
template <class T, class Attempt>
CloudResult<T> PostgresRecordDatabase::withSession(Attempt attempt, bool continuesRead) {
  for (int round = 0;; ++round) {
    auto opened = session();
    if (!opened.ok()) return fail(std::move(opened).error());
    PostgresSession& session = **opened;
    session.startCall(continuesRead);
    CloudResult<T> result = attempt(session);
    if (!session.broken()) return result;
    // A second run is ruled out once a commit was sent, as the write might then be made twice. A
    // result that succeeded is kept even if the connection broke afterwards, as it could during
    // the last statement of importRecords().
    const bool repeat = round == 0 && !result.ok() && !session.commitSent();
    session_.reset();
    if (!repeat) return result;
  }
}

CloudResult<AccountStatus> PostgresRecordDatabase::accountStatus() {
  return withSession<AccountStatus>([](PostgresSession& session) -> CloudResult<AccountStatus> {
    auto presence = inspectLibrary(session);
    if (!presence.ok()) return fail(std::move(presence).error());
    // A role without a library can still get one with its first write, so the account counts as
    // available. For the same reason the yes or no of checkFormat() is ignored below and just its
    // error matters.
    if (*presence == LibraryPresence::none) return AccountStatus::available;
    auto format = checkFormat(session);
    if (!format.ok()) return fail(std::move(format).error());
    return AccountStatus::available;
  });
}

CloudResult<bool> PostgresRecordDatabase::hasLibrary() {
  return withSession<bool>([](PostgresSession& session) -> CloudResult<bool> {
    auto presence = inspectLibrary(session);
    if (!presence.ok()) return fail(std::move(presence).error());
    if (*presence == LibraryPresence::none) return false;
    auto format = checkFormat(session);
    if (!format.ok()) return fail(std::move(format).error());
    // Can be false although the library was found complete: inspectLibrary() skips its look once
    // the connection has verified the library, so one removed since then is noticed by
    // checkFormat().
    return *format;
  });
}

CloudResult<Done> PostgresRecordDatabase::recordZoneChangesInto(
    const RecordZoneID& zone, const std::optional<std::string>& since,
    const std::optional<std::vector<std::string>>& desiredKeys, int resultsLimit,
    ZoneChangesPage& page) {
  auto start = pageStart(since, resultsLimit);
  if (!start.ok()) return fail(start.error());
  const ChangeSequence after = *start;
  PageRequest request{zone, after, wantsKey(desiredKeys, kPayloadKey),
                      wantsKey(desiredKeys, kUpdatedAtKey), std::nullopt};

  if (resultsLimit == kNoResultsLimit) {
    // Everything in one page, in one snapshot.
    return withSession<Done>([&](PostgresSession& session) -> CloudResult<Done> {
      if (auto begun = session.beginRead(); !begun.ok()) {
        // Called after a failed begin too, so that no half-begun read stays in the session.
        session.endRead();
        return begun;
      }
      auto read = readChanges(session, request, /*continues=*/false, page);
      session.endRead();
      return read;
    });
  }

  request.rows = resultsLimit;
  // Asked before withSession(), which may replace the session, so that startCall() is told whether
  // this call goes on with the kept read.
  const bool continues = session_ && session_->continuesRead(request);
  return withSession<Done>(
      [&](PostgresSession& session) -> CloudResult<Done> {
        // Asked again in each attempt: after a reconnect the new session has no open read, and the
        // stream starts anew after request.after, in a new snapshot.
        const bool open = session.continuesRead(request);
        if (!open) {
          if (auto begun = session.beginRead(); !begun.ok()) {
            session.endRead();
            return begun;
          }
        }
        auto read = readChanges(session, request, open, page);
        if (read.ok() && page.moreComing) {
          // What the next call has to ask for to go on with the stream: the same zone, fields and
          // size, from the token of this page. If the token stands for sequence 140, the kept
          // request has `after` at 140.
          PageRequest next = request;
          next.after = decodeChangeToken(page.changeToken).value_or(0);
          session.keepRead(next);
        } else {
          // The last page and a failed read both end the transaction, so no snapshot is held
          // longer than it is needed.
          session.endRead();
        }
        return read;
      },
      continues);
}

void PostgresRecordDatabase::releaseSnapshot() {
  // endRead() may itself break the session, which is why broken() is asked again below instead of
  // in an else branch.
  if (session_ && !session_->broken()) session_->endRead();
  // A stream left in the middle broke the connection: closing it at once
  // ends the COPY on the server, which would otherwise wait to send.
  if (session_ && session_->broken()) session_.reset();
}

CloudResult<Record> PostgresRecordDatabase::fetchRecord(const RecordID& id) {
  return withSession<Record>([&](PostgresSession& session) -> CloudResult<Record> {
    auto presence = inspectLibrary(session);
    if (!presence.ok()) return fail(std::move(presence).error());
    if (*presence == LibraryPresence::none) return fail(zoneNotFoundError(id.zoneID.zoneName));
    // One statement brings the format version, the zone and the record, with nulls for what is
    // missing, so the checks below all judge the same moment.
    auto result = session.exec(
        Sql::fetchRecord,
        Params().text(id.zoneID.zoneName).text(id.zoneID.ownerName).text(id.recordName));
    if (!result.ok()) {
      if (meansNoLibrary(session.lastSqlState()))
        return fail(zoneNotFoundError(id.zoneID.zoneName));
      return fail(std::move(result).error());
    }
    Rows rows(result->get());
    if (!rows.shaped({kInt4Oid, kInt8Oid, kInt8Oid, kTextOid, kByteaOid, kFloat8Oid})) {
      return fail(unexpectedColumns(session));
    }
    if (rows.count() != 1 || rows.isNull(0, FetchColumn::version))
      return fail(missingVersion(session));
    if (rows.int4(0, FetchColumn::version) > kSchemaVersion) {
      return fail(postgresNewerFormatError(session.location(), rows.int4(0, FetchColumn::version),
                                           kSchemaVersion));
    }
    // Tested before the record, so that a missing zone is reported as such and not as a missing
    // record.
    if (rows.isNull(0, FetchColumn::zone)) return fail(zoneNotFoundError(id.zoneID.zoneName));
    if (rows.isNull(0, FetchColumn::sequence)) return fail(recordNotFoundError(id.recordName));
    Record record;
    record.recordID = id;
    record.changeTag = changeTagFor(rows.int8(0, FetchColumn::sequence));
    rows.assignText(0, FetchColumn::type, record.recordType);
    if (!rows.isNull(0, FetchColumn::payload))
      record.payload = std::string(rows.bytes(0, FetchColumn::payload));
    record.updatedAt = rows.float8(0, FetchColumn::updatedAt);
    return record;
  });
}

CloudResult<Record> PostgresRecordDatabase::saveRecord(const Record& record) {
  auto modified = modifyRecords({record}, SavePolicy::ifServerRecordUnchanged);
  if (!modified.ok()) return fail(std::move(modified).error());
  // front() exists, as modifyRecords() gives one result for each record passed, in the same order.
  RecordResult& result = modified->saveResults.front();
  if (!result.ok()) return fail(std::get<CloudError>(std::move(result.outcome)));
  return std::get<Record>(std::move(result.outcome));
}

CloudResult<ModifyResult> PostgresRecordDatabase::modifyRecords(const std::vector<Record>& saving,
                                                                SavePolicy policy) {
  // Records that cannot be stored at all are refused before the database is
  // touched, so that a refused write never creates a library.
  std::vector<RecordResult> results;
  std::vector<bool> savable;
  bool anySavable = false;
  for (const Record& record : saving) {
    auto checked = checkSavable(record);
    savable.push_back(checked.ok());
    anySavable = anySavable || checked.ok();
    // The empty error holds the place of a savable record until writeRecords() puts the real
    // outcome there.
    results.push_back(
        RecordResult{record.recordID, checked.ok() ? CloudError{} : std::move(checked).error()});
  }
  if (!anySavable) return ModifyResult{std::move(results)};
  auto written = withSession<std::vector<RecordResult>>([&](PostgresSession& session) {
    // `results` is copied, not moved, because a second attempt needs it unchanged.
    return writeRecords(session, saving, savable, results, policy);
  });
  if (!written.ok()) return fail(std::move(written).error());
  return ModifyResult{std::move(*written)};
}

CloudResult<Done> PostgresRecordDatabase::importRecords(const std::vector<Record>& records) {
  for (const Record& record : records) {
    // Unlike in modifyRecords(), one record that cannot be stored fails the whole call, before a
    // connection is opened.
    if (auto checked = checkSavable(record); !checked.ok()) return fail(std::move(checked).error());
    for (std::string_view text :
         {std::string_view(record.recordID.recordName), std::string_view(record.recordType)}) {
      if (text.find('\0') != std::string_view::npos) {
        return fail(invalidArgumentsError("a record name or type cannot hold a NUL character"));
      }
    }
  }
  if (records.empty()) return Done{};
  // Only the last record of each name is written: the earlier ones would be
  // replaced within the same transaction.
  std::map<std::pair<std::pair<std::string, std::string>, std::string>, std::size_t> lastOfName;
  auto nameOf = [&](const Record& record) {
    return std::make_pair(
        std::make_pair(record.recordID.zoneID.zoneName, record.recordID.zoneID.ownerName),
        record.recordID.recordName);
  };
  // A later index replaces the earlier one: for the names a, b, a in one zone the map ends with a
  // at 2 and b at 1, and `kept` becomes 1, 2, in the order given.
  for (std::size_t i = 0; i < records.size(); ++i) lastOfName[nameOf(records[i])] = i;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (lastOfName[nameOf(records[i])] == i) kept.push_back(i);
  }

  return withSession<Done>([&](PostgresSession& session) -> CloudResult<Done> {
    Transaction transaction(session, kBeginWrite, /*writes=*/true);
    if (auto begun = transaction.begin(); !begun.ok()) return begun;
    if (auto ready = prepareLibrary(session, transaction); !ready.ok()) return ready;
    ZoneLocks zones(session);
    std::vector<RecordZoneID> touched;
    for (std::size_t i : kept) touched.push_back(records[i].recordID.zoneID);
    if (auto locked = zones.lockAll(std::move(touched)); !locked.ok()) return locked;
    // `zoneOf` runs parallel to `kept`, entry for entry; `namesOf` groups the names so that each
    // zone needs one delete. Pointers can serve as keys because ZoneLocks does not move its zones.
    std::vector<LockedZone*> zoneOf;
    std::map<LockedZone*, std::vector<std::string>> namesOf;
    for (std::size_t i : kept) {
      auto zone = zones.zone(records[i].recordID.zoneID);
      if (!zone.ok()) return fail(std::move(zone).error());
      zoneOf.push_back(*zone);
      namesOf[*zone].push_back(records[i].recordID.recordName);
    }
    for (const auto& [zone, names] : namesOf) {
      // COPY inserts and cannot replace, so the old rows have to go first; being in the same
      // transaction, the gap is not visible to other sessions.
      auto removed = session.exec(Sql::deleteNamed, Params().int8(zone->id).textArray(names), 0);
      if (!removed.ok()) return fail(std::move(removed).error());
    }
    std::vector<std::int64_t> zoneIds;
    std::vector<ChangeSequence> sequences;
    for (LockedZone* zone : zoneOf) {
      zoneIds.push_back(zone->id);
      // Sequences follow the order of `kept` and are counted apart for each zone: a zone at 7 that
      // gets three records gives out 8, 9 and 10.
      sequences.push_back(++zone->last);
    }
    // One COPY carries the whole library, which may take longer than any
    // statement should, yet not without end; the client still gives up on
    // a server that stops taking data.
    if (auto bounded =
            session.execText("SELECT set_config('statement_timeout', $1, true)",
                             Params().text(std::to_string(session.importTimeout().count())), 0);
        !bounded.ok()) {
      return fail(std::move(bounded).error());
    }
    // The three lists must stay equally long and in the same order, as entry n of each describes
    // the same row. copyIn() pulls the rows through the callback.
    CopyRows rows(records, kept, zoneIds, sequences);
    auto copied = session.copyIn(session.sql(Sql::copyRecords),
                                 [&](std::string& out) { return rows.next(out); });
    if (!copied.ok()) return copied;
    if (auto stored = zones.store(); !stored.ok()) return stored;
    if (auto committed = transaction.end(); !committed.ok()) return committed;
    // Statistics for the planner after many rows at once; best effort.
    (void)session.exec(Sql::analyzeRecords, Params(), 0);
    return Done{};
  });
}

CloudResult<Done> PostgresRecordDatabase::deleteRecords(
    const RecordZoneID& zone, const std::vector<std::string>& recordNames) {
  if (zone.zoneName.empty()) return fail(invalidArgumentsError("a record zone needs a name"));
  if (zone.ownerName.empty())
    return fail(invalidArgumentsError("a record zone needs an owner name"));
  if (recordNames.empty()) return Done{};
  for (const auto& name : recordNames) {
    // No record can carry such a name.
    if (name.find('\0') != std::string::npos) return fail(recordNotFoundError(name));
  }
  return withSession<Done>([&](PostgresSession& session) -> CloudResult<Done> {
    Transaction transaction(session, kBeginWrite, /*writes=*/true);
    if (auto begun = transaction.begin(); !begun.ok()) return begun;
    // Looks for the library without preparing one: a delete must not create tables or, further
    // down, a zone.
    auto presence = inspectLibrary(session);
    if (!presence.ok()) return fail(std::move(presence).error());
    // No library, or no such zone: no record of the zone carries the names.
    if (*presence == LibraryPresence::none) return fail(recordNotFoundError(recordNames.front()));
    auto format = checkFormat(session);
    if (!format.ok()) return fail(std::move(format).error());
    if (!*format) return fail(recordNotFoundError(recordNames.front()));
    auto locked = lockZone(session, zone, /*create=*/false);
    if (!locked.ok()) return fail(std::move(locked).error());
    if (!*locked) return fail(recordNotFoundError(recordNames.front()));
    auto deleted =
        session.exec(Sql::deleteReturning, Params().int8((*locked)->id).textArray(recordNames), 0);
    if (!deleted.ok()) return fail(std::move(deleted).error());
    std::set<std::string> gone;
    for (int row = 0; row < pq().PQntuples(deleted->get()); ++row) {
      gone.insert(std::string(pq().PQgetvalue(deleted->get(), row, 0),
                              static_cast<std::size_t>(pq().PQgetlength(deleted->get(), row, 0))));
    }
    // Each name must have been removed: asked for a and b where b is not stored, `gone` holds a
    // alone and the call fails, naming b. A name given twice is found both times.
    for (const auto& name : recordNames) {
      // The transaction rolls back: nothing is removed.
      if (gone.count(name) == 0) return fail(recordNotFoundError(name));
    }
    return transaction.end();
  });
}

}  // namespace orvane::cloud
