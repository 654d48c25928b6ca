// The PostgreSQL library beyond the contract every record database keeps:
// writers racing a reader, one library per role enforced by the server, the
// format version, least privileges, and an import the server refuses.
#include "cloud/postgres_record_database.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud/postgres_change_feed.h"
#include "tests/postgres/test_cluster.h"
#include "tests/support/records.h"

namespace orvane::cloud {
namespace {

using testing::kLibraryZone;
using testing::newRecord;
using testing::payloadsIn;
using testing::PostgresCluster;
using testing::PostgresRole;

// The date of every record these tests save.
constexpr double kUpdatedAt = 800000000.5;

// Runs `sql` over a connection of its own at `uri`; returns the SQLSTATE of
// its failure, or "" when it succeeded.
std::string sqlStateOf(const std::string& uri, const std::string& sql) {
  PGconn* connection = PQconnectdb(uri.c_str());
  if (PQstatus(connection) != CONNECTION_OK) {
    std::string message = PQerrorMessage(connection);
    PQfinish(connection);
    return "cannot connect: " + message;
  }
  PGresult* result = PQexec(connection, sql.c_str());
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  std::string sqlstate = state != nullptr ? state : "";
  PQclear(result);
  PQfinish(connection);
  return sqlstate;
}

bool schemaExists(const PostgresRole& role) {
  return !PostgresCluster::shared()
              .admin("SELECT 1 FROM pg_namespace WHERE nspname = '" + role.name() + "'")
              .empty();
}

class PostgresRecordDatabaseTest : public ::testing::Test {
 protected:
  PostgresRole role_ = PostgresCluster::shared().newRole();
  PostgresRecordDatabase db_{role_.uri()};
};

TEST(PostgresAddressTest, RecognisesPostgresAddresses) {
  EXPECT_TRUE(isPostgresUri("postgresql://host/db"));
  EXPECT_TRUE(isPostgresUri("postgres://host/db"));
  EXPECT_TRUE(isPostgresUri("PostgreSQL://host/db"));
  EXPECT_TRUE(isPostgresUri("postgresql://"));
  EXPECT_FALSE(isPostgresUri("/home/ann/library.sqlite3"));
  EXPECT_FALSE(isPostgresUri("postgresql:/x"));
  EXPECT_FALSE(isPostgresUri("./postgresql://x"));
  EXPECT_FALSE(isPostgresUri(""));
}

TEST_F(PostgresRecordDatabaseTest, SchemeInCapitalsReachesTheSameLibrary) {
  ASSERT_TRUE(db_.saveRecord(newRecord("A", "x", kUpdatedAt)).ok());
  for (const char* scheme : {"POSTGRESQL", "Postgres"}) {
    std::string uri = role_.uri();
    uri.replace(0, uri.find("://"), scheme);
    SCOPED_TRACE(scheme);
    PostgresRecordDatabase capitals(uri);
    EXPECT_EQ(payloadsIn(capitals), (std::map<std::string, std::string>{{"A", "x"}}));
  }
}

TEST_F(PostgresRecordDatabaseTest, ReadsNeverCreateAnything) {
  EXPECT_TRUE(db_.accountStatus().ok());
  EXPECT_EQ(db_.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 10).error().code,
            ErrorCode::zoneNotFound);
  EXPECT_EQ(
      db_.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, kNoResultsLimit).error().code,
      ErrorCode::zoneNotFound);
  EXPECT_EQ(db_.fetchRecord(RecordID{"A", kLibraryZone}).error().code, ErrorCode::zoneNotFound);
  EXPECT_EQ(db_.deleteRecords(kLibraryZone, {"A"}).error().code, ErrorCode::unknownItem);
  EXPECT_TRUE(db_.importRecords({}).ok());
  EXPECT_FALSE(schemaExists(role_)) << "a read created the library";

  ASSERT_TRUE(db_.saveRecord(newRecord("A", "x", kUpdatedAt)).ok());
  EXPECT_TRUE(schemaExists(role_));
  // A zone that was never written stays missing while another one exists.
  const RecordZoneID other{"Elsewhere", kCurrentUserDefaultName};
  EXPECT_EQ(db_.recordZoneChanges(other, std::nullopt, std::nullopt, 10).error().code,
            ErrorCode::zoneNotFound);
}

