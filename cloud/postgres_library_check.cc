#include "cloud/postgres_library_check.h"

#include <set>
#include <string>
#include <utility>

#include "cloud/postgres_binary.h"
#include "cloud/postgres_errors.h"
#include "cloud/postgres_record_database.h"
#include "cloud/postgres_statements.h"

namespace orvane::cloud::postgres {
namespace {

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

}  // namespace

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

}  // namespace orvane::cloud::postgres
