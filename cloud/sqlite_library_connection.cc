/*
 * Runs a fixed set of SQL statements on one SQLite connection and turns SQLite's result codes into
 * the errors users see. run(), optionalInteger() and integer() get a prepared statement from
 * statement(), which compiles it on first use and keeps it, and wrap it in a StatementUse that
 * resets it on return. error() reads the failure's message from the connection itself, so it must
 * be called before another call on that connection replaces it. The destructor settles whether
 * closing may fold the log into the file.
 */
#include "cloud/sqlite_library_connection.h"

#include <cerrno>

namespace orvane::cloud {
namespace {

// The change feed selects change_seq, record_name, record_type and then only
// the wanted values, so unwanted payloads are never read from the file. Its
// zone test is written "+zone_id" so that it cannot use the (zone_id,
// record_name) index: through that index every page would read and sort the
// whole zone, where the rowid range reads just the page.
constexpr std::array<const char*, kSqlCount> kSqlText = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    // Pages of 16 KiB hold a typical memory (a few KiB) whole, where most
    // would spill out of SQLite's 4 KiB into overflow pages: a read of the
    // library then follows few overflow chains and makes a quarter of the
    // system calls. Only a file without pages yet takes it.
    "PRAGMA page_size = 16384",
    "PRAGMA journal_mode = WAL",
    "PRAGMA user_version",
    "SELECT count(*) FROM sqlite_schema",
    "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'records'",
    "SELECT zone_id FROM zones WHERE zone_name = ?1 AND owner_name = ?2",
    "INSERT INTO zones(zone_name, owner_name) VALUES(?1, ?2)",
    "SELECT value FROM counters WHERE name = 'change_sequence'",
    "SELECT min(change_seq) FROM records",
    "SELECT max(change_seq) FROM records",
    "UPDATE counters SET value = value + 1 WHERE name = 'change_sequence' RETURNING value",
    "SELECT change_seq, record_name, record_type, payload, updated_at FROM records"
    " WHERE +zone_id = ?1 AND change_seq > ?2 ORDER BY change_seq LIMIT ?3",
    "SELECT change_seq, record_name, record_type, payload FROM records"
    " WHERE +zone_id = ?1 AND change_seq > ?2 ORDER BY change_seq LIMIT ?3",
    "SELECT change_seq, record_name, record_type, updated_at FROM records"
    " WHERE +zone_id = ?1 AND change_seq > ?2 ORDER BY change_seq LIMIT ?3",
    "SELECT change_seq, record_name, record_type FROM records"
    " WHERE +zone_id = ?1 AND change_seq > ?2 ORDER BY change_seq LIMIT ?3",
    "SELECT change_seq, record_type, payload, updated_at FROM records"
    " WHERE zone_id = ?1 AND record_name = ?2",
    "SELECT change_seq FROM records WHERE zone_id = ?1 AND record_name = ?2",
    "INSERT INTO records(change_seq, zone_id, record_name, record_type, payload, updated_at)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(zone_id, record_name) DO UPDATE SET"
    " change_seq = excluded.change_seq, record_type = excluded.record_type,"
    " payload = excluded.payload, updated_at = excluded.updated_at",
    "DELETE FROM records WHERE zone_id = ?1 AND record_name = ?2",
};

}  // namespace

