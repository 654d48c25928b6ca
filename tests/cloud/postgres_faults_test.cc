// What the PostgreSQL library does when the server, the login or the network
// fails: each failure is a clear error naming the server and the database
// (never the password), and the same database object works again once the
// server does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "cloud/postgres_record_database.h"
#include "tests/postgres/cutting_proxy.h"
#include "tests/postgres/pgbouncer.h"
#include "tests/postgres/test_cluster.h"
#include "tests/support/records.h"

namespace orvane::cloud {
namespace {

using testing::CuttingProxy;
using testing::kLibraryZone;
using testing::newRecord;
using testing::PgBouncer;
using testing::PostgresCluster;
using testing::PostgresRole;
using testing::readAll;

// A loopback port that nothing listens on (it was free a moment ago).
int freePort() {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

std::string where(const std::string& database, int port) {
  return "database \"" + database +
         "\" on the PostgreSQL server at 127.0.0.1:" + std::to_string(port);
}

TEST(PostgresFaultsTest, ConnectionFailuresNameServerAndDatabase) {
  PostgresCluster& cluster = PostgresCluster::shared();
  PostgresRole role = cluster.newRole();
  const int port = cluster.port();
  const int nobody = freePort();
  const std::string db = role.database();
  const std::string user = role.name();
  struct Case {
    const char* name;
    std::string uri;
    ErrorCode code;
    std::string description;
  } cases[] = {
      {"server not running",
       "postgresql://" + user + ":" + role.password() + "@127.0.0.1:" + std::to_string(nobody) +
           "/" + db,
       ErrorCode::networkUnavailable,
       "Cannot reach the Orvane library, " + where(db, nobody) +
           ": Connection refused. Is the server running on that host and accepting TCP/IP "
           "connections?"},
      {"wrong password",
       "postgresql://" + user + ":not-" + role.password() + "@127.0.0.1:" + std::to_string(port) +
           "/" + db,
       ErrorCode::notAuthenticated,
       "The PostgreSQL server refused the login to the Orvane library, " + where(db, port) +
           ": password authentication failed for user \"" + user +
           "\". Check the user name and password (PGPASSWORD, ~/.pgpass or the address) and the "
           "server's rules for this connection."},
      {"no password", role.uriWithoutPassword(), ErrorCode::notAuthenticated,
       "The Orvane library, " + where(db, port) +
           ", needs a password and none was given: put it in ~/.pgpass, in PGPASSWORD or in "
           "the address."},
      {"database missing",
       "postgresql://" + user + ":" + role.password() + "@127.0.0.1:" + std::to_string(port) +
           "/no_such_database",
       ErrorCode::badContainer,
       "Cannot open the Orvane library, " + where("no_such_database", port) +
           ": database \"no_such_database\" does not exist."},
      {"TLS required but refused", role.uri("?sslmode=require"), ErrorCode::networkFailure,
       "Cannot open a secure connection to the Orvane library, " + where(db, port) +
           ": server does not support SSL, but SSL was required."},
  };
  for (const auto& c : cases) {
    PostgresRecordDatabase database(c.uri, PostgresTimeouts{std::chrono::seconds(5)});
    for (const auto& error :
         {database.accountStatus().error(),
          database.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 10).error(),
          database.saveRecord(newRecord("A", "x")).error()}) {
      EXPECT_EQ(error.code, c.code) << c.name;
      EXPECT_EQ(error.description, c.description) << c.name;
      EXPECT_EQ(error.description.find(role.password()), std::string::npos) << c.name;
    }
  }
  // Nothing of the failed saves reached the library.
  PostgresRecordDatabase good(role.uri());
  EXPECT_EQ(good.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 10).error().code,
            ErrorCode::zoneNotFound);
}

TEST(PostgresFaultsTest, UnusableAddressesAreRefusedWithoutThePassword) {
  const std::string uriAdvice =
      " A user name or password that holds any of : / ? # [ ] @ % or a blank must be "
      "percent-encoded in the URI (/ as %2F, @ as %40, % as %25), or the password kept in "
      "~/.pgpass or PGPASSWORD instead.";
  const std::string uriStart =
      "The Orvane library address is not a usable PostgreSQL connection URI: ";
  struct Case {
    std::string uri;
    std::string description;
  } cases[] = {
      {"postgresql://ann:s3cret@127.0.0.1/lib?no_such_option=1",
       uriStart + "it names a connection option that libpq does not know." + uriAdvice},
      {"postgresql://ann:s3%zzcret@127.0.0.1/lib", uriStart + "libpq cannot read it." + uriAdvice},
      // Passwords with delimiters, not percent-encoded: libpq reads a URI
      // that no one means.
      {"postgresql://eve1:Tr0ub4dor/s3cret@db.example/orvane",
       uriStart + "a port is not a number." + uriAdvice},
      {"postgresql://eve1:Tr0ub@s3cret@db.example/orvane",
       uriStart + "a host name holds an \"@\"." + uriAdvice},
      {"postgresql://eve1:1234/s3cret@db.example/orvane",
       uriStart + "an \"@\" follows the \"/\" that begins the database name." + uriAdvice},
      {"host=127.0.0.1 password=s3 cret",
       "The Orvane library address is not a usable PostgreSQL connection string: libpq cannot "
       "read it. A value that holds a blank or a quote must be written in single quotes, with "
       "\\' for a quote and \\\\ for a backslash inside them."},
      {"host=127.0.0.1 port=5432x password=s3cret",
       "The Orvane library address is not a usable PostgreSQL connection string: a port is not a "
       "number. A value that holds a blank or a quote must be written in single quotes, with "
       "\\' for a quote and \\\\ for a backslash inside them."},
  };
  for (const auto& c : cases) {
    PostgresRecordDatabase database(c.uri);
    auto status = database.accountStatus();
    ASSERT_FALSE(status.ok()) << c.uri;
    EXPECT_EQ(status.error().code, ErrorCode::badContainer);
    EXPECT_EQ(status.error().description, c.description);
    EXPECT_EQ(database.location(), "the PostgreSQL server that the library setting names");
    EXPECT_EQ(database.location().find("cret"), std::string::npos);
  }
}

// Another role that may create schemas squats the name of a role's schema
// before its first write: with tables of its own granted to the role, or
// empty for the role to fill. Either way the role reads and writes nothing
// there, and says who owns it.
TEST(PostgresFaultsTest, SchemasAndTablesOfAnotherRoleAreRefused) {
  PostgresCluster& cluster = PostgresCluster::shared();
  struct Case {
    const char* name;
    bool withTables;
  } cases[] = {{"look-alike tables granted to the role", true},
               {"an empty schema the role may create in", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PostgresRole carol = cluster.newRole();
    PostgresRole mallory = cluster.newRole();
    if (c.withTables) {
      // Mallory's own library, renamed to carol's schema and granted to her.
      PostgresRecordDatabase squatter(mallory.uri());
      ASSERT_TRUE(squatter.saveRecord(newRecord("Planted", "x")).ok());
      cluster.admin("ALTER SCHEMA " + mallory.name() + " RENAME TO " + carol.name() +
                    "; GRANT USAGE ON SCHEMA " + carol.name() + " TO " + carol.name() +
                    "; GRANT ALL ON ALL TABLES IN SCHEMA " + carol.name() + " TO " + carol.name());
    } else {
      cluster.admin("SET ROLE " + mallory.name() + "; CREATE SCHEMA " + carol.name() +
                    "; GRANT USAGE, CREATE ON SCHEMA " + carol.name() + " TO " + carol.name());
    }
    const std::string expected =
        "The Orvane library, " + where(carol.database(), cluster.port()) +
        ", is not safe to use: its schema \"" + carol.name() + "\" belongs to the role \"" +
        mallory.name() + "\", not to \"" + carol.name() +
        "\", so that role can read and change every memory in it. Nothing was read or written. "
        "Ask the database administrator to remove it, and to create the schema with CREATE "
        "SCHEMA \"" +
        carol.name() + "\" AUTHORIZATION \"" + carol.name() + "\".";
    PostgresRecordDatabase db(carol.uri());
    for (const CloudError& error :
         {db.saveRecord(newRecord("Secret", "carol's")).error(),
          db.importRecords({newRecord("Secret", "carol's")}).error(),
          db.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 10).error(),
          db.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, kNoResultsLimit).error(),
          db.fetchRecord(RecordID{"Planted", kLibraryZone}).error(), db.accountStatus().error(),
          db.hasLibrary().error()}) {
      EXPECT_EQ(error.code, ErrorCode::permissionFailure);
      EXPECT_EQ(error.description, expected);
    }
    // Nothing of carol's reached the schema.
    auto tables = cluster.admin(
        "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
        " WHERE n.nspname = '" +
        carol.name() + "' AND c.relname = 'orvane_records'");
    ASSERT_EQ(tables[0][0], c.withTables ? "1" : "0");
    if (c.withTables) {
      EXPECT_EQ(cluster.admin("SELECT count(*) FROM " + carol.name() +
                              ".orvane_records WHERE record_name = 'Secret'")[0][0],
                "0");
    }
    cluster.admin("DROP SCHEMA " + carol.name() + " CASCADE");
  }
}

