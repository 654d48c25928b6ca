// The memory library kept in a PostgreSQL database, which several machines
// and several server processes share.
//
// It is chosen by a library address that is a postgresql:// or postgres://
// URI, or libpq's key=value connection string. libpq reads it, so everything
// libpq documents works as it says:
// the password from the URI, PGPASSWORD, ~/.pgpass or a service file
// (PGSERVICE, ?service=), sslmode and sslrootcert, several hosts, unix
// sockets (?host=/folder).
//
// Each connecting role has a library of its own. Its tables live in the
// schema named after the role, which the role owns and grants to nobody, so
// the database itself keeps every other (non-superuser) role out of it, hand-
// written SQL included. The role needs CONNECT on the database and either
// CREATE on it (the first write then creates the schema) or a schema of its
// name made for it beforehand.
//
// Before anything is read or written, the schema and the library's tables
// must be the role's own: a schema or table another role owns (made before
// the role's first write by a role allowed to create schemas) is refused
// with permissionFailure, naming its owner. A schema with some of the
// library's tables but not all is a damaged library (badDatabase), never an
// empty one, and no write repairs it.
//
// Reads never create anything: no schema, no tables or no zone means an
// empty library (zoneNotFound). The first write creates the tables, marked
// with the format version kSchemaVersion; a library of a later version is
// refused with badDatabase. Every write is one transaction that first locks
// the row of its zone: writers of one zone take turns, so a zone's change
// sequence numbers are taken in the order their transactions commit (a
// change token never passes a change that commits later), and the
// changeTag comparison of a conditional save is made while no other writer
// can change the zone. Of two servers saving the same copy, exactly one wins
// and the other gets serverRecordChanged.
//
// The change feed streams: a read of the zone's pages is one read-only
// transaction (one snapshot) whose rows come out of binary COPY statements
// over the index on (zone, change sequence), 10,000 rows each, resuming
// after the last sequence number, and are read as the pages are asked for;
// the next call continues the stream when it asks for exactly the next page
// within a second or two, and a read left in the middle closes the
// connection (the only way to stop a COPY). Nothing of it stays on the
// connection after the read, as a transaction pooler requires.
//
// One connection is kept between calls and opened again when it broke (a
// server restart, an idle timeout, a cut network): a read is then repeated
// once on the new connection, a write only when nothing of it can have been
// committed. A call that cannot be completed fails with an error that names
// the server and the database, never the password (postgres_errors.h):
//   networkUnavailable  the server cannot be reached
//   networkFailure      the connection broke, or TLS could not be set up
//   notAuthenticated    the login was refused
//   badContainer        the database does not exist; an unusable address
//                       (never repeated in the message: it may hold the
//                       password)
//   serviceUnavailable  the server is starting or stopping; statement timeout
//   requestRateLimited  the server takes no more connections
//   zoneBusy            another program held a lock past the lock timeout
//   permissionFailure   the role lacks a privilege; a schema or table of
//                       another role
//   badDatabase         a later format, tables this program did not make,
//                       or tables missing
//   quotaExceeded       the server's disk is full
#ifndef ORVANE_CLOUD_POSTGRES_RECORD_DATABASE_H_
#define ORVANE_CLOUD_POSTGRES_RECORD_DATABASE_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_error.h"
#include "cloud/record_database.h"
#include "cloud/record_maintenance.h"
#include "common/result.h"