TEST_F(PostgresRecordDatabaseTest, LibraryOfANewerFormatIsRefused) {
  ASSERT_TRUE(db_.saveRecord(newRecord("A", "x", kUpdatedAt)).ok());
  PostgresCluster::shared().admin("UPDATE " + role_.name() + ".orvane_format SET version = 2");
  const std::string expected = "The Orvane library, database \"" + role_.database() +
                               "\" on the PostgreSQL server at 127.0.0.1:" +
                               std::to_string(PostgresCluster::shared().port()) +
                               ", was written by a newer version of Orvane (library format 2; "
                               "this program reads format 1). Update this program to use it.";
  std::vector<CloudError> errors = {
      db_.accountStatus().error(),
      db_.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 10).error(),
      db_.fetchRecord(RecordID{"A", kLibraryZone}).error(),
      db_.saveRecord(newRecord("B", "y", kUpdatedAt)).error(),
      db_.importRecords({newRecord("C", "z", kUpdatedAt)}).error(),
      db_.deleteRecords(kLibraryZone, {"A"}).error(),
  };
  for (const auto& error : errors) {
    EXPECT_EQ(error.code, ErrorCode::badDatabase);
    EXPECT_EQ(error.description, expected);
  }
  PostgresCluster::shared().admin("UPDATE " + role_.name() + ".orvane_format SET version = 1");
  EXPECT_EQ(payloadsIn(db_).size(), 1u) << "the refused writes wrote nothing";
}

// Each role's library is its own, and the server keeps it so: another role
// cannot read or change it, not even with SQL of its own.
TEST(PostgresRolesTest, EachRoleSeesOnlyItsOwnLibrary) {
  PostgresRole ann = PostgresCluster::shared().newRole();
  PostgresRole bob = PostgresCluster::shared().newRole();
  PostgresRecordDatabase annDb(ann.uri());
  PostgresRecordDatabase bobDb(bob.uri());
  ASSERT_TRUE(annDb.saveRecord(newRecord("A", "ann's secret", kUpdatedAt)).ok());
  ASSERT_TRUE(bobDb.saveRecord(newRecord("A", "bob's note", kUpdatedAt)).ok());

  EXPECT_EQ(payloadsIn(annDb), (std::map<std::string, std::string>{{"A", "ann's secret"}}));
  EXPECT_EQ(payloadsIn(bobDb), (std::map<std::string, std::string>{{"A", "bob's note"}}));

  const std::string annSchema = ann.name();
  for (const std::string& sql : {
           "SELECT payload FROM " + annSchema + ".orvane_records",
           "SELECT * FROM " + annSchema + ".orvane_zones",
           "UPDATE " + annSchema + ".orvane_records SET payload = 'x'",
           "DELETE FROM " + annSchema + ".orvane_records",
           "DROP TABLE " + annSchema + ".orvane_records",
           "CREATE TABLE " + annSchema + ".mine (x int)",
           "GRANT USAGE ON SCHEMA " + annSchema + " TO " + bob.name(),
       }) {
    EXPECT_EQ(sqlStateOf(bob.uri(), sql), "42501") << sql;
  }
  EXPECT_EQ(payloadsIn(annDb), (std::map<std::string, std::string>{{"A", "ann's secret"}}));
}

