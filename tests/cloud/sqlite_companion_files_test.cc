// Whether a write-ahead log or rollback journal belongs to its database:
// every state that SQLite itself leaves beside a database is accepted (a
// refusal would lock the user out of a sound library), and the logs and
// journals of other databases are refused.
#include "cloud/sqlite_companion_files.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <string>

#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

namespace orvane::cloud {
namespace {

namespace fs = std::filesystem;

using testing::readFile;
using testing::writeFile;

class Connection {
 public:
  explicit Connection(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
  ~Connection() { sqlite3_close_v2(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // SQLITE_OK, or the code of the failure (busy, say), rolled back.
  int run(const std::string& sql) {
    int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK && !sqlite3_get_autocommit(db_)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return code;
  }
  bool inTransaction() { return !sqlite3_get_autocommit(db_); }

 private:
  sqlite3* db_ = nullptr;
};

// Random work of two writers and a reader that holds snapshots, which keeps
// checkpoints from finishing: logs with many transactions, partly copied
// back, started over, with uncommitted frames at their end; a VACUUM, schema
// changes. After every step the log beside the database must be accepted.
TEST(SqliteCompanionFilesTest, EveryLogThatSqliteLeavesIsAccepted) {
  testing::TempFolder folder;
  const std::string path = folder.file("library.sqlite3");
  Connection a(path), b(path), reader(path);
  ASSERT_EQ(a.run("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                  "PRAGMA cache_size = 5; CREATE TABLE r(k INTEGER PRIMARY KEY, name TEXT "
                  "UNIQUE, payload BLOB)"),
            SQLITE_OK);
  b.run("PRAGMA wal_autocheckpoint = 0; PRAGMA cache_size = 3; PRAGMA busy_timeout = 0");
  a.run("PRAGMA busy_timeout = 0");
  std::mt19937 random(7);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  const char* sizes[] = {"10", "3000", "20000"};
  const char* modes[] = {"PASSIVE", "FULL", "RESTART", "TRUNCATE"};
  AcceptedLog accepted;
  int checked = 0;
  for (int step = 0; step < 300; ++step) {
    Connection& writer = pick(2) == 0 ? a : b;
    const std::string name = "'n" + std::to_string(pick(60)) + "'";
    switch (pick(10)) {
      case 0:
      case 1:
      case 2: {
        writer.run("BEGIN");
        for (int i = pick(30); i >= 0; --i) {
          writer.run("INSERT OR REPLACE INTO r(name, payload) VALUES('n" +
                     std::to_string(pick(60)) + "', randomblob(" + sizes[pick(3)] + "))");
        }
        writer.run(pick(3) == 0 ? "ROLLBACK" : "COMMIT");
        break;
      }
      case 3:
        writer.run("DELETE FROM r WHERE name = " + name);
        break;
      case 4:
        writer.run("UPDATE r SET payload = randomblob(50) WHERE name = " + name);
        break;
      case 5:
      case 6:
        writer.run(std::string("PRAGMA wal_checkpoint(") + modes[pick(4)] + ")");
        break;
      case 7:
        if (reader.inTransaction()) {
          reader.run("COMMIT");
        } else {
          reader.run("BEGIN; SELECT count(*) FROM r;");
        }
        break;
      case 8:
        writer.run(pick(4) == 0 ? "VACUUM"
                                : "CREATE TABLE IF NOT EXISTS t" + std::to_string(pick(4)) + "(x)");
        break;
      default:
        writer.run("DROP TABLE IF EXISTS t" + std::to_string(pick(4)));
    }
    auto companions = checkCompanions(path, accepted);
    ASSERT_TRUE(companions.ok()) << "step " << step << ": " << companions.error().reason;
    // Judged afresh too, not only as a log that grew.
    AcceptedLog fresh;
    companions = checkCompanions(path, fresh);
    ASSERT_TRUE(companions.ok()) << "step " << step << ": " << companions.error().reason;
    checked += fs::file_size(path + "-wal") > 0;
  }
  EXPECT_GT(checked, 100) << "the log was mostly empty";
}

// What the files tell of a log of another database, one fault at a time.
TEST(SqliteCompanionFilesTest, LogsOfOtherDatabasesAreRefused) {
  testing::TempFolder folder;
  const std::string path = folder.file("library.sqlite3");
  {
    Connection library(path);
    library.run(
        "PRAGMA journal_mode = WAL; CREATE TABLE t(x); INSERT INTO t "
        "VALUES(randomblob(100000))");
  }
  ASSERT_FALSE(fs::exists(path + "-wal"));
  struct Case {
    const char* name;
    const char* setup;  // of the other database, whose log is then copied
    const char* reason;
  } cases[] = {
      {"smaller pages", "PRAGMA page_size = 1024; PRAGMA journal_mode = WAL;",
       "pages of 1024 bytes"},
      {"smaller database", "PRAGMA journal_mode = WAL;", "where 26 were expected"},
  };
  for (const auto& c : cases) {
    const std::string other = folder.file(std::string("other ") + c.name);
    Connection db(other);
    db.run(c.setup);
    db.run("PRAGMA wal_autocheckpoint = 0; CREATE TABLE u(y); INSERT INTO u VALUES(1)");
    writeFile(path + "-wal", readFile(other + "-wal"));
    AcceptedLog accepted;
    auto checked = checkCompanions(path, accepted);
    ASSERT_FALSE(checked.ok()) << c.name;
    EXPECT_EQ(checked.error().file, path + "-wal");
    EXPECT_NE(checked.error().reason.find(c.reason), std::string::npos)
        << c.name << ": " << checked.error().reason;
  }
  // A log that SQLite would not use (no committed frame) is no concern.
  writeFile(path + "-wal", std::string(5000, 'w'));
  AcceptedLog accepted;
  EXPECT_TRUE(checkCompanions(path, accepted).ok());
}

}  // namespace
}  // namespace orvane::cloud
