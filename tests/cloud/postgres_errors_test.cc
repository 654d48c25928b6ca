// The codes and wording of the PostgreSQL library's failures.
#include "cloud/postgres_errors.h"

#include <gtest/gtest.h>

namespace orvane::cloud {
namespace {

TEST(PostgresErrorsTest, SqlStatesMapToTheServiceCodes) {
  struct Case {
    const char* sqlstate;
    ErrorCode code;
  } cases[] = {
      {"28P01", ErrorCode::notAuthenticated},   {"28000", ErrorCode::notAuthenticated},
      {"3D000", ErrorCode::badContainer},       {"42501", ErrorCode::permissionFailure},
      {"25006", ErrorCode::permissionFailure},  {"53100", ErrorCode::quotaExceeded},
      {"53300", ErrorCode::requestRateLimited}, {"55P03", ErrorCode::zoneBusy},
      {"40P01", ErrorCode::zoneBusy},           {"40001", ErrorCode::zoneBusy},
      {"57014", ErrorCode::serviceUnavailable}, {"57P01", ErrorCode::serviceUnavailable},
      {"57P03", ErrorCode::serviceUnavailable}, {"08006", ErrorCode::networkFailure},
      {"22021", ErrorCode::invalidArguments},   {"42703", ErrorCode::badDatabase},
      {"XX001", ErrorCode::badDatabase},        {"58030", ErrorCode::internalError},
      {"", ErrorCode::internalError},           {"P0001", ErrorCode::internalError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorCodeForSqlState(c.sqlstate), c.code) << c.sqlstate;
  }
}

TEST(PostgresErrorsTest, LocationNamesServerAndDatabase) {
  EXPECT_EQ(postgresLocation("db.example.org", "5432", "orvane"),
            "database \"orvane\" on the PostgreSQL server at db.example.org:5432");
  EXPECT_EQ(postgresLocation("::1", "5433", "lib"),
            "database \"lib\" on the PostgreSQL server at [::1]:5433");
  EXPECT_EQ(postgresLocation("/var/run/postgresql", "5432", "lib"),
            "database \"lib\" on the PostgreSQL server at /var/run/postgresql/.s.PGSQL.5432");
}

TEST(PostgresErrorsTest, EachFailureSaysWhatHappenedAndWhere) {
  const std::string where = postgresLocation("db", "5432", "lib");
  using Kind = PostgresFailure::Kind;
  struct Case {
    PostgresFailure failure;
    ErrorCode code;
    std::string description;
  } cases[] = {
      {{Kind::unreachable, "", "Connection refused"},
       ErrorCode::networkUnavailable,
       "Cannot reach the Orvane library, " + where + ": Connection refused."},
      {{Kind::insecure, "", "server does not support SSL, but SSL was required"},
       ErrorCode::networkFailure,
       "Cannot open a secure connection to the Orvane library, " + where +
           ": server does not support SSL, but SSL was required."},
      {{Kind::needsPassword, "", "fe_sendauth: no password supplied"},
       ErrorCode::notAuthenticated,
       "The Orvane library, " + where +
           ", needs a password and none was given: put it in ~/.pgpass, in PGPASSWORD or in "
           "the address."},
      {{Kind::serverError, "28P01", "password authentication failed for user \"ann\""},
       ErrorCode::notAuthenticated,
       "The PostgreSQL server refused the login to the Orvane library, " + where +
           ": password authentication failed for user \"ann\". Check the user name and "
           "password (PGPASSWORD, ~/.pgpass or the address) and the server's rules for this "
           "connection."},
      {{Kind::serverError, "3D000", "database \"lib\" does not exist"},
       ErrorCode::badContainer,
       "Cannot open the Orvane library, " + where + ": database \"lib\" does not exist."},
      {{Kind::serverError, "55P03", "canceling statement due to lock timeout"},
       ErrorCode::zoneBusy,
       "The Orvane library, " + where + ", is locked by another program; try again in a moment."},
      {{Kind::serverError, "57014", "canceling statement due to statement timeout"},
       ErrorCode::serviceUnavailable,
       "The Orvane library, " + where +
           ", did not answer in time: canceling statement due to statement timeout. Try again "
           "in a moment."},
      {{Kind::connectionLost, "57P01", "terminating connection due to administrator command"},
       ErrorCode::serviceUnavailable,
       "The PostgreSQL server of the Orvane library, " + where +
           ", is not available: terminating connection due to administrator command. Try "
           "again in a moment."},
      {{Kind::connectionLost, "", "server closed the connection unexpectedly"},
       ErrorCode::networkFailure,
       "The connection to the Orvane library, " + where +
           ", was lost: server closed the connection unexpectedly. Nothing was changed; try "
           "again."},
      {{Kind::commitInDoubt, "", "server closed the connection unexpectedly"},
       ErrorCode::networkFailure,
       "The connection to the Orvane library, " + where +
           ", was lost while a change was being committed: server closed the connection "
           "unexpectedly. The change may or may not have been saved; read the library again "
           "before repeating it."},
      {{Kind::serverError, "53300", "sorry, too many clients already"},
       ErrorCode::requestRateLimited,
       "The PostgreSQL server of the Orvane library, " + where +
           ", takes no more connections: sorry, too many clients already. Try again in a "
           "moment."},
  };
  for (const auto& c : cases) {
    CloudError error = postgresError(c.failure, where);
    EXPECT_EQ(error.code, c.code) << c.description;
    EXPECT_EQ(error.description, c.description);
  }
}

TEST(PostgresErrorsTest, NewerFormatIsRefusedWithTheVersions) {
  CloudError error =
      postgresNewerFormatError("database \"x\" on the PostgreSQL server at h:1", 2, 1);
  EXPECT_EQ(error.code, ErrorCode::badDatabase);
  EXPECT_EQ(error.description,
            "The Orvane library, database \"x\" on the PostgreSQL server at h:1, was written by a "
            "newer version of Orvane (library format 2; this program reads format 1). Update "
            "this program to use it.");
}

TEST(PostgresErrorsTest, ConnectionMessagesBecomeOneLine) {
  struct Case {
    const char* message;
    const char* sqlstate;
    const char* detail;
  } cases[] = {
      // The severity, SQLSTATE and LOCATION of a verbose message are dropped.
      {"connection to server at \"db\" (127.0.0.1), port 5432 failed: FATAL:  28P01: password "
       "authentication failed for user \"ann\"\nLOCATION:  auth_failed, auth.c:323\n",
       "28P01", "password authentication failed for user \"ann\""},
      // Of several attempts, the last counts.
      {"connection to server at \"a\" (10.0.0.1), port 5432 failed: Connection refused\n"
       "\tIs the server running on that host and accepting TCP/IP connections?\n"
       "connection to server at \"b\" (10.0.0.2), port 5433 failed: FATAL:  3D000: database "
       "\"lib\" does not exist\n",
       "3D000", "database \"lib\" does not exist"},
      // A hint on a line of its own is a sentence of its own.
      {"connection to server at \"db\" (127.0.0.1), port 1 failed: Connection refused\n"
       "\tIs the server running on that host and accepting TCP/IP connections?\n",
       "",
       "Connection refused. Is the server running on that host and accepting TCP/IP "
       "connections?"},
      {"could not translate host name \"nohost\" to address: Name or service not known\n", "",
       "could not translate host name \"nohost\" to address: Name or service not known"},
      // A continued sentence is joined without a stop; a colon ends none.
      {"SSL error: certificate verify failed:\n  unable to get local issuer\n", "",
       "SSL error: certificate verify failed: unable to get local issuer"},
      // What only looks like a SQLSTATE is kept as it is.
      {"FATAL:  the:x: y\n", "", "FATAL:  the:x: y"},
      {"", "", ""},
      {"\n\n", "", ""},
  };
  for (const auto& c : cases) {
    const ConnectionMessage parsed = parseConnectionMessage(c.message);
    EXPECT_EQ(parsed.sqlstate, c.sqlstate) << c.message;
    EXPECT_EQ(parsed.detail, c.detail) << c.message;
    EXPECT_EQ(oneLine(c.message), c.detail);
  }
}

TEST(PostgresErrorsTest, WaitsAreNamedInSeconds) {
  using std::chrono::milliseconds;
  EXPECT_EQ(noAnswerWithin(milliseconds(10000)), "no answer within 10 seconds");
  EXPECT_EQ(noAnswerWithin(milliseconds(1000)), "no answer within 1 second");
  EXPECT_EQ(noAnswerWithin(milliseconds(500)), "no answer within 0.5 seconds");
  EXPECT_EQ(noAnswerWithin(milliseconds(40000)), "no answer within 40 seconds");
  EXPECT_EQ(noAnswerWithin(milliseconds(0)), "no answer within 0 seconds");
}

}  // namespace
}  // namespace orvane::cloud
