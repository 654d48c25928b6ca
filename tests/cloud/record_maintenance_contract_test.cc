// The maintenance writes (import and removal) every record database that a
// user maintains with orvane-library owes, run against each implementation.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cloud/change_sequence.h"
#include "cloud/postgres_record_database.h"
#include "cloud/record_database.h"
#include "cloud/record_maintenance.h"
#include "cloud/sqlite_record_database.h"
#include "tests/postgres/test_cluster.h"
#include "tests/support/records.h"
#include "tests/support/temp_folder.h"

namespace orvane::cloud {
namespace {

using testing::kLibraryZone;
using testing::namesIn;
using testing::newRecord;
using testing::payloadsIn;

// libraryExists(): whether anything of the library has been created.
struct SqliteMaintenanceMaker {
  using Database = SqliteRecordDatabase;
  testing::TempFolder folder;
  std::string path = folder.file("library.sqlite3");
  // Must not create the file: the fixture calls this before each test body, and two tests then
  // expect libraryExists() to be false.
  std::unique_ptr<Database> make() { return std::make_unique<Database>(path); }
  bool libraryExists() const { return std::filesystem::exists(path); }
};

// A role of its own on the shared PostgreSQL cluster, so that each test
// starts with an empty library.
struct PostgresMaintenanceMaker {
  using Database = PostgresRecordDatabase;
  testing::PostgresRole role = testing::PostgresCluster::shared().newRole();
  std::unique_ptr<Database> make() { return std::make_unique<Database>(role.uri()); }
  bool libraryExists() const {
    // A schema named after the role stands for the library. The question goes to the cluster's
    // admin call, not to the database under test, so asking leaves that database alone.
    return !testing::PostgresCluster::shared()
                .admin("SELECT 1 FROM pg_namespace WHERE nspname = '" + role.name() + "'")
                .empty();
  }
};

template <class Maker>
class RecordMaintenanceContractTest : public ::testing::Test {
 protected:
  // Keep maker_ before db_: members are built in declaration order and destroyed in reverse, so
  // the folder or role exists before make() runs and outlives the database using it.
  Maker maker_;
  std::unique_ptr<typename Maker::Database> db_ = maker_.make();
};

using Implementations = ::testing::Types<SqliteMaintenanceMaker, PostgresMaintenanceMaker>;
// tests/cloud/CMakeLists.txt gives the PostgreSQL cases (the second type,
// RecordMaintenanceContractTest/1) the shared cluster.
TYPED_TEST_SUITE(RecordMaintenanceContractTest, Implementations);

TYPED_TEST(RecordMaintenanceContractTest, ImportReplacesRecordsWithNewChangeTags) {
  auto& db = *this->db_;
  auto before = db.saveRecord(newRecord("A", "old"));
  ASSERT_TRUE(before.ok());
  Record replacement = newRecord("A", "new");
  replacement.changeTag = "not a tag of this library";  // ignored by an import
  // B comes twice in one import. The later payload, b2, must win, and the two count as one change,
  // so the page below holds A and B: two results, not three.
  ASSERT_TRUE(db.importRecords({replacement, newRecord("B", "b1"), newRecord("B", "b2")}).ok());

  // Turns the tag of the first save into a change token, so that the page starts just after that
  // save.
  const std::string sinceSave = encodeChangeToken(*parseChangeTag(before->changeTag));
  auto page = db.recordZoneChanges(kLibraryZone, sinceSave, std::nullopt, 200);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->modificationResults.size(), 2u) << "both records changed since the save";
  EXPECT_EQ(db.fetchRecord(RecordID{"A", kLibraryZone})->payload, "new");
  EXPECT_EQ(db.fetchRecord(RecordID{"B", kLibraryZone})->payload, "b2");
  // A greater number shows both that the import counts as a later change and that the tag given by
  // the caller was dropped.
  EXPECT_GT(*parseChangeTag(db.fetchRecord(RecordID{"A", kLibraryZone})->changeTag),
            *parseChangeTag(before->changeTag));
}

TYPED_TEST(RecordMaintenanceContractTest, ImportWithABadRecordWritesNothing) {
  // The good record comes first, so an import that stored records as it went would have created
  // the library before it met the nameless one.
  auto imported = this->db_->importRecords({newRecord("A", "x"), newRecord("", "nameless")});
  ASSERT_FALSE(imported.ok());
  EXPECT_EQ(imported.error().code, ErrorCode::invalidArguments);
  EXPECT_FALSE(this->maker_.libraryExists());
}

TYPED_TEST(RecordMaintenanceContractTest, ImportKeepsTheRecordDate) {
  auto& db = *this->db_;
  Record dated = newRecord("A", "x");
  // The half second would be lost if dates were stored as whole seconds; it is exact in binary, so
  // comparing with == is sound.
  dated.updatedAt = 769460564.5;
  ASSERT_TRUE(db.importRecords({dated, newRecord("B", "y")}).ok());
  EXPECT_EQ(db.fetchRecord(RecordID{"A", kLibraryZone})->updatedAt, 769460564.5);
  // B must come back without a date: the import may not stamp it with the time of writing.
  EXPECT_EQ(db.fetchRecord(RecordID{"B", kLibraryZone})->updatedAt, std::nullopt);
}

TYPED_TEST(RecordMaintenanceContractTest, ImportReplacesByNameAllOrNothing) {
  auto& db = *this->db_;
  // This one is missing from the first import and must outlive it: an import merges by name and
  // does not replace the whole library.
  ASSERT_TRUE(db.saveRecord(newRecord("kept", "old")).ok());
  ASSERT_TRUE(db.saveRecord(newRecord("replaced", "old")).ok());
  Record bare = newRecord("bare", "");
  bare.payload.reset();
  bare.updatedAt.reset();
  // Same name, other zone. Name and zone together identify a record, so this one must neither
  // replace nor be replaced by the one in the library zone.
  Record elsewhere = newRecord("replaced", "in another zone");
  elsewhere.recordID.zoneID = RecordZoneID{"Elsewhere", kCurrentUserDefaultName};
  // The explicit length keeps the leading zero byte, where a plain C string would end. The 0xff
  // byte is not valid UTF-8, so a payload handled as text would fail or change.
  const std::string binary("\0\xff\n{", 4);
  ASSERT_TRUE(db.importRecords({newRecord("replaced", "first"), newRecord("new", binary), bare,
                                newRecord("replaced", "second"), elsewhere})
                  .ok());
  // Here bare shows as an empty string, which does not tell a missing payload from an empty one;
  // the fetch that follows does.
  EXPECT_EQ(payloadsIn(db),
            (std::map<std::string, std::string>{
                {"kept", "old"}, {"replaced", "second"}, {"new", binary}, {"bare", ""}}));
  auto fetched = db.fetchRecord(RecordID{"bare", kLibraryZone});
  ASSERT_TRUE(fetched.ok());
  EXPECT_FALSE(fetched->payload);
  EXPECT_FALSE(fetched->updatedAt);
  EXPECT_EQ(db.fetchRecord(elsewhere.recordID)->payload, "in another zone");

  // The imported records are changes: a reader at the end sees them.
  auto end = db.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, kNoResultsLimit);
  ASSERT_TRUE(end.ok());
  ASSERT_TRUE(db.importRecords({newRecord("kept", "new")}).ok());
  auto after = db.recordZoneChanges(kLibraryZone, end->changeToken, std::nullopt, 10);
  ASSERT_TRUE(after.ok());
  // One result, although the earlier import changed several records: the token from the end of the
  // zone leaves all of them out.
  ASSERT_EQ(after->modificationResults.size(), 1u);
  EXPECT_EQ(std::get<Record>(after->modificationResults[0].outcome).payload, "new");