TEST(PostgresRolesTest, RoleNamesThatNeedQuotingWork) {
  PostgresCluster& cluster = PostgresCluster::shared();
  // Unique in the cluster while tests run at once.
  const std::string suffix = std::to_string(::getpid());
  const std::string quoted = "\"Ann O'Neil-" + suffix + "\"";
  cluster.admin("CREATE ROLE " + quoted + " LOGIN PASSWORD 'pw'");
  cluster.grantAdmin("GRANT CREATE ON DATABASE " + std::string(PostgresCluster::kTestDatabase) +
                     " TO " + quoted);
  {
    PostgresRecordDatabase db("postgresql://Ann%20O%27Neil-" + suffix +
                              ":pw@127.0.0.1:" + std::to_string(cluster.port()) + "/" +
                              PostgresCluster::kTestDatabase);
    ASSERT_TRUE(db.saveRecord(newRecord("A", "x", kUpdatedAt)).ok());
    ASSERT_TRUE(db.importRecords({newRecord("B", "y", kUpdatedAt)}).ok());
    EXPECT_EQ(payloadsIn(db), (std::map<std::string, std::string>{{"A", "x"}, {"B", "y"}}));
  }
  EXPECT_EQ(cluster.admin("SELECT count(*) FROM pg_namespace WHERE nspname = 'Ann O''Neil-" +
                          suffix + "'")[0][0],
            "1");
  cluster.grantAdmin("DROP OWNED BY " + quoted + " CASCADE");
  cluster.admin("DROP ROLE " + quoted);
}

TEST(PostgresRolesTest, LeastPrivileges) {
  PostgresCluster& cluster = PostgresCluster::shared();
  PostgresRole role = cluster.newRole();
  cluster.grantAdmin("REVOKE CREATE ON DATABASE " + role.database() + " FROM " + role.name());
  PostgresRecordDatabase db(role.uri());

  // Without CREATE on the database the first write cannot make the schema.
  auto refused = db.saveRecord(newRecord("A", "x", kUpdatedAt));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::permissionFailure);
  EXPECT_NE(refused.error().description.find("permission denied for database"), std::string::npos)
      << refused.error().description;
  EXPECT_TRUE(db.accountStatus().ok()) << "reading an empty library needs no privilege";

  // A schema made for the role by an administrator is enough.
  cluster.admin("CREATE SCHEMA " + role.name() + " AUTHORIZATION " + role.name());
  ASSERT_TRUE(db.saveRecord(newRecord("A", "x", kUpdatedAt)).ok());
  EXPECT_EQ(payloadsIn(db), (std::map<std::string, std::string>{{"A", "x"}}));
}

// Writers racing a reader that follows the change feed: a change token
// handed out must never pass a change that commits later, so the reader,
// which only ever resumes from its last token, ends with every record as
// last written.
TEST_F(PostgresRecordDatabaseTest, ReaderFollowingWritersMissesNoChange) {
  constexpr int kWriters = 4;
  constexpr int kRecordsPerWriter = 30;
  constexpr int kRewrites = 3;
  std::atomic<int> writersLeft{kWriters};
  std::vector<std::thread> writers;
  std::vector<std::string> failures(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      PostgresRecordDatabase db(role_.uri());
      for (int round = 0; round <= kRewrites && failures[w].empty(); ++round) {
        for (int i = 0; i < kRecordsPerWriter; ++i) {
          std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
          Record record = newRecord(name, name + " v" + std::to_string(round));
          auto saved = db.modifyRecords({record}, SavePolicy::allKeys);
          if (!saved.ok()) {
            failures[w] = saved.error().description;
            break;
          }
        }
      }
      --writersLeft;
    });
  }

  // The first record creates the zone before the reader starts.
  PostgresRecordDatabase reader(role_.uri());
  while (!reader.fetchRecord(RecordID{"w0-0", kLibraryZone}).ok() && writersLeft > 0) {
    std::this_thread::yield();
  }
  std::map<std::string, std::string> seen;
  std::optional<std::string> token;
  int pages = 0;
  for (bool writing = true;;) {
    writing = writersLeft > 0;
    auto page = reader.recordZoneChanges(kLibraryZone, token, std::nullopt, 7);
    ASSERT_TRUE(page.ok()) << page.error().description;
    ++pages;
    for (const auto& result : page->modificationResults) {
      const auto& record = std::get<Record>(result.outcome);
      seen[record.recordID.recordName] = *record.payload;
    }
    token = page->changeToken;
    // Done once a pass that began after the last write reached the end.
    if (!page->moreComing && !writing) break;
  }
  for (auto& writer : writers) writer.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");

  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kRecordsPerWriter));
  for (const auto& [name, payload] : seen) {
    EXPECT_EQ(payload, name + " v" + std::to_string(kRewrites)) << "missed a later change";
  }
  std::cout << "[ feed     ] read in " << pages << " pages while " << kWriters << " writers wrote "
            << kWriters * kRecordsPerWriter * (kRewrites + 1) << " changes\n";
}