// A library that lost its format table or its records table, while the
// other holds rows, is damaged: reads say so instead of showing nothing, and
// no write makes a new table over it.
TEST(PostgresFaultsTest, ALibraryMissingATableIsDamagedNotEmpty) {
  PostgresCluster& cluster = PostgresCluster::shared();
  for (const char* table : {"orvane_format", "orvane_records"}) {
    SCOPED_TRACE(table);
    PostgresRole role = cluster.newRole();
    {
      PostgresRecordDatabase db(role.uri());
      auto present = db.hasLibrary();
      ASSERT_TRUE(present.ok()) << present.error().description;
      EXPECT_FALSE(*present) << "no library here yet";
      ASSERT_TRUE(db.importRecords({newRecord("A", "a"), newRecord("B", "b")}).ok());
      present = db.hasLibrary();
      ASSERT_TRUE(present.ok() && *present);
    }
    cluster.admin("DROP TABLE " + role.name() + "." + table);
    const std::string expected =
        "The Orvane library, " + where(role.database(), cluster.port()) +
        ", is damaged or not a library of this program: its table " + table +
        " is missing. Export what is still readable with \"orvane-library export\", then remove "
        "the schema \"" +
        role.name() + "\" and import the export.";
    PostgresRecordDatabase db(role.uri());
    for (const CloudError& error :
         {db.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 10).error(),
          db.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, kNoResultsLimit).error(),
          db.fetchRecord(RecordID{"A", kLibraryZone}).error(), db.accountStatus().error(),
          db.hasLibrary().error(), db.saveRecord(newRecord("C", "c")).error(),
          db.importRecords({newRecord("C", "c")}).error(),
          db.deleteRecords(kLibraryZone, {"A"}).error()}) {
      EXPECT_EQ(error.code, ErrorCode::badDatabase);
      EXPECT_EQ(error.description, expected);
    }
    EXPECT_EQ(cluster.admin("SELECT to_regclass('" + role.name() + "." + table + "')")[0][0],
              std::nullopt);
  }
}

