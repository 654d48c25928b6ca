// Damaged and mismatched library files under the real server: pages of the
// records table out of order or listed twice, counters and change numbers
// altered by hand, and write-ahead logs and rollback journals of other
// databases left beside the library. Every read answers at once with an
// error that says what is wrong and names the file, the server goes on, and
// reading leaves every file exactly as it was.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cloud/library_zone.h"
#include "cloud/sqlite_record_database.h"
#include "tests/hardening/library_files.h"
#include "tests/support/files.h"
#include "tests/support/orvane_binaries.h"

namespace orvane::hardening {
namespace {

using testing::ChildProcess;
using testing::kServerBinary;
using testing::ProcessOutcome;
using testing::programOptions;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;

namespace fs = std::filesystem;

constexpr int kMemories = 60;
constexpr char kFirstId[] = "10000000-0000-4000-8000-000000000000";

std::string memoryId(int i) {
  std::string id = kFirstId;
  std::string number = std::to_string(i);
  id.replace(id.size() - number.size(), number.size(), number);
  return id;
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> folderContents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(folder)) {
    contents[entry.path().filename().string()] = readFile(entry.path());
  }
  return contents;
}

// A connection of the test's own, outside the library code.
class RawDatabase {
 public:
  explicit RawDatabase(const fs::path& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK) << path;
  }
  ~RawDatabase() { sqlite3_close_v2(db_); }
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  void run(const std::string& sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << sql << ": " << (message ? message : "");
  }
  std::vector<std::int64_t> integers(const std::string& sql) {
    std::vector<std::int64_t> values;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(statement) == SQLITE_ROW)
      values.push_back(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    return values;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The page size and pages of a closed database file.
struct PageFile {
  explicit PageFile(const fs::path& path) : path_(path), bytes_(readFile(path)) {
    // Bytes 16 and 17 of the header, big-endian; 1 stands for 65536.
    const unsigned size = (static_cast<unsigned char>(bytes_.at(16)) << 8) |
                          static_cast<unsigned char>(bytes_.at(17));
    pageSize = size == 1 ? 65536 : size;
  }
  std::string page(std::int64_t number) const {
    return bytes_.substr(static_cast<std::size_t>((number - 1) * pageSize), pageSize);
  }
  void setPage(std::int64_t number, const std::string& content) {
    bytes_.replace(static_cast<std::size_t>((number - 1) * pageSize), pageSize, content);
  }
  void save() const { writeFile(path_, bytes_); }

  std::int64_t pageSize;
  fs::path path_;
  std::string bytes_;
};

std::vector<std::int64_t> recordLeaves(const fs::path& library) {
  RawDatabase db(library);
  return db.integers(
      "SELECT pageno FROM dbstat WHERE name = 'records' AND pagetype = 'leaf' ORDER BY path");
}

// A database of the test's own beside `folder`, left open in the middle of
// its work: its log (or journal) then holds pages nobody has folded back.
// `setup` runs first, `work` last; the companion `suffix` is copied out.
std::string companionOf(const fs::path& folder, const std::string& setup, const std::string& work,
                        const char* suffix) {
  fs::create_directories(folder);
  fs::path other = folder / "other.sqlite3";
  RawDatabase db(other);
  db.run(setup);
  db.run(work);
  std::string bytes = readFile(other.string() + suffix);
  EXPECT_FALSE(bytes.empty()) << "the other database left no " << suffix;
  return bytes;
}

// Another library's log, from a library smaller than the seeded one.
std::string otherLibraryLog(const fs::path& folder) {
  fs::path scratch = folder / "scratch";
  fs::create_directories(scratch);
  importLibrary(scratch / "other.sqlite3", {{memoryId(1), notePayload(memoryId(1), "O", "o")}});
  return companionOf(scratch, "PRAGMA wal_autocheckpoint = 0",
                     "BEGIN; UPDATE counters SET value = value + 1;"
                     "INSERT INTO records VALUES((SELECT value FROM counters), 1, 'x', 'Memory',"
                     " randomblob(20000), 1.0); COMMIT;",
                     "-wal");
}

const char kRollbackWork[] =
    "PRAGMA cache_size = 2; BEGIN; UPDATE t SET x = randomblob(3000) WHERE rowid % 2 = 0;";

// What a read without limit (an export) still gets of a damaged library.
enum class Salvage {
  none,        // nothing: the library is not opened at all
  some,        // each record at most once, in change order
  everything,  // every record, once, in change order
};

struct DamageCase {
  const char* name;
  std::function<void(const fs::path& library)> damage;
  std::vector<std::string> expected;  // parts of every read's error text
  Salvage salvage = Salvage::none;
};

// Failure messages name the case rather than dump its bytes.
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

const std::vector<std::string> kDamaged = {" is damaged: ", "orvane-library export"};
const std::vector<std::string> kForeignLog = {"the write-ahead log ", "was not written for it",
                                              "No file was changed."};
const std::vector<std::string> kForeignJournal = {"the rollback journal ",
                                                  "was not written for it"};

const DamageCase kCases[] = {
    {"RecordsPagesSwapped",
     [](const fs::path& library) {
       auto leaves = recordLeaves(library);
       ASSERT_GE(leaves.size(), 3u);
       PageFile file(library);
       std::string first = file.page(leaves[0]);
       file.setPage(leaves[0], file.page(leaves[1]));
       file.setPage(leaves[1], first);
       file.save();
     },
     kDamaged, Salvage::everything},
    {"RecordsLeafListedTwice",
     [](const fs::path& library) {
       std::int64_t root = RawDatabase(library).integers(
           "SELECT rootpage FROM sqlite_schema WHERE name = 'records'")[0];
       PageFile file(library);
       std::string page = file.page(root);
       ASSERT_EQ(page[0], 0x05) << "the records table needs an interior root page";
       // The second cell's child pointer is set to the first cell's.
       auto cell = [&](int i) {
         return (static_cast<unsigned char>(page[12 + 2 * i]) << 8) |
                static_cast<unsigned char>(page[13 + 2 * i]);
       };
       page.replace(static_cast<std::size_t>(cell(1)), 4, page.substr(cell(0), 4));
       file.setPage(root, page);
       file.save();
     },
     kDamaged, Salvage::some},
    {"CounterBehindRecords",
     [](const fs::path& library) { RawDatabase(library).run("UPDATE counters SET value = 3"); },
     {" is damaged: its change counter (3) is behind its records", "orvane-library export"},
     Salvage::everything},
    {"NegativeChangeNumber",
     [](const fs::path& library) {
       RawDatabase(library).run(
           "UPDATE records SET change_seq = -7 WHERE change_seq = (SELECT max(change_seq) FROM "
           "records)");
     },
     {" is damaged: a record carries the change number -7"},
     Salvage::everything},
    {"ChangeNumbersAsFractions",
     [](const fs::path& library) {
       RawDatabase(library).run(
           "CREATE TABLE altered(change_seq REAL, zone_id INTEGER, record_name TEXT, record_type "
           "TEXT, payload BLOB, updated_at REAL); INSERT INTO altered SELECT change_seq + 0.5, "
           "zone_id, record_name, record_type, payload, updated_at FROM records; DROP TABLE "
           "records; ALTER TABLE altered RENAME TO records;");
     },
     {" is not a readable Orvane library: its table of records is not the one this program "
      "makes."}},
    {"LogOfAnotherLibrary",
     [](const fs::path& library) {
       writeFile(library.string() + "-wal", otherLibraryLog(library.parent_path()));
     },
     kForeignLog},
    {"LogOfSmallerPages",
     [](const fs::path& library) {
       writeFile(library.string() + "-wal",
                 companionOf(library.parent_path() / "scratch",
                             "PRAGMA page_size = 1024; PRAGMA journal_mode = WAL;"
                             " PRAGMA wal_autocheckpoint = 0; CREATE TABLE t(x);",
                             "INSERT INTO t VALUES(randomblob(5000))", "-wal"));
     },
     {"the write-ahead log ", "pages of 1024 bytes and the library pages of 16384 bytes"}},
    {"LogBesideRollbackJournalCopy",
     [](const fs::path& library) {
       RawDatabase(library).run("PRAGMA journal_mode = DELETE");
       writeFile(library.string() + "-wal", otherLibraryLog(library.parent_path()));
     },
     {"the write-ahead log ", "not in write-ahead-log mode"}},
    {"LogBesideEmptyFile",
     [](const fs::path& library) {
       writeFile(library, "");
       writeFile(library.string() + "-wal", otherLibraryLog(library.parent_path()));
     },
     {"the write-ahead log ", "the library file is empty"}},
    {"JournalOfAnotherDatabase",
     [](const fs::path& library) {
       RawDatabase(library).run("PRAGMA journal_mode = DELETE");
       writeFile(library.string() + "-journal",
                 companionOf(library.parent_path() / "scratch",
                             "CREATE TABLE t(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                             "SELECT i + 1 FROM n WHERE i < 40) INSERT INTO t SELECT "
                             "randomblob(3000) FROM n;",
                             kRollbackWork, "-journal"));
     },
     kForeignJournal},
    {"JournalOfSmallerPages",
     [](const fs::path& library) {
       RawDatabase(library).run("PRAGMA journal_mode = DELETE");
       writeFile(library.string() + "-journal",
                 companionOf(library.parent_path() / "scratch",
                             "PRAGMA page_size = 1024; CREATE TABLE t(x); WITH RECURSIVE n(i) AS "
                             "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) INSERT INTO "
                             "t SELECT randomblob(3000) FROM n;",
                             kRollbackWork, "-journal"));
     },
     {"the rollback journal ", "pages of 1024 bytes and the library pages of 16384 bytes"}},
};

class DamagedLibraryTest : public ::testing::TestWithParam<DamageCase> {
 protected:
  void SetUp() override {
    fs::create_directories(libraryFolder_);
    std::vector<std::pair<std::string, std::string>> records;
    for (int i = 0; i < kMemories; ++i) {
      records.emplace_back(memoryId(i),
                           notePayload(memoryId(i), "Note " + std::to_string(i),
                                       "note text " + std::string(2400, 'a' + i % 26)));
    }
    records.emplace_back("list-1", R"({"id":"L1","name":"Reading"})");
    ASSERT_NO_FATAL_FAILURE(importLibrary(library_, records));
    ASSERT_EQ(integrityCheck(library_), "ok");
  }