// The same against a zone larger than one COPY statement of the streamed
// read: writers rewrite records on both sides of the statements' boundary
// while the reader follows the feed in pages of 200. Every pass from the
// start sees each record once (one snapshot), and the reader ends with every
// record as last written.
TEST_F(PostgresRecordDatabaseTest, StreamedReaderFollowingWritersMissesNoChange) {
  constexpr int kRecords = static_cast<int>(postgres::kStreamRows) + 150;
  constexpr int kWriters = 2;
  constexpr int kRewrites = 3;
  auto name = [](int i) { return "r" + std::to_string(i); };
  std::vector<Record> records;
  for (int i = 0; i < kRecords; ++i) records.push_back(newRecord(name(i), name(i) + " v0"));
  ASSERT_TRUE(db_.importRecords(records).ok());

  // Writer w rewrites every 61st record from w on, the last ones included.
  auto rewritten = [&](int i) { return i % 61 < kWriters || i >= kRecords - 5; };
  std::atomic<int> writersLeft{kWriters};
  std::vector<std::thread> writers;
  std::vector<std::string> failures(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      PostgresRecordDatabase db(role_.uri());
      for (int round = 1; round <= kRewrites && failures[w].empty(); ++round) {
        for (int i = w; i < kRecords; ++i) {
          if (!rewritten(i) || i % kWriters != w) continue;
          auto saved = db.modifyRecords(
              {newRecord(name(i), name(i) + " v" + std::to_string(round), kUpdatedAt)},
              SavePolicy::allKeys);
          if (!saved.ok()) {
            failures[w] = saved.error().description;
            break;
          }
        }
      }
      --writersLeft;
    });
  }

  std::map<std::string, std::string> seen;
  std::optional<std::string> token;
  std::set<std::string> pass;
  int passes = 0;
  for (bool writing = true;;) {
    writing = writersLeft > 0;
    auto page = db_.recordZoneChanges(kLibraryZone, token, std::nullopt, 200);
    ASSERT_TRUE(page.ok()) << page.error().description;
    ASSERT_LE(page->modificationResults.size(), 200u);
    for (const auto& result : page->modificationResults) {
      const auto& record = std::get<Record>(result.outcome);
      EXPECT_TRUE(pass.insert(record.recordID.recordName).second)
          << record.recordID.recordName << " twice in one pass";
      seen[record.recordID.recordName] = *record.payload;
    }
    token = page->changeToken;
    if (!page->moreComing) {
      pass.clear();
      ++passes;
      if (!writing) break;
    }
  }
  for (auto& writer : writers) writer.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");

  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i) {
    const std::string last = rewritten(i) ? " v" + std::to_string(kRewrites) : " v0";
    EXPECT_EQ(seen[name(i)], name(i) + last) << "missed a later change";
  }
  EXPECT_EQ(payloadsIn(db_).size(), static_cast<std::size_t>(kRecords));
  std::cout << "[ stream   ] " << passes << " passes while " << kWriters << " writers wrote\n";
}