// A loopback port that accepts connections (the kernel completes them) and
// never answers: a server that hangs, or a link that went silent.
class SilentPort {
 public:
  SilentPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_, 16) != 0) {
      throw std::runtime_error("cannot listen on a loopback port");
    }
    socklen_t length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { ::close(socket_); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  int port() const { return port_; }

 private:
  int socket_;
  int port_ = 0;
};

// libpq's own connection rules hold: connect_timeout bounds each host, the
// next host is tried when one is silent, target_session_attrs is kept.
TEST(PostgresFaultsTest, ConnectionRulesOfTheAddressHold) {
  PostgresCluster& cluster = PostgresCluster::shared();
  PostgresRole role = cluster.newRole();
  SilentPort silent;
  const std::string user = role.name() + ":" + role.password() + "@";
  const std::string real = "127.0.0.1:" + std::to_string(cluster.port());
  const std::string hung = "127.0.0.1:" + std::to_string(silent.port());
  const std::string db = "/" + role.database();
  struct Case {
    const char* name;
    std::string uri;
    PostgresTimeouts timeouts;
    std::optional<std::string> error;  // nothing: connects
  } cases[] = {
      {"second host after a silent first, connect_timeout in the address",
       "postgresql://" + user + hung + "," + real + db + "?connect_timeout=2",
       PostgresTimeouts{std::chrono::seconds(60)}, std::nullopt},
      {"second host after a silent first, the program's connect timeout",
       "postgresql://" + user + hung + "," + real + db, PostgresTimeouts{std::chrono::seconds(2)},
       std::nullopt},
      {"key=value string",
       "host=127.0.0.1 port=" + std::to_string(cluster.port()) + " user=" + role.name() +
           " password=" + role.password() + " dbname=" + role.database(),
       PostgresTimeouts{}, std::nullopt},
      {"silent host only", "postgresql://" + user + hung + db + "?connect_timeout=2",
       PostgresTimeouts{std::chrono::seconds(60)},
       "Cannot reach the Orvane library, " + where(role.database(), silent.port()) +
           ": no answer within 2 seconds."},
      {"target_session_attrs kept", role.uri("?target_session_attrs=standby"), PostgresTimeouts{},
       "Cannot reach the Orvane library, " + where(role.database(), cluster.port()) +
           ": server is not in hot standby mode."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PostgresRecordDatabase db(c.uri, c.timeouts);
    auto status = db.accountStatus();
    if (!c.error) {
      EXPECT_TRUE(status.ok()) << status.error().description;
      EXPECT_TRUE(db.saveRecord(newRecord(c.name, "x")).ok());
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().code, ErrorCode::networkUnavailable);
      EXPECT_EQ(status.error().description, *c.error);
    }
  }
}

