#include "cloud/postgres_record_database.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "cloud/change_sequence.h"
#include "cloud/libpq_library.h"
#include "cloud/postgres_binary.h"
#include "cloud/postgres_connection_setting.h"
#include "cloud/postgres_errors.h"
#include "cloud/postgres_session.h"
#include "cloud/postgres_statements.h"
#include "cloud/save_rules.h"

namespace orvane::cloud {

bool isPostgresUri(std::string_view location) {
  for (std::string_view scheme : {"postgresql://", "postgres://"}) {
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

using postgres::CopyRows;
using postgres::FetchColumn;
using postgres::kBeginSnapshot;
using postgres::kBeginWrite;
using postgres::kBoolOid;
using postgres::kByteaOid;
using postgres::kFloat8Oid;
using postgres::kInt4Oid;
using postgres::kInt8Oid;
using postgres::kTextOid;
using postgres::PageColumn;
using postgres::PageRequest;
using postgres::Params;
using postgres::Rows;
using postgres::Sql;
using postgres::Transaction;

constexpr char kPayloadKey[] = "payload";
constexpr char kUpdatedAtKey[] = "updatedAt";

// Records per statement when a read has no limit; all of them are read in
// one snapshot.
constexpr std::int64_t kChunkRows = 1000;

// Whether a failure with `sqlstate` means that the role has no library:
// no schema, or no tables in it.
bool meansNoLibrary(std::string_view sqlstate) {
  return sqlstate == "42P01" || sqlstate == "3F000";
}

CloudError missingVersion(const PostgresSession& session) {
  return postgresDamagedError(session.location(), "its format version is missing");
}

CloudError unexpectedColumns(const PostgresSession& session) {
  return postgresDamagedError(session.location(), "its tables do not have the expected columns");
}

// Whether the role's library is there: none (no schema, or a schema
// without any of the library's tables), or all of it.
enum class LibraryPresence { none, complete };

// The refusal of a schema or table that is not the role's own.
CloudError foreignOwnerError(const PostgresSession& session, const std::string& object,
                             const std::string& owner) {
  const std::string& role = session.role();
  const bool schema = object.empty();
  const std::string what =
      schema ? "schema \"" + role + "\"" : "table \"" + role + "." + object + "\"";
  return {
      ErrorCode::permissionFailure,
      "The Orvane library, " + session.location() + ", is not safe to use: its " + what +
          " belongs to the role \"" + owner + "\", not to \"" + role +
          "\", so that role can read and change every memory in it. Nothing was read or "
          "written. Ask the database administrator to remove it" +
          (schema ? ", and to create the schema with CREATE SCHEMA \"" + role +
                        "\" AUTHORIZATION \"" + role + "\""
                  : " or to make it this role's own (ALTER TABLE ... OWNER TO \"" + role + "\")") +
          "."};
}

// Checks that the role's schema and the library's tables in it are the
// role's own, before anything is read or written: another role that made
// them (a schema made before the role's first write, look-alike tables
// granted to it) could read every memory or remove them. A schema holding
// some of the tables but not all is a damaged library, never an empty one.
// Once all of it is found the role's own, no one else can change that, and
// later calls on the connection skip the check.
CloudResult<LibraryPresence> inspectLibrary(PostgresSession& session) {
  if (session.libraryVerified()) return LibraryPresence::complete;
  auto result = session.exec(Sql::inspect, Params(), 0);
  if (!result.ok()) return fail(std::move(result).error());
  const PGresult* rows = result->get();
  if (pq().PQnfields(rows) != 2) return fail(unexpectedColumns(session));
  bool schema = false;
  std::set<std::string> tables;
  for (int row = 0; row < pq().PQntuples(rows); ++row) {
    const std::string object = pq().PQgetvalue(rows, row, 0);
    const std::string owner = pq().PQgetvalue(rows, row, 1);
    if (owner != session.role()) return fail(foreignOwnerError(session, object, owner));
    if (object.empty()) {
      schema = true;
    } else {
      tables.insert(object);
    }
  }
  if (!schema || tables.empty()) return LibraryPresence::none;
  for (const char* table : {"orvane_format", "orvane_zones", "orvane_records"}) {
    if (tables.count(table) == 0) {
      return fail(postgresDamagedError(
          session.location(),
          "its table " + std::string(table) +
              " is missing. Export what is still readable with \"orvane-library export\", "
              "then remove the schema \"" +
              session.role() + "\" and import the export"));
    }
  }
  session.markLibraryVerified();
  return LibraryPresence::complete;
}

// Whether the role has a library, of a format this program reads: true,
// false when it has none (the failed statement then aborted an open
// transaction), or the error.
CloudResult<bool> checkFormat(PostgresSession& session) {
  auto result = session.exec(Sql::formatVersion);
  if (!result.ok()) {
    if (meansNoLibrary(session.lastSqlState())) return false;
    return fail(std::move(result).error());
  }
  Rows rows(result->get());
  if (!rows.shaped({kInt4Oid})) return fail(unexpectedColumns(session));
  if (rows.count() != 1 || rows.isNull(0, 0)) return fail(missingVersion(session));
  if (rows.int4(0, 0) > PostgresRecordDatabase::kSchemaVersion) {
    return fail(postgresNewerFormatError(session.location(), rows.int4(0, 0),
                                         PostgresRecordDatabase::kSchemaVersion));
  }
  return true;
}

// Inside `transaction`, just begun for writing: makes sure the role has a
// library of a format this program reads, creating its tables when it has
// none. Two first writers take turns on an advisory lock, and the second
// finds the tables made.
CloudResult<Done> prepareLibrary(PostgresSession& session, Transaction& transaction) {
  auto presence = inspectLibrary(session);
  if (!presence.ok()) return fail(std::move(presence).error());
  if (*presence == LibraryPresence::complete) {
    auto format = checkFormat(session);
    if (!format.ok()) return fail(std::move(format).error());
    if (*format) return Done{};
    if (auto begun = transaction.restart(); !begun.ok()) return begun;
  }
  auto locked = session.exec(Sql::creationLock, Params(), 0);
  if (!locked.ok()) return fail(std::move(locked).error());
  auto exists = session.exec(Sql::tableExists, Params().text(session.formatTableName()));
  if (!exists.ok()) return fail(std::move(exists).error());
  Rows rows(exists->get());
  if (!rows.shaped({kBoolOid}) || rows.count() != 1) return fail(unexpectedColumns(session));
  if (!rows.boolean(0, 0)) {
    if (auto created = session.script(session.schemaScript()); !created.ok()) return created;
  }
  // Made in this transaction, or by another first writer meanwhile: the
  // schema may still be someone else's, made between the check and now.
  presence = inspectLibrary(session);
  if (!presence.ok()) return fail(std::move(presence).error());
  if (*presence != LibraryPresence::complete) return fail(missingVersion(session));
  auto format = checkFormat(session);
  if (!format.ok()) return fail(std::move(format).error());
  if (!*format) return fail(missingVersion(session));
  return Done{};
}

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

  CloudResult<LockedZone*> zone(const RecordZoneID& zone) {
    for (auto& locked : zones_) {
      if (locked.zone == zone) return &locked;
    }
    auto locked = lockZone(session_, zone, /*create=*/true);
    if (!locked.ok()) return fail(std::move(locked).error());
    zones_.push_back(**locked);
    return &zones_.back();
  }

  // Locks the rows of `all` zones, in one order for every writer, so that two
  // writers of the same zones never wait for each other in a circle.
  CloudResult<Done> lockAll(std::vector<RecordZoneID> all) {
    auto key = [](const RecordZoneID& zone) { return std::tie(zone.zoneName, zone.ownerName); };
    std::sort(all.begin(), all.end(),
              [&](const auto& a, const auto& b) { return key(a) < key(b); });
    all.erase(std::unique(all.begin(), all.end()), all.end());
    for (const auto& each : all) {
      if (auto locked = zone(each); !locked.ok()) return fail(std::move(locked).error());
    }
    return Done{};
  }

  // Stores the sequences taken, before the commit.
  CloudResult<Done> store() {
    for (const auto& locked : zones_) {
      if (locked.last == locked.found) continue;
      auto set = session_.exec(Sql::setLastChange, Params().int8(locked.id).int8(locked.last), 0);
      if (!set.ok()) return fail(std::move(set).error());
    }
    return Done{};
  }

 private:
  PostgresSession& session_;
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

// What fillPage() delivered: records, whether the result held more than the
// limit, and the sequence of the last record delivered.
struct PageFill {
  std::size_t records = 0;
  bool more = false;
  ChangeSequence last = 0;
};

// Puts the records of a page result into `page` from index `delivered` on,
// at most `limit` of them (nothing: all), reusing the records already there.
// `beforeCopy` learns what will be delivered before the records are copied,
// so that the next page can be asked for meanwhile.
CloudResult<PageFill> fillPage(const PostgresSession& session, const PGresult* result,
                               const PageRequest& request, std::optional<std::int64_t> limit,
                               ZoneChangesPage& page, std::size_t delivered,
                               const std::function<void(const PageFill&)>& beforeCopy = {}) {
  Rows rows(result);
  if (!rows.shaped({kInt4Oid, kInt8Oid, kInt8Oid, kTextOid, kTextOid, kByteaOid, kFloat8Oid})) {
    return fail(unexpectedColumns(session));
  }
  // The row that describes the library, and the records.
  int described = -1;
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(rows.count()));
  for (int row = 0; row < rows.count(); ++row) {
    if (!rows.isNull(row, PageColumn::sequence)) {
      order.push_back(row);
    } else if (described < 0) {
      described = row;
    }
  }
  if (described < 0 || rows.isNull(described, PageColumn::version)) {
    return fail(missingVersion(session));
  }
  if (rows.int4(described, PageColumn::version) > PostgresRecordDatabase::kSchemaVersion) {
    return fail(postgresNewerFormatError(session.location(),
                                         rows.int4(described, PageColumn::version),
                                         PostgresRecordDatabase::kSchemaVersion));
  }
  if (rows.isNull(described, PageColumn::lastChange))
    return fail(zoneNotFoundError(request.zone.zoneName));
  if (request.after > rows.int8(described, PageColumn::lastChange)) {
    return fail(foreignTokenError());
  }
  auto bySequence = [&](int a, int b) {
    return rows.int8(a, PageColumn::sequence) < rows.int8(b, PageColumn::sequence);
  };
  // The plan delivers the index order; should it ever not, sort.
  if (!std::is_sorted(order.begin(), order.end(), bySequence)) {
    std::sort(order.begin(), order.end(), bySequence);
  }

  PageFill fill;
  fill.last = request.after;
  fill.records = order.size();
  if (limit && order.size() > static_cast<std::size_t>(*limit)) {
    fill.more = true;
    fill.records = static_cast<std::size_t>(*limit);
  }
  if (fill.records > 0) fill.last = rows.int8(order[fill.records - 1], PageColumn::sequence);
  if (beforeCopy) beforeCopy(fill);

  std::vector<RecordResult>& results = page.modificationResults;
  for (std::size_t i = 0; i < fill.records; ++i) {
    const int row = order[i];
    const std::size_t at = delivered + i;
    if (at == results.size()) results.emplace_back();
    RecordResult& entry = results[at];
    rows.assignText(row, PageColumn::name, entry.recordID.recordName);
    entry.recordID.zoneID = request.zone;
    auto* record = std::get_if<Record>(&entry.outcome);
    if (record == nullptr) record = &entry.outcome.emplace<Record>();
    record->recordID = entry.recordID;
    rows.assignText(row, PageColumn::type, record->recordType);
    if (request.payload) {
      rows.assignPayload(row, PageColumn::payload, record->payload);
    } else {
      record->payload.reset();
    }
    record->updatedAt = request.updatedAt ? rows.float8(row, PageColumn::updatedAt) : std::nullopt;
    record->changeTag = changeTagFor(rows.int8(row, PageColumn::sequence));
  }
  return fill;
}

// Writes `records` under `policy` in one transaction; `results` holds an
// entry for each record already, the refusal of those not `savable`.
CloudResult<std::vector<RecordResult>> writeRecords(PostgresSession& session,
                                                    const std::vector<Record>& records,
                                                    const std::vector<bool>& savable,
                                                    std::vector<RecordResult> results,
                                                    SavePolicy policy) {
  Transaction transaction(session, kBeginWrite, /*writes=*/true);
  if (auto begun = transaction.begin(); !begun.ok()) return fail(std::move(begun).error());
  if (auto ready = prepareLibrary(session, transaction); !ready.ok()) {
    return fail(std::move(ready).error());
  }
  ZoneLocks zones(session);
  std::vector<RecordZoneID> touched;
  for (std::size_t i = 0; i < records.size(); ++i) {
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
    auto stored = storedSequence(session, (*zone)->id, record.recordID.recordName);
    if (!stored.ok()) return fail(std::move(stored).error());
    if (auto refused = checkSave(record, *stored, policy)) {
      results[i] = RecordResult{record.recordID, std::move(*refused)};
      continue;
    }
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
  if (auto stored = zones.store(); !stored.ok()) return fail(std::move(stored).error());
  if (auto committed = transaction.end(); !committed.ok()) {
    return fail(std::move(committed).error());
  }
  return results;
}

// Reads the change feed that `request` asks for into `page`, in pages of
// at most its rows less one record each, inside the read transaction the
// caller began. With `wholeFeed`, reads page after page until nothing more
// is coming, all of them into `page`; otherwise one page, keeping the read
// open for the next. Each next page is asked for before the one in hand is
// copied, so the server works on it meanwhile, in the same snapshot.
CloudResult<Done> readChanges(PostgresSession& session, PageRequest request, bool wholeFeed,
                              ZoneChangesPage& page) {
  auto presence = inspectLibrary(session);
  if (!presence.ok()) return fail(std::move(presence).error());
  if (*presence == LibraryPresence::none) return fail(zoneNotFoundError(request.zone.zoneName));
  const std::int64_t perPage = request.rows.value_or(kChunkRows + 1) - 1;
  std::size_t delivered = 0;
  for (;;) {
    auto result = session.page(request);
    if (!result.ok()) {
      if (meansNoLibrary(session.lastSqlState())) {
        return fail(zoneNotFoundError(request.zone.zoneName));
      }
      return fail(std::move(result).error());
    }
    auto fill = fillPage(session, result->get(), request, perPage, page, delivered,
                         [&](const PageFill& coming) {
                           if (!coming.more) return;
                           PageRequest next = request;
                           next.after = coming.last;
                           session.readAhead(next);
                           if (!wholeFeed) session.keepRead(next);
                         });
    if (!fill.ok()) return fail(std::move(fill).error());
    delivered += fill->records;
    request.after = fill->last;
    if (!wholeFeed || !fill->more) {
      page.modificationResults.resize(delivered);
      page.moreComing = fill->more;
      page.changeToken = encodeChangeToken(request.after);
      return Done{};
    }
  }
}

bool wantsKey(const std::optional<std::vector<std::string>>& desiredKeys, std::string_view key) {
  if (!desiredKeys) return true;
  return std::find(desiredKeys->begin(), desiredKeys->end(), key) != desiredKeys->end();
}

}  // namespace

// --- The database.

PostgresRecordDatabase::PostgresRecordDatabase(std::string uri, PostgresTimeouts timeouts)
    : uri_(std::move(uri)), timeouts_(timeouts) {}

PostgresRecordDatabase::~PostgresRecordDatabase() = default;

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
  fromEnvironment(database, "PGDATABASE", user.c_str());
  return postgresLocation(host, port, database);
}

CloudResult<PostgresSession*> PostgresRecordDatabase::session() {
  if (session_ && !session_->broken()) return session_.get();
  session_.reset();
  auto opened = PostgresSession::open(uri_, timeouts_);
  if (!opened.ok()) return fail(std::move(opened).error());
  session_ = std::move(*opened);
  return session_.get();
}

template <class T, class Attempt>
CloudResult<T> PostgresRecordDatabase::withSession(Attempt attempt, bool continuesRead) {
  for (int round = 0;; ++round) {
    auto opened = session();
    if (!opened.ok()) return fail(std::move(opened).error());
    PostgresSession& session = **opened;
    session.startCall(continuesRead);
    CloudResult<T> result = attempt(session);
    if (!session.broken()) return result;
    const bool repeat = round == 0 && !result.ok() && !session.commitSent();
    session_.reset();
    if (!repeat) return result;
  }
}

CloudResult<AccountStatus> PostgresRecordDatabase::accountStatus() {
  return withSession<AccountStatus>([](PostgresSession& session) -> CloudResult<AccountStatus> {
    auto presence = inspectLibrary(session);
    if (!presence.ok()) return fail(std::move(presence).error());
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
    // Everything in one page, read in chunks within one snapshot, so that
    // no statement runs long however large the library.
    request.rows = kChunkRows + 1;
    return withSession<Done>([&](PostgresSession& session) -> CloudResult<Done> {
      Transaction snapshot(session, kBeginSnapshot, /*writes=*/false);
      if (auto begun = snapshot.begin(); !begun.ok()) return begun;
      if (auto read = readChanges(session, request, /*wholeFeed=*/true, page); !read.ok()) {
        return read;
      }
      return snapshot.end();
    });
  }

  request.rows = std::int64_t{resultsLimit} + 1;
  const bool continues = session_ && session_->continuesRead(request);
  return withSession<Done>(
      [&](PostgresSession& session) -> CloudResult<Done> {
        if (!session.continuesRead(request)) {
          if (auto begun = session.beginRead(); !begun.ok()) {
            session.endRead();
            return begun;
          }
        }
        auto read = readChanges(session, request, /*wholeFeed=*/false, page);
        if (!read.ok() || !page.moreComing) session.endRead();
        return read;
      },
      continues);
}

void PostgresRecordDatabase::releaseSnapshot() {
  if (session_ && !session_->broken()) session_->endRead();
}

CloudResult<Record> PostgresRecordDatabase::fetchRecord(const RecordID& id) {
  return withSession<Record>([&](PostgresSession& session) -> CloudResult<Record> {
    auto presence = inspectLibrary(session);
    if (!presence.ok()) return fail(std::move(presence).error());
    if (*presence == LibraryPresence::none) return fail(zoneNotFoundError(id.zoneID.zoneName));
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
    auto unusable = checkSavable(record);
    savable.push_back(!unusable);
    anySavable = anySavable || !unusable;
    results.push_back(
        RecordResult{record.recordID, unusable ? std::move(*unusable) : CloudError{}});
  }
  if (!anySavable) return ModifyResult{std::move(results)};
  auto written = withSession<std::vector<RecordResult>>([&](PostgresSession& session) {
    return writeRecords(session, saving, savable, results, policy);
  });
  if (!written.ok()) return fail(std::move(written).error());
  return ModifyResult{std::move(*written)};
}

CloudResult<Done> PostgresRecordDatabase::importRecords(const std::vector<Record>& records) {
  for (const Record& record : records) {
    if (auto unusable = checkSavable(record)) return fail(std::move(*unusable));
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
    std::vector<LockedZone*> zoneOf;
    std::map<LockedZone*, std::vector<std::string>> namesOf;
    for (std::size_t i : kept) {
      auto zone = zones.zone(records[i].recordID.zoneID);
      if (!zone.ok()) return fail(std::move(zone).error());
      zoneOf.push_back(*zone);
      namesOf[*zone].push_back(records[i].recordID.recordName);
    }
    for (const auto& [zone, names] : namesOf) {
      auto removed = session.exec(Sql::deleteNamed, Params().int8(zone->id).textArray(names), 0);
      if (!removed.ok()) return fail(std::move(removed).error());
    }
    std::vector<std::int64_t> zoneIds;
    std::vector<ChangeSequence> sequences;
    for (LockedZone* zone : zoneOf) {
      zoneIds.push_back(zone->id);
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
    for (const auto& name : recordNames) {
      // The transaction rolls back: nothing is removed.
      if (gone.count(name) == 0) return fail(recordNotFoundError(name));
    }
    return transaction.end();
  });
}

}  // namespace orvane::cloud
