// The role's library in its schema, as every call finds it before it reads
// or writes: whether it is there, whether the schema and the tables are the
// role's own, whether its format is one this program reads; and its tables
// made on the first write.
#ifndef ORVANE_CLOUD_POSTGRES_LIBRARY_CHECK_H_
#define ORVANE_CLOUD_POSTGRES_LIBRARY_CHECK_H_

#include <string_view>

#include "cloud/cloud_error.h"
#include "cloud/postgres_session.h"
#include "common/result.h"

namespace orvane::cloud::postgres {

// Whether a failure with `sqlstate` means that the role has no library:
// no schema, or no tables in it.
bool meansNoLibrary(std::string_view sqlstate);

// badDatabase: the library's format version is missing.
CloudError missingVersion(const PostgresSession& session);

// badDatabase: a result has other columns than the statement asks for.
CloudError unexpectedColumns(const PostgresSession& session);

// Whether the role's library is there: none (no schema, or a schema
// without any of the library's tables), or all of it.
enum class LibraryPresence { none, complete };

// Checks that the role's schema and the library's tables in it are the
// role's own, before anything is read or written: another role that made
// them (a schema made before the role's first write, look-alike tables
// granted to it) could read every memory or remove them. A schema holding
// some of the tables but not all is a damaged library, never an empty one.
// Once all of it is found the role's own, no one else can change that, and
// later calls on the connection skip the check.
CloudResult<LibraryPresence> inspectLibrary(PostgresSession& session);

// Whether the role has a library, of a format this program reads: true,
// false when it has none (the failed statement then aborted an open
// transaction), or the error.
CloudResult<bool> checkFormat(PostgresSession& session);

// Inside `transaction`, just begun for writing: makes sure the role has a
// library of a format this program reads, creating its tables when it has
// none. Two first writers take turns on an advisory lock, and the second
// finds the tables made.
CloudResult<Done> prepareLibrary(PostgresSession& session, Transaction& transaction);

}  // namespace orvane::cloud::postgres

#endif  // ORVANE_CLOUD_POSTGRES_LIBRARY_CHECK_H_