// What the server and the role decide wins: a role set read-only gets a
// clear read-only error from writes, and a setting the server refuses at
// login is reported as the setting, not as a damaged library.
TEST(PostgresFaultsTest, TheDatabasesRulesWinAndAreNamed) {
  PostgresCluster& cluster = PostgresCluster::shared();
  PostgresRole role = cluster.newRole();
  ASSERT_TRUE(PostgresRecordDatabase(role.uri()).saveRecord(newRecord("A", "x")).ok());
  cluster.admin("ALTER ROLE " + role.name() + " SET default_transaction_read_only = on");
  {
    PostgresRecordDatabase db(role.uri());
    auto refused = db.saveRecord(newRecord("B", "y"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::permissionFailure);
    EXPECT_EQ(refused.error().description,
              "The Orvane library, " + where(role.database(), cluster.port()) +
                  ", is read-only for this role: cannot execute SELECT FOR UPDATE in a read-only "
                  "transaction. The server, the database or the role allows only reading "
                  "(default_transaction_read_only, a standby server); nothing was written.");
    EXPECT_EQ(readAll(db).value(), (std::map<std::string, std::string>{{"A", "x"}}));
  }
  cluster.admin("ALTER ROLE " + role.name() + " RESET default_transaction_read_only");

  struct Case {
    const char* options;
    std::string said;
  } cases[] = {
      {"-cstatement_timeot%3D5", "unrecognized configuration parameter \"statement_timeot\""},
      {"-cstatement_timeout%3Dsoon", "invalid value for parameter \"statement_timeout\": \"soon\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    PostgresRecordDatabase db(role.uri(std::string("?options=") + c.options));
    auto status = db.accountStatus();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code, ErrorCode::badContainer);
    EXPECT_EQ(status.error().description,
              "The PostgreSQL server of the Orvane library, " +
                  where(role.database(), cluster.port()) +
                  ", refused a setting that the library address asks for: " + c.said +
                  ". Check the options (options=-c...) in ORVANE_LIBRARY.");
  }
}

// Through PgBouncer in transaction pooling mode two programs share server
// connections, so what one leaves on a connection another finds there (a
// named prepared statement, here). The library leaves nothing: writes,
// paged reads and a lost comparison of two programs interleave
// through the pooler as on a connection of their own, and no answer reads
// as a damaged library.
TEST(PostgresFaultsTest, WorksThroughATransactionPooler) {
  PostgresCluster& cluster = PostgresCluster::shared();
  PostgresRole role = cluster.newRole();
  PgBouncer pooler(cluster, role);
  {
    PGconn* first = PQconnectdb(pooler.uri().c_str());
    PGconn* second = PQconnectdb(pooler.uri().c_str());
    ASSERT_EQ(PQstatus(first), CONNECTION_OK) << PQerrorMessage(first);
    ASSERT_EQ(PQstatus(second), CONNECTION_OK) << PQerrorMessage(second);
    PGresult* prepared = PQprepare(first, "probe", "SELECT 1", 0, nullptr);
    EXPECT_EQ(PQresultStatus(prepared), PGRES_COMMAND_OK) << PQresultErrorMessage(prepared);
    PQclear(prepared);
    PGresult* again = PQprepare(second, "probe", "SELECT 1", 0, nullptr);
    EXPECT_EQ(PQresultStatus(again), PGRES_FATAL_ERROR) << "the pooler shares no connection";
    const char* state = PQresultErrorField(again, PG_DIAG_SQLSTATE);
    EXPECT_EQ(std::string(state != nullptr ? state : ""), "42P05");  // already exists
    PQclear(again);
    PQfinish(first);
    PQfinish(second);
  }

  PostgresRecordDatabase laptop(pooler.uri());
  PostgresRecordDatabase desktop(pooler.uri());
  auto noDamage = [](const CloudError& error) {
    EXPECT_EQ(error.description.find("damaged"), std::string::npos) << error.description;
    return error.description;
  };
  for (int round = 0; round < 3; ++round) {
    const std::string name = "R" + std::to_string(round);
    auto saved = laptop.saveRecord(newRecord(name, "by laptop"));
    ASSERT_TRUE(saved.ok()) << noDamage(saved.error());
    auto fetched = desktop.fetchRecord(RecordID{name, kLibraryZone});
    ASSERT_TRUE(fetched.ok()) << noDamage(fetched.error());
    EXPECT_EQ(fetched->payload, "by laptop");

    // The laptop reads in pages, the desktop edits the record, and the
    // laptop's edit from its stale copy then loses the comparison.
    auto read = readAll(laptop, 1);
    Record edited = *fetched;
    edited.payload = "by desktop";
    auto desktopEdit = desktop.modifyRecords({edited}, SavePolicy::ifServerRecordUnchanged);
    ASSERT_TRUE(desktopEdit.ok()) << noDamage(desktopEdit.error());
    ASSERT_TRUE(desktopEdit->saveResults.at(0).ok());
    ASSERT_TRUE(read.ok()) << noDamage(read.error());
    EXPECT_EQ(read->at(name), "by laptop");
    Record stale = *saved;
    stale.payload = "stale by laptop";
    auto laptopEdit = laptop.modifyRecords({stale}, SavePolicy::ifServerRecordUnchanged);
    ASSERT_TRUE(laptopEdit.ok()) << noDamage(laptopEdit.error());
    ASSERT_FALSE(laptopEdit->saveResults.at(0).ok());
    const auto& lost = std::get<CloudError>(laptopEdit->saveResults.at(0).outcome);
    EXPECT_EQ(lost.code, ErrorCode::serverRecordChanged) << noDamage(lost);
    auto taken = desktop.saveRecord(newRecord(name, "taken name"));
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().code, ErrorCode::serverRecordChanged) << noDamage(taken.error());
  }
  auto all = readAll(desktop, 2);
  ASSERT_TRUE(all.ok()) << noDamage(all.error());
  EXPECT_EQ(*all, (std::map<std::string, std::string>{
                      {"R0", "by desktop"}, {"R1", "by desktop"}, {"R2", "by desktop"}}));
  auto status = laptop.accountStatus();
  EXPECT_TRUE(status.ok()) << noDamage(status.error());
}