  TempFolder folder_;
  fs::path libraryFolder_ = folder_.file("data");
  fs::path library_ = libraryFolder_ / "library.sqlite3";
};

TEST_P(DamagedLibraryTest, EveryReadSaysWhatIsWrongAndChangesNoFile) {
  const DamageCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(c.damage(library_));
  fs::remove_all(libraryFolder_ / "scratch");
  const auto before = folderContents(libraryFolder_);

  ChildProcess server(kServerBinary, programOptions(folder_.path(), library_));
  const std::vector<std::pair<std::string, boost::json::object>> reads = {
      {"search_memories", {}},
      {"search_memories", {{"query", "note"}, {"limit", 5}}},
      {"get_memory", {{"memory_id", memoryId(7)}}},
      {"list_lists", {}},
      {"list_categories", {}},
  };
  std::int64_t id = 0;
  // A log or journal that is not the library's refuses writes as well: a
  // write acknowledged into another database's log would be lost.
  const bool foreign = c.expected.front().starts_with("the ");  // "the write-ahead log ..."
  std::vector<std::pair<std::string, boost::json::object>> calls = reads;
  if (foreign) {
    calls.push_back({"create_memory", {{"title", "Lost"}, {"text", "never stored"}}});
    calls.push_back({"update_memory", {{"memory_id", memoryId(7)}, {"title", "Lost"}}});
  }
  for (const auto& [tool, arguments] : calls) {
    ASSERT_TRUE(server.write(toolCallLine(++id, tool, arguments)));
    auto line = server.readLine(std::chrono::seconds(20));
    ASSERT_TRUE(line) << c.name << ": no answer to " << tool;
    auto reply = parseReply(*line);
    ASSERT_TRUE(reply) << *line;
    auto outcome = toolOutcome(*reply);
    ASSERT_TRUE(outcome) << *line;
    EXPECT_TRUE(outcome->isError) << c.name << ", " << tool << ": " << outcome->text.substr(0, 300);
    EXPECT_NE(outcome->text.find(library_.string()), std::string::npos)
        << c.name << ", " << tool << " names no file: " << outcome->text;
    for (const auto& part : c.expected) {
      EXPECT_NE(outcome->text.find(part), std::string::npos)
          << c.name << ", " << tool << ": " << outcome->text;
    }
  }
  ASSERT_TRUE(server.write(pingLine(++id)));
  EXPECT_EQ(server.readLine(std::chrono::seconds(20)),
            R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})");
  ProcessOutcome end = server.finish();
  EXPECT_EQ(end.exitCode, 0) << end.describe();
  EXPECT_TRUE(end.err.empty()) << end.err;