// A pass left after its first page (a visit that threw) leaves its stream
// in the middle: releasing ends it, the server's connection for it goes,
// and the next calls read and write as usual.
TEST_F(PostgresRecordDatabaseTest, PassLeftInTheMiddleEndsItsStream) {
  std::vector<Record> records;
  for (int i = 0; i < 500; ++i)
    records.push_back(newRecord("r" + std::to_string(i), "x", kUpdatedAt));
  ASSERT_TRUE(db_.importRecords(records).ok());
  // The server process ends soon after its client closed the connection.
  auto connectionsGone = [&] {
    const std::string sql =
        "SELECT count(*) FROM pg_stat_activity WHERE usename = '" + role_.name() + "'";
    for (int wait = 0; wait < 100; ++wait) {
      if (PostgresCluster::shared().admin(sql).at(0).at(0) == "0") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  for (int round = 0; round < 2; ++round) {
    db_.holdSnapshot();
    auto first = db_.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 200);
    ASSERT_TRUE(first.ok()) << first.error().description;
    EXPECT_TRUE(first->moreComing);
    db_.releaseSnapshot();
    EXPECT_TRUE(connectionsGone());

    ASSERT_TRUE(db_.saveRecord(newRecord("after" + std::to_string(round), "y", kUpdatedAt)).ok());
    EXPECT_EQ(payloadsIn(db_).size(), 501u + round);
    // Asking for a page other than the next one starts afresh as well.
    auto again = db_.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 200);
    ASSERT_TRUE(again.ok());
    auto other = db_.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 300);
    ASSERT_TRUE(other.ok()) << other.error().description;
    EXPECT_EQ(other->modificationResults.size(), 300u);
    db_.releaseSnapshot();
  }
}

// Two servers editing the same record from the same copy: exactly one wins,
// the other is told, and the loser's edit is not in the library.
TEST_F(PostgresRecordDatabaseTest, OfTwoEditsOfOneCopyExactlyOneWins) {
  ASSERT_TRUE(db_.saveRecord(newRecord("A", "v1", kUpdatedAt)).ok());
  constexpr int kRounds = 20;
  PostgresRecordDatabase first(role_.uri());
  PostgresRecordDatabase second(role_.uri());
  for (int round = 0; round < kRounds; ++round) {
    auto copyOne = first.fetchRecord(RecordID{"A", kLibraryZone});
    auto copyTwo = second.fetchRecord(RecordID{"A", kLibraryZone});
    ASSERT_TRUE(copyOne.ok() && copyTwo.ok());
    copyOne->payload = "first " + std::to_string(round);
    copyTwo->payload = "second " + std::to_string(round);
    std::optional<CloudResult<Record>> outcomes[2];
    std::thread racer([&] { outcomes[0] = first.saveRecord(*copyOne); });
    outcomes[1] = second.saveRecord(*copyTwo);
    racer.join();
    ASSERT_NE(outcomes[0]->ok(), outcomes[1]->ok()) << "round " << round;
    const int loser = outcomes[0]->ok() ? 1 : 0;
    EXPECT_EQ(outcomes[loser]->error().code, ErrorCode::serverRecordChanged);
    const Record& winner = **outcomes[1 - loser];
    auto stored = db_.fetchRecord(RecordID{"A", kLibraryZone});
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->payload, winner.payload);
    EXPECT_EQ(stored->changeTag, winner.changeTag);
  }
}

// The import's share of the contract is in record_maintenance_contract_test.cc;
// this is what only the server refuses.
TEST_F(PostgresRecordDatabaseTest, ImportTheServerRefusesMidwayWritesNothing) {
  ASSERT_TRUE(db_.importRecords({newRecord("kept", "new", kUpdatedAt)}).ok());
  // One the server refuses midway: nothing is written either.
  auto failed = db_.importRecords(
      {newRecord("kept", "lost", kUpdatedAt), newRecord("bad\xff", "x", kUpdatedAt)});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, ErrorCode::invalidArguments) << failed.error().description;
  EXPECT_EQ(db_.fetchRecord(RecordID{"kept", kLibraryZone})->payload, "new");
}

TEST_F(PostgresRecordDatabaseTest, LargePayloadsRoundTrip) {
  std::string large(3 << 20, 'x');
  for (std::size_t i = 0; i < large.size(); i += 4093) large[i] = static_cast<char>(i % 251);
  ASSERT_TRUE(db_.saveRecord(newRecord("large", large, kUpdatedAt)).ok());
  ASSERT_TRUE(db_.importRecords({newRecord("imported", large, kUpdatedAt)}).ok());
  EXPECT_EQ(db_.fetchRecord(RecordID{"large", kLibraryZone})->payload, large);
  auto all = payloadsIn(db_);
  EXPECT_EQ(all["large"], large);
  EXPECT_EQ(all["imported"], large);
}

}  // namespace
}  // namespace orvane::cloud