// The server stops, starts and restarts under one database object, between
// calls and in the middle of a paged read.
TEST(PostgresFaultsTest, SurvivesTheServerStoppingAndRestarting) {
  auto cluster = PostgresCluster::startPrivate();
  PostgresRole role = cluster->newRole();
  PostgresRecordDatabase db(role.uri(), PostgresTimeouts{std::chrono::seconds(5)});
  std::vector<Record> records;
  for (int i = 0; i < 20; ++i) records.push_back(newRecord("r" + std::to_string(i), "v1"));
  ASSERT_TRUE(db.importRecords(records).ok());

  // Stopped: each call fails at once and says so; nothing is written.
  cluster->halt();
  for (const auto& error :
       {db.accountStatus().error(), db.saveRecord(newRecord("new", "x")).error(),
        db.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 5).error()}) {
    EXPECT_EQ(error.code, ErrorCode::networkUnavailable) << error.description;
    EXPECT_EQ(error.description.rfind("Cannot reach the Orvane library, " +
                                          where(role.database(), cluster->port()) + ": ",
                                      0),
              0u)
        << error.description;
  }
  // Started again: the same object goes on.
  cluster->resume();
  ASSERT_TRUE(db.saveRecord(newRecord("after start", "x")).ok());
  auto all = readAll(db);
  ASSERT_TRUE(all.ok()) << all.error().description;
  EXPECT_EQ(all->size(), 21u);
  EXPECT_EQ(all->count("new"), 0u);

  // Restarted between two calls: the next call connects again by itself.
  cluster->restart();
  ASSERT_TRUE(db.saveRecord(newRecord("after restart", "x")).ok());
  cluster->restart();
  all = readAll(db);
  ASSERT_TRUE(all.ok()) << all.error().description;
  EXPECT_EQ(all->size(), 22u);

  // Restarted in the middle of a paged read (with the next page asked for
  // already): the pass goes on from its token.
  auto first = db.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 5);
  ASSERT_TRUE(first.ok() && first->moreComing);
  cluster->restart();
  std::map<std::string, std::string> seen;
  for (const auto& result : first->modificationResults) seen[result.recordID.recordName] = "";
  std::optional<std::string> token = first->changeToken;
  for (bool more = true; more;) {
    auto page = db.recordZoneChanges(kLibraryZone, token, std::nullopt, 5);
    ASSERT_TRUE(page.ok()) << page.error().description;
    for (const auto& result : page->modificationResults) seen[result.recordID.recordName] = "";
    more = page->moreComing;
    token = page->changeToken;
  }
  EXPECT_EQ(seen.size(), 22u);
}