  const auto after = folderContents(libraryFolder_);
  EXPECT_EQ(after.size(), before.size()) << c.name << ": files were added or removed";
  for (const auto& [name, bytes] : before) {
    auto found = after.find(name);
    ASSERT_NE(found, after.end()) << c.name << ": " << name << " is gone";
    EXPECT_TRUE(found->second == bytes) << c.name << ": reading changed " << name;
  }

  // What the error text tells the user to do can be done.
  if (c.salvage == Salvage::none) return;
  cloud::SqliteRecordDatabase db(library_.string());
  auto page = db.recordZoneChanges(cloud::libraryZoneID(), std::nullopt, std::nullopt,
                                   cloud::kNoResultsLimit);
  ASSERT_TRUE(page.ok()) << page.error().description;
  std::set<std::string> names;
  std::int64_t previous = std::numeric_limits<std::int64_t>::min();
  for (const auto& result : page->modificationResults) {
    ASSERT_TRUE(result.ok());
    const std::int64_t sequence = std::stoll(std::get<cloud::Record>(result.outcome).changeTag);
    EXPECT_GT(sequence, previous) << c.name;
    previous = sequence;
    EXPECT_TRUE(names.insert(result.recordID.recordName).second)
        << c.name << ": " << result.recordID.recordName << " came twice";
  }
  EXPECT_EQ(names.size() == kMemories + 1, c.salvage == Salvage::everything) << names.size();
}