// The setting has to be made in this body, because the members are destroyed after it: first the
// statements, then db_, whose closing would run the checkpoint.
SqliteLibraryConnection::~SqliteLibraryConnection() {
  if (!db_) return;
  struct stat log;
  const bool logEmpty =
      ::stat((path_ + "-wal").c_str(), &log) != 0 || (S_ISREG(log.st_mode) && log.st_size == 0);
  // A log with any bytes in it blocks the checkpoint, even if this connection wrote them. With an
  // empty or missing log, a connection that wrote nothing blocks it only if it found companions at
  // opening.
  if (!logEmpty || (!wrote_ && companionsFound_)) {
    sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
}

CloudError SqliteLibraryConnection::error(int code, Access access) const {
  std::string reason = sqlite3_errmsg(db_.get());
  int systemError = sqlite3_system_errno(db_.get());
  // The low byte holds the primary result code, so extended codes fall into the same cases:
  // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
  switch (code & 0xff) {
    case SQLITE_CANTOPEN:
      if (systemError != 0) reason += " (" + systemReason(systemError) + ")";
      return {ErrorCode::badContainer,
              "Could not open the Orvane library at " + path_ + ": " + reason + "."};
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return {ErrorCode::zoneBusy, "The Orvane library at " + path_ +
                                       " is locked by another program; try again in a moment."};
    case SQLITE_CORRUPT:
      return corrupted(reason);
    case SQLITE_NOTADB:
      return damaged(reason);
    case SQLITE_NOMEM:
      return {ErrorCode::internalError, "There was not enough memory to " +
                                            std::string(access == Access::read ? "read" : "write") +
                                            " the Orvane library at " + path_ + "."};
    case SQLITE_FULL:
      return {ErrorCode::quotaExceeded,
              "There is not enough disk space to write the Orvane library at " + path_ + "."};
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return {ErrorCode::permissionFailure,
              "The Orvane library at " + path_ +
                  " cannot be written: the file or its folder is read-only."};
    default:
      // A full disk or an exhausted quota can also surface as a general I/O error, which the
      // system error tells apart. The call with SQLITE_FULL lands in its own case, so it recurses
      // just once.
      if (systemError == ENOSPC || systemError == EDQUOT) return error(SQLITE_FULL, access);
      if (systemError != 0) reason += " (" + systemReason(systemError) + ")";
      return {ErrorCode::internalError,
              std::string(access == Access::read ? "Could not read" : "Could not write") +
                  " the Orvane library at " + path_ + ": " + reason + "."};
  }
}

CloudError SqliteLibraryConnection::damaged(const std::string& reason) const {
  return {ErrorCode::badDatabase,
          "The file at " + path_ + " is not a readable Orvane library: " + reason + "."};
}

CloudError SqliteLibraryConnection::corrupted(const std::string& reason) const {
  return {ErrorCode::badDatabase,
          "The Orvane library at " + path_ + " is damaged: " + reason +
              ". Export what is still readable with \"orvane-library export\" and import it "
              "into a new library file."};
}

CloudResult<sqlite3_stmt*> SqliteLibraryConnection::statement(Sql which, Access access) {
  StatementHandle& slot = statements_[static_cast<std::size_t>(which)];
  if (!slot) {
    sqlite3_stmt* prepared = nullptr;
    // The enum value indexes both arrays, so Sql and kSqlText must keep the same order: kCommit is
    // 2 and picks "COMMIT", the third text.
    int code = sqlite3_prepare_v3(db_.get(), kSqlText[static_cast<std::size_t>(which)], -1,
                                  SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
    // The slot is still empty on either failure, so the next call prepares the text again.
    if (code != SQLITE_OK) {
      sqlite3_finalize(prepared);
      if ((code & 0xff) == SQLITE_ERROR) return fail(damaged(sqlite3_errmsg(db_.get())));
      return fail(error(code, access));
    }
    slot.reset(prepared);
  }
  // The slot keeps ownership: callers must not finalize the pointer, and two uses at the same time
  // would share one cursor and its bindings.
  return slot.get();
}

CloudResult<Done> SqliteLibraryConnection::run(Sql which, Access access) {
  auto prepared = statement(which, access);
  if (!prepared.ok()) return fail(prepared.error());
  StatementUse use(*prepared);
  int code;
  while ((code = use.step()) == SQLITE_ROW) {
  }
  if (code != SQLITE_DONE) return fail(error(code, access));
  return Done{};
}

CloudResult<std::optional<std::int64_t>> SqliteLibraryConnection::optionalInteger(Sql which,
                                                                                  Access access) {
  auto prepared = statement(which, access);
  if (!prepared.ok()) return fail(prepared.error());
  StatementUse use(*prepared);
  int code = use.step();
  // An aggregate such as min(change_seq) yields one row even for an empty table, so a missing row
  // is reported as corruption.
  if (code != SQLITE_ROW) return fail(error(code == SQLITE_DONE ? SQLITE_CORRUPT : code, access));
  // For an empty records table that row holds NULL, which gives an empty optional, distinct from a
  // stored 0.
  if (!use.isInteger(0)) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(use.integer(0));
}

CloudResult<std::int64_t> SqliteLibraryConnection::integer(Sql which, Access access) {
  auto prepared = statement(which, access);
  if (!prepared.ok()) return fail(prepared.error());
  StatementUse use(*prepared);
  int code = use.step();
  // SQLITE_DONE here means that the statement ran but found no row, as when counters has no
  // change_sequence entry; error() has no case for that code.
  if (code == SQLITE_DONE) return fail(damaged("a counter of the library is missing"));
  if (code != SQLITE_ROW) return fail(error(code, access));
  return use.integer(0);
}

}  // namespace orvane::cloud