// Another program holds a lock on the library past the timeouts: the call
// gives up with zoneBusy (lock timeout) or serviceUnavailable (statement
// timeout), and works once the lock is gone.
TEST(PostgresFaultsTest, LocksHeldTooLongTimeOut) {
  PostgresCluster& cluster = PostgresCluster::shared();
  PostgresRole role = cluster.newRole();
  {
    PostgresRecordDatabase db(role.uri());
    ASSERT_TRUE(db.saveRecord(newRecord("A", "x")).ok());
  }
  const std::string admin = "postgresql://postgres@/" + role.database() +
                            "?host=" + cluster.socketFolder() +
                            "&port=" + std::to_string(cluster.port());
  PGconn* holder = PQconnectdb(admin.c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
  PQclear(PQexec(
      holder,
      ("BEGIN; LOCK TABLE " + role.name() + ".orvane_zones IN ACCESS EXCLUSIVE MODE").c_str()));

  const std::string location = where(role.database(), cluster.port());
  struct Case {
    const char* name;
    PostgresTimeouts timeouts;
    ErrorCode code;
    std::string description;
  } cases[] = {
      {"lock timeout",
       {std::chrono::seconds(5), std::chrono::milliseconds(200), std::chrono::seconds(30)},
       ErrorCode::zoneBusy,
       "The Orvane library, " + location +
           ", is locked by another program; try again in a moment."},
      {"statement timeout",
       {std::chrono::seconds(5), std::chrono::milliseconds(0), std::chrono::milliseconds(300)},
       ErrorCode::serviceUnavailable,
       "The Orvane library, " + location +
           ", did not answer in time: canceling statement due to statement timeout. Try again "
           "in a moment."},
  };
  for (const auto& c : cases) {
    PostgresRecordDatabase db(role.uri(), c.timeouts);
    for (const auto& error :
         {db.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 10).error(),
          db.saveRecord(newRecord("B", "y")).error()}) {
      EXPECT_EQ(error.code, c.code) << c.name;
      EXPECT_EQ(error.description, c.description) << c.name;
    }
  }
  PQclear(PQexec(holder, "ROLLBACK"));
  PQfinish(holder);
  PostgresRecordDatabase db(role.uri(), cases[0].timeouts);
  auto all = readAll(db);
  ASSERT_TRUE(all.ok()) << all.error().description;
  EXPECT_EQ(*all, (std::map<std::string, std::string>{{"A", "x"}}));
}