  // One record that cannot be stored: nothing is written.
  Record nameless = newRecord("", "x");
  auto refused = db.importRecords({newRecord("kept", "lost"), nameless});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, ErrorCode::invalidArguments);
  EXPECT_EQ(db.fetchRecord(RecordID{"kept", kLibraryZone})->payload, "new");
}

TYPED_TEST(RecordMaintenanceContractTest, DeleteRecordsRemovesAllOrNothing) {
  auto& db = *this->db_;
  ASSERT_TRUE(
      db.importRecords({newRecord("A", "a"), newRecord("B", "b"), newRecord("C", "c")}).ok());

  // The cases run in order on one library, each starting from what the last one left. Deleting A,
  // C, A leaves B; A is then unknown, which changes nothing; deleting B empties the zone.
  // Reordering the rows breaks the expected lists.
  struct Case {
    const char* name;
    std::vector<std::string> deleting;
    const char* unknown;  // the name the failure reports; nullptr: success
    std::vector<std::string> left;
  } cases[] = {
      {"unknown name among known ones", {"A", "X", "B"}, "X", {"A", "B", "C"}},
      {"names are exact", {"a"}, "a", {"A", "B", "C"}},
      {"nothing to delete", {}, nullptr, {"A", "B", "C"}},
      {"a name given twice is deleted once", {"A", "C", "A"}, nullptr, {"B"}},
      {"already deleted", {"A"}, "A", {"B"}},
      {"last one", {"B"}, nullptr, {}},
  };
  for (const auto& c : cases) {
    auto deleted = db.deleteRecords(kLibraryZone, c.deleting);
    if (c.unknown != nullptr) {
      ASSERT_FALSE(deleted.ok()) << c.name;
      EXPECT_EQ(deleted.error().code, ErrorCode::unknownItem) << c.name;
      EXPECT_EQ(deleted.error().description, recordNotFoundError(c.unknown).description) << c.name;
    } else {
      EXPECT_TRUE(deleted.ok()) << c.name << ": " << deleted.error().description;
    }
    // Checked after failures too. In A, X, B the unknown name stands between two known ones, so a
    // removal that stopped at X, or skipped it, would show here as a missing record.
    EXPECT_EQ(namesIn(db), c.left) << c.name;
  }
  // A zone that holds nothing gives unknownItem for the name, not zoneNotFound.
  auto otherZone = db.deleteRecords(RecordZoneID{"Elsewhere", kCurrentUserDefaultName}, {"B"});
  ASSERT_FALSE(otherZone.ok());
  EXPECT_EQ(otherZone.error().code, ErrorCode::unknownItem);
}

