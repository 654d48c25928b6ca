// How a failure of the PostgreSQL library reaches the user: the cloud error
// code it stands for and a description that names the server and the
// database (never the password), in the words the library file uses for its
// own failures.
#ifndef ORVANE_CLOUD_POSTGRES_ERRORS_H_
#define ORVANE_CLOUD_POSTGRES_ERRORS_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/cloud_error.h"

namespace orvane::cloud {

// A failure as the PostgreSQL client saw it.
struct PostgresFailure {
  enum class Kind {
    // No connection could be made: refused, unknown host, no route, no
    // answer within the connect timeout.
    unreachable,
    // The connection could not be secured as the address asks (sslmode):
    // the server offers no TLS, or its certificate does not verify.
    insecure,
    // The server asked for a password and none was given.
    needsPassword,
    // The server answered with an error; `sqlstate` says which.
    serverError,
    // An open connection broke, or the server stopped answering, before
    // anything was committed.
    connectionLost,
    // The connection broke after a commit was sent: the write may or may
    // not have been saved.
    commitInDoubt,
  };

  Kind kind = Kind::serverError;
  // The five-character SQLSTATE the server gave, when it gave one (also for
  // a connection it closed itself, such as during a shutdown).
  std::string sqlstate;
  // The server's or the client library's message: one line, no password.
  std::string detail;
};

// The cloud error code for a PostgreSQL SQLSTATE (internalError for codes
// that mean nothing particular to the library).
ErrorCode errorCodeForSqlState(std::string_view sqlstate);

// The error for `failure`. `location` names the library, as
// postgresLocation() makes it.
CloudError postgresError(const PostgresFailure& failure, std::string_view location);

// `database "DB" on the PostgreSQL server at HOST:PORT`; a HOST that is a
// folder (a unix socket) is shown as the socket's path.
std::string postgresLocation(std::string_view host, std::string_view port,
                             std::string_view database);

// badDatabase: the library was written by a newer version of this program.
CloudError postgresNewerFormatError(std::string_view location, std::int64_t version,
                                    int readableVersion);

// badDatabase: the tables of the library are not the ones this program made.
CloudError postgresDamagedError(std::string_view location, std::string_view detail);

// badContainer: the server refused a setting that the address asks for
// (options=-c...) as it opened the connection: an unknown parameter, or a
// value it does not take.
CloudError postgresOptionsError(std::string_view location, std::string_view detail);

// badContainer: `ORVANE_LIBRARY` (or --library) holds no usable PostgreSQL
// connection URI (`uri`) or key=value connection string. `detail` says what
// is wrong without repeating any of the setting; the message adds how to
// write a password that holds delimiters.
CloudError postgresAddressError(std::string_view detail, bool uri);

// A message of libpq for a failed connection, made with PQERRORS_VERBOSE,
// as one line: the SQLSTATE it carries (empty when none), and the words of
// the last attempt (when libpq tried several hosts, or TLS and then plain)
// joined into one line, without the severity, SQLSTATE and LOCATION parts.
struct ConnectionMessage {
  std::string sqlstate;
  std::string detail;
};
ConnectionMessage parseConnectionMessage(std::string_view message);

// The words of a libpq message as one line (parseConnectionMessage()).
std::string oneLine(std::string_view text);

// "no answer within 10 seconds", "... within 0.5 seconds".
std::string noAnswerWithin(std::chrono::milliseconds wait);

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_POSTGRES_ERRORS_H_