// The COPY of an import may take longer than any statement, yet not without
// end: past its own bound it is cancelled like a statement, and nothing of
// it is written.
TEST(PostgresFaultsTest, AnImportHasABound) {
  PostgresCluster& cluster = PostgresCluster::shared();
  PostgresRole role = cluster.newRole();
  std::vector<Record> records;
  for (int i = 0; i < 2000; ++i) {
    records.push_back(newRecord("R" + std::to_string(i), std::string(1000, 'x')));
  }
  PostgresTimeouts hasty;
  hasty.import = std::chrono::milliseconds(1);
  PostgresRecordDatabase db(role.uri(), hasty);
  auto cancelled = db.importRecords(records);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().code, ErrorCode::serviceUnavailable);
  EXPECT_EQ(cancelled.error().description,
            "The Orvane library, " + where(role.database(), cluster.port()) +
                ", did not answer in time: canceling statement due to statement timeout. Try "
                "again in a moment.");
  auto none = readAll(db);
  ASSERT_FALSE(none.ok()) << "the cancelled import wrote records";
  EXPECT_EQ(none.error().code, ErrorCode::zoneNotFound) << none.error().description;

  PostgresRecordDatabase patient(role.uri());
  ASSERT_TRUE(patient.importRecords(records).ok());
  auto all = readAll(patient);
  ASSERT_TRUE(all.ok()) << all.error().description;
  EXPECT_EQ(all->size(), records.size());
}

// The network cuts the connection in the middle of a page: the read is
// repeated on a new connection; when every connection is cut, the read
// fails with networkFailure and succeeds again once the network is back.
TEST(PostgresFaultsTest, ConnectionCutMidPage) {
  PostgresCluster& cluster = PostgresCluster::shared();
  PostgresRole role = cluster.newRole();
  std::vector<Record> records;
  for (int i = 0; i < 40; ++i) {
    records.push_back(newRecord("r" + std::to_string(i), std::string(50000, 'a' + i % 26)));
  }
  {
    PostgresRecordDatabase db(role.uri());
    ASSERT_TRUE(db.importRecords(records).ok());
  }
  CuttingProxy proxy(cluster.port());
  const std::string viaProxy = "postgresql://" + role.name() + ":" + role.password() +
                               "@127.0.0.1:" + std::to_string(proxy.port()) + "/" + role.database();
  PostgresRecordDatabase db(viaProxy);
  ASSERT_TRUE(db.accountStatus().ok());

  proxy.cut(300000, 1);
  auto once = readAll(db);
  ASSERT_TRUE(once.ok()) << once.error().description;
  EXPECT_EQ(once->size(), 40u);
  EXPECT_EQ(once->at("r3"), records[3].payload);
  EXPECT_EQ(proxy.cuts(), 1);

  proxy.cut(300000, 0);
  auto always = readAll(db);
  ASSERT_FALSE(always.ok());
  EXPECT_EQ(always.error().code, ErrorCode::networkFailure);
  EXPECT_EQ(
      always.error().description.rfind("The connection to the Orvane library, " +
                                           where(role.database(), proxy.port()) + ", was lost: ",
                                       0),
      0u)
      << always.error().description;

  std::cout << "[ fault    ] connection cut mid-page every time -> " << always.error().description
            << "\n";

  proxy.cut(0, -1);
  auto back = readAll(db);
  ASSERT_TRUE(back.ok()) << back.error().description;
  EXPECT_EQ(back->size(), 40u);
}

}  // namespace
}  // namespace orvane::cloud