TYPED_TEST(RecordMaintenanceContractTest, DeleteRemovesAllOrNothing) {
  auto& db = *this->db_;
  // The last name has quotes, a backslash, braces and a comma, which would be misread if it were
  // pasted into SQL text or a PostgreSQL array literal.
  for (const char* name : {"a", "b", "c", "it's \"quoted\" \\ {x,y}"}) {
    ASSERT_TRUE(db.saveRecord(newRecord(name, name)).ok());
  }
  auto missing = db.deleteRecords(kLibraryZone, {"a", "nope", "b"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ErrorCode::unknownItem);
  EXPECT_EQ(missing.error().description, "Record not found: nope.");
  EXPECT_EQ(payloadsIn(db).size(), 4u) << "a failed removal removed something";

  ASSERT_TRUE(db.deleteRecords(kLibraryZone, {"a", "it's \"quoted\" \\ {x,y}", "a"}).ok());
  EXPECT_EQ(payloadsIn(db), (std::map<std::string, std::string>{{"b", "b"}, {"c", "c"}}));
  EXPECT_EQ(db.fetchRecord(RecordID{"a", kLibraryZone}).error().code, ErrorCode::unknownItem);
  EXPECT_TRUE(db.deleteRecords(kLibraryZone, {}).ok());
  // Record b still exists in the library zone, so the zone alone makes this fail.
  auto otherZone = db.deleteRecords(RecordZoneID{"Elsewhere", kCurrentUserDefaultName}, {"b"});
  ASSERT_FALSE(otherZone.ok());
  EXPECT_EQ(otherZone.error().code, ErrorCode::unknownItem);
  EXPECT_EQ(otherZone.error().description, "Record not found: b.");

  // A copy of a removed record cannot bring it back.
  auto copy = db.fetchRecord(RecordID{"b", kLibraryZone});
  ASSERT_TRUE(copy.ok());
  ASSERT_TRUE(db.deleteRecords(kLibraryZone, {"b"}).ok());
  // The copy still carries the change tag it was fetched with. A save that ignored the tag would
  // create b anew.
  EXPECT_EQ(db.saveRecord(*copy).error().code, ErrorCode::unknownItem);
}

TYPED_TEST(RecordMaintenanceContractTest, DeleteRecordsCreatesNoLibrary) {
  auto& db = *this->db_;
  EXPECT_TRUE(db.deleteRecords(kLibraryZone, {}).ok());
  // Without a library a named record is unknownItem, as in a library that lacks it, and looking
  // for it must not create one.
  auto deleted = db.deleteRecords(kLibraryZone, {"A"});
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().code, ErrorCode::unknownItem);
  EXPECT_EQ(deleted.error().description, "Record not found: A.");
  EXPECT_FALSE(this->maker_.libraryExists());
}

}  // namespace
}  // namespace orvane::cloud