namespace orvane::cloud {

// True when `location` is a PostgreSQL connection URI (postgresql:// or
// postgres://, in any letter case) rather than the path of a library file.
bool isPostgresUri(std::string_view location);

// An open connection with its statements (postgres_session.h).
class PostgresSession;

// How long the PostgreSQL library waits.
struct PostgresTimeouts {
  // Connecting, TLS and login included.
  std::chrono::milliseconds connect{10000};
  // Waiting for a lock another program holds (the server's lock_timeout).
  std::chrono::milliseconds lock{5000};
  // One statement (the server's statement_timeout). The client waits this
  // long plus a grace period before it gives a silent server up.
  std::chrono::milliseconds statement{30000};
  // A write transaction whose client stopped answering (frozen, or its
  // machine cut off) ends on the server after this long, and the lock on
  // its zone with it (the server's idle_in_transaction_session_timeout).
  std::chrono::milliseconds idleInTransaction{15000};
  // The one COPY of an import, which carries the whole library and may take
  // longer than any statement (the server's statement_timeout for it, in
  // place of `statement` and of the role's own). The server checks it as
  // the data comes: an import too slow for it is undone, while one whose
  // client stopped in the middle of the data keeps its zones locked until
  // the client goes on or its connection is found dead.
  std::chrono::milliseconds import{600000};
};

class PostgresRecordDatabase final : public RecordDatabase, public RecordMaintenance {
 public:
  // The format of the tables this program writes.
  static constexpr int kSchemaVersion = 1;

  // Uses the library at `uri`. Touches nothing yet, so it cannot fail; the
  // first call connects. Server-side settings the role or database already
  // have for lock_timeout and statement_timeout win over `timeouts`.
  // With `role`, the library is that role's: the connecting role, a member
  // of it, runs every transaction as it (SET LOCAL ROLE).
  explicit PostgresRecordDatabase(std::string uri, PostgresTimeouts timeouts = PostgresTimeouts(),
                                  std::string role = {});
  ~PostgresRecordDatabase() override;

  // `database "DB" on the PostgreSQL server at HOST:PORT`, for messages:
  // the connected server once connected, else as the address names it.
  std::string location() const;

  // `available` when the server can be reached and holds no library of
  // this role yet or one of a known format; otherwise that error.
  CloudResult<AccountStatus> accountStatus() override;

  // Whether the role has a library in the database: false when its schema
  // or the library's tables are not there yet (the first write creates
  // them); the errors of the other calls otherwise, among them a schema or
  // table another role owns, and a library with some of its tables missing.
  CloudResult<bool> hasLibrary();

  // Overwrites the records of `page` in place, keeping their memory.
  CloudResult<Done> recordZoneChangesInto(
      const RecordZoneID& zone, const std::optional<std::string>& since,
      const std::optional<std::vector<std::string>>& desiredKeys, int resultsLimit,
      ZoneChangesPage& page) override;

  // A paged read is one transaction by itself (see above); releasing ends
  // one left open by a pass that stopped early (closing the connection when
  // its stream was not read to the end).
  void releaseSnapshot() override;

  CloudResult<Record> fetchRecord(const RecordID& id) override;
  CloudResult<Record> saveRecord(const Record& record) override;
  CloudResult<ModifyResult> modifyRecords(const std::vector<Record>& saving,
                                          SavePolicy policy) override;

  // Writes all `records` in one transaction: each replaces any record of the
  // same name whatever its changeTag and takes a new change sequence; a name
  // given twice ends with the later record. Either every record is written
  // or, on failure, none; zones are created as needed. An empty list touches
  // nothing. Errors: invalidArguments for a record without name, zone or
  // type (before anything is touched), and the errors above.
  CloudResult<Done> importRecords(const std::vector<Record>& records) override;

  // Removes the records of `zone` named in `recordNames`, in one
  // transaction. A name given twice is removed once. Fails with unknownItem
  // naming the first name that no record of the zone carries, and then
  // removes nothing (the first name when the zone does not exist). An empty
  // list touches nothing.
  CloudResult<Done> deleteRecords(const RecordZoneID& zone,
                                  const std::vector<std::string>& recordNames) override;

 private:
  // The open session, connecting when there is none.
  CloudResult<PostgresSession*> session();

  // Runs `attempt` on the session; when the connection broke before the
  // attempt could have committed anything, runs it once more on a new one.
  // Unless `continuesRead`, a paged read left open is ended first.
  template <class T, class Attempt>
  CloudResult<T> withSession(Attempt attempt, bool continuesRead = false);

  std::string uri_;
  PostgresTimeouts timeouts_;
  std::string role_;
  std::unique_ptr<PostgresSession> session_;
};

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_POSTGRES_RECORD_DATABASE_H_