// The library's own companions are used as SQLite means them to be: the log
// of a writer that has not folded it back yet, and the journal of a write
// that was cut short, which restores the library as it was before.
TEST_F(DamagedLibraryTest, OwnLogAndJournalAreUsed) {
  const std::string newId = "20000000-0000-4000-8000-000000000002";
  {
    RawDatabase writer(library_);
    writer.run("PRAGMA wal_autocheckpoint = 0");
    writer.run(
        "BEGIN; UPDATE counters SET value = value + 1; INSERT INTO records VALUES((SELECT "
        "value FROM counters), 1, '" +
        newId + "', 'Memory', CAST('" + notePayload(newId, "Fresh", "fresh words") +
        "' AS BLOB), 1.0); COMMIT;");
    const std::string library = readFile(library_);
    const std::string log = readFile(library_.string() + "-wal");
    ASSERT_FALSE(log.empty());
    ChildProcess server(kServerBinary, programOptions(folder_.path(), library_));
    ASSERT_TRUE(server.write(toolCallLine(1, "search_memories", {{"query", "fresh"}})));
    auto line = server.readLine(std::chrono::seconds(20));
    ASSERT_TRUE(line);
    auto outcome = toolOutcome(*parseReply(*line));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->isError) << outcome->text;
    EXPECT_NE(outcome->text.find(newId), std::string::npos) << outcome->text;
    EXPECT_EQ(server.finish().exitCode, 0);
    EXPECT_TRUE(readFile(library_) == library) << "a read changed the library";
    EXPECT_TRUE(readFile(library_.string() + "-wal") == log) << "a read changed the log";
  }

  // A write in rollback-journal mode, cut short after it began to change
  // the file: the copy made then holds the file and its hot journal.
  RawDatabase(library_).run("PRAGMA journal_mode = DELETE");
  const fs::path crashed = folder_.file("crashed");
  fs::create_directories(crashed);
  {
    RawDatabase writer(library_);
    writer.run("PRAGMA cache_size = 2; BEGIN; UPDATE records SET payload = randomblob(5000)");
    ASSERT_TRUE(fs::exists(library_.string() + "-journal"));
    fs::copy_file(library_, crashed / "library.sqlite3");
    fs::copy_file(library_.string() + "-journal", crashed / "library.sqlite3-journal");
  }
  ChildProcess server(kServerBinary, programOptions(folder_.path(), crashed / "library.sqlite3"));
  ASSERT_TRUE(server.write(toolCallLine(1, "get_memory", {{"memory_id", memoryId(7)}})));
  auto line = server.readLine(std::chrono::seconds(20));
  ASSERT_TRUE(line);
  auto outcome = toolOutcome(*parseReply(*line));
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->isError) << outcome->text;
  EXPECT_NE(outcome->text.find("Note 7"), std::string::npos) << outcome->text;
  EXPECT_EQ(server.finish().exitCode, 0);
  EXPECT_EQ(integrityCheck(crashed / "library.sqlite3"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedLibraryTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::hardening
