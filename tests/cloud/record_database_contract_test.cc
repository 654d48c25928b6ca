// The behaviour every record database owes the store, run against each
// implementation.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cloud/fault_injecting_record_database.h"
#include "cloud/memory_record_database.h"
#include "cloud/postgres_record_database.h"
#include "cloud/record_database.h"
#include "cloud/sqlite_record_database.h"
#include "tests/postgres/pgbouncer.h"
#include "tests/postgres/test_cluster.h"
#include "tests/support/records.h"
#include "tests/support/temp_folder.h"

namespace orvane::cloud {
namespace {

using testing::kLibraryZone;
using testing::newRecord;

// The date of every record these tests save.
constexpr double kUpdatedAt = 800000000.25;

// other(): a database of another program on the same library, when there
// can be one (nothing for a library that lives in one object).
struct MemoryDatabaseMaker {
  // The library lives and dies with the object, so a second one could not see its records. The
  // null from other() makes HeldPassShowsOneSnapshot leave out its edits.
  std::unique_ptr<RecordDatabase> make() { return std::make_unique<MemoryRecordDatabase>(); }
  std::unique_ptr<RecordDatabase> other() { return nullptr; }
};

struct SqliteDatabaseMaker {
  // Both make() and other() open the same file in this folder, which is how two database objects
  // come to share one library.
  testing::TempFolder folder;
  std::unique_ptr<RecordDatabase> make() {
    return std::make_unique<SqliteRecordDatabase>(folder.file("library.sqlite3"));
  }
  std::unique_ptr<RecordDatabase> other() { return make(); }
};

// The library file behind the fault-injecting wrapper with no switch set:
// the wrapper must be the database it wraps.
struct ForwardingDatabaseMaker {
  // Has to stay above wrapped, whose initializer calls target.make().
  SqliteDatabaseMaker target;
  std::unique_ptr<RecordDatabase> wrapped = target.make();
  // The wrapper works on *wrapped, which this maker keeps owning, so the maker has to outlive what
  // it returns.
  std::unique_ptr<RecordDatabase> make() {
    return std::make_unique<FaultInjectingRecordDatabase>(*wrapped);
  }
  // Opens the file directly, past the wrapper, as a separate program would.
  std::unique_ptr<RecordDatabase> other() { return target.make(); }
};

// A role of its own on the shared PostgreSQL cluster, so that each test
// starts with an empty library.
struct PostgresDatabaseMaker {
  // The role belongs to the maker, so databases from make() and other() connect with the same URI
  // and see the same library.
  testing::PostgresRole role = testing::PostgresCluster::shared().newRole();
  std::unique_ptr<RecordDatabase> make() {
    return std::make_unique<PostgresRecordDatabase>(role.uri());
  }
  std::unique_ptr<RecordDatabase> other() { return make(); }
};

// The same through PgBouncer in transaction pooling mode: the two programs
// share the pooler's server connections, each transaction on any of them.
struct PooledPostgresDatabaseMaker {
  // Declared before pooler, which is built from it; members are destroyed in reverse, so the
  // pooler goes before the role it serves.
  testing::PostgresRole role = testing::PostgresCluster::shared().newRole();
  testing::PgBouncer pooler{testing::PostgresCluster::shared(), role};
  std::unique_ptr<RecordDatabase> make() {
    return std::make_unique<PostgresRecordDatabase>(pooler.uri());
  }
  std::unique_ptr<RecordDatabase> other() { return make(); }
};

// GoogleTest builds a new fixture for each test, and with it a new maker and database, so no
// records carry over from one test to the next. Because the base class depends on Maker, the test
// bodies have to reach these members through this->.
template <class Maker>
class RecordDatabaseContractTest : public ::testing::Test {
 protected:
  RecordDatabase& db() { return *db_; }

  // Works only for a name not yet taken, since saveRecord refuses a second record under it;
  // rewriting goes through modifyRecords. A failure is recorded without ending the test, and the
  // caller then gets an empty Record.
  Record save(const std::string& name, const std::string& payload) {
    auto saved = db_->saveRecord(newRecord(name, payload, kUpdatedAt));
    EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error().description);
    return saved.ok() ? *saved : Record{};
  }

  // Reads from kLibraryZone only. Like save(), it notes a failure and returns an empty Record, so
  // a comparison after it may fail as well.
  Record fetch(const std::string& name) {
    auto fetched = db_->fetchRecord(RecordID{name, kLibraryZone});
    EXPECT_TRUE(fetched.ok()) << (fetched.ok() ? "" : fetched.error().description);
    return fetched.ok() ? *fetched : Record{};
  }

  // Record name -> payload of every record delivered by the pages read so
  // far; the later delivery of a name wins, as for a reader of the feed.
  struct Pass {
    // The pages are kept whole because the last one holds the token for the next call, and because
    // the tests count pages and check their order.
    std::vector<ZoneChangesPage> pages;
    std::map<std::string, std::string> payloads;
  };

  // Reads the next page of `pass`; false once the pass is complete.
  bool readPage(Pass& pass, int limit) {
    std::optional<std::string> token;
    // The first call passes no token and so starts at the beginning of the feed; each later call
    // resumes where the page before it ended.
    if (!pass.pages.empty()) token = pass.pages.back().changeToken;
    auto page = db_->recordZoneChanges(kLibraryZone, token, std::nullopt, limit);
    EXPECT_TRUE(page.ok()) << (page.ok() ? "" : page.error().description);
    // Returning false on an error also ends the callers' while loops, which would otherwise repeat
    // the failing call forever.
    if (!page.ok()) return false;
    for (const auto& result : page->modificationResults) {
      EXPECT_TRUE(result.ok());
      const auto& record = std::get<Record>(result.outcome);
      // Assignment, not insert, lets a later delivery replace an earlier one. A missing payload is
      // stored as "", so this map cannot tell it from an empty one.
      pass.payloads[record.recordID.recordName] = record.payload.value_or("");
    }
    // The page is moved away here, so moreComing has to be read from the stored copy. The last
    // page is stored too, although the call then returns false.
    pass.pages.push_back(std::move(*page));
    return pass.pages.back().moreComing;
  }

  Maker maker_;
  // Has to follow maker_: its initializer calls the maker, and in reverse order of destruction the
  // database goes first, while its folder, role or pooler still exists.
  std::unique_ptr<RecordDatabase> db_ = maker_.make();
};

using Implementations =
    ::testing::Types<MemoryDatabaseMaker, SqliteDatabaseMaker, ForwardingDatabaseMaker,
                     PostgresDatabaseMaker, PooledPostgresDatabaseMaker>;
// tests/cloud/CMakeLists.txt gives the PostgreSQL cases (the fourth and
// fifth types, RecordDatabaseContractTest/3 and /4) the shared cluster. CTest names each case
// after its type: RecordDatabaseContractTest.ZonesAreSeparate<...SqliteDatabaseMaker>.
TYPED_TEST_SUITE(RecordDatabaseContractTest, Implementations);

// A zone comes into being with the first record saved in it. Until then, reading its changes is an
// error and not an empty page, and a fetch reports the missing zone instead of a missing record.
TYPED_TEST(RecordDatabaseContractTest, EmptyDatabaseHasNoZoneButAnAvailableAccount) {
  auto status = this->db().accountStatus();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, AccountStatus::available);

  auto page = this->db().recordZoneChanges(kLibraryZone, std::nullopt, {{"payload"}}, 200);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().code, ErrorCode::zoneNotFound);
  EXPECT_EQ(page.error().numericCode(), 26);

  auto fetched = this->db().fetchRecord(RecordID{"A", kLibraryZone});
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().code, ErrorCode::zoneNotFound);
}

// The tag returned by the save equals the stored one, so a caller can go on to modify the returned
// record without fetching it first.
TYPED_TEST(RecordDatabaseContractTest, SavedRecordIsFetchedWithAllItsValues) {
  Record saved = this->save("A", R"({"id":"A"})");
  EXPECT_FALSE(saved.changeTag.empty());
  EXPECT_EQ(saved.payload, R"({"id":"A"})");

  Record fetched = this->fetch("A");
  EXPECT_EQ(fetched.recordID, (RecordID{"A", kLibraryZone}));
  EXPECT_EQ(fetched.recordType, "Memory");
  EXPECT_EQ(fetched.payload, R"({"id":"A"})");
  // An exact comparison works because a double holds 800000000.25 without rounding; a store that
  // rounds to whole seconds would fail here.
  EXPECT_EQ(fetched.updatedAt, kUpdatedAt);
  EXPECT_EQ(fetched.changeTag, saved.changeTag);
}

TYPED_TEST(RecordDatabaseContractTest, PayloadBytesAreKeptExactly) {
  // The length is given because the text starts with a zero byte, where a plain C string would
  // end. The 12 bytes are the zero, 0xff, nine characters from the brace to the n, and the
  // newline.
  const std::string bytes("\0\xff{not json\n", 12);
  this->save("binary", bytes);
  this->save("empty", "");
  EXPECT_EQ(this->fetch("binary").payload, bytes);
  // An empty payload is still a value and must not come back as a missing one; the record "none"
  // below checks the opposite case.
  EXPECT_EQ(this->fetch("empty").payload, "");

  Record noPayload = newRecord("none", "", kUpdatedAt);
  noPayload.payload.reset();
  noPayload.updatedAt.reset();
  ASSERT_TRUE(this->db().saveRecord(noPayload).ok());
  Record fetched = this->fetch("none");
  EXPECT_FALSE(fetched.payload.has_value());
  EXPECT_FALSE(fetched.updatedAt.has_value());
}

// saveRecord only inserts. When the name is taken, both the stored payload and its change tag stay
// as they were, so copies held by other writers remain current.
TYPED_TEST(RecordDatabaseContractTest, SavingANewRecordUnderATakenNameFails) {
  Record first = this->save("A", "first");
  auto second = this->db().saveRecord(newRecord("A", "second", kUpdatedAt));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code, ErrorCode::serverRecordChanged);
  EXPECT_EQ(second.error().numericCode(), 14);

  Record stored = this->fetch("A");
  EXPECT_EQ(stored.payload, "first");
  EXPECT_EQ(stored.changeTag, first.changeTag);
}

TYPED_TEST(RecordDatabaseContractTest, ModifyWithStaleChangeTagLeavesTheRecordAlone) {
  Record copy = this->save("A", "v1");
  // Both copies carry the tag of v1. Saving this one first changes the stored tag, which makes the
  // tag in `copy` out of date.
  Record other = copy;
  other.payload = "v2 by another writer";
  auto first = this->db().modifyRecords({other}, SavePolicy::ifServerRecordUnchanged);
  ASSERT_TRUE(first.ok());

  copy.payload = "v2 by us";
  auto second = this->db().modifyRecords({copy}, SavePolicy::ifServerRecordUnchanged);
  ASSERT_TRUE(second.ok()) << "a lost comparison is reported in the entry, not by the call";
  ASSERT_EQ(second->saveResults.size(), 1u);
  EXPECT_EQ(second->saveResults[0].recordID, copy.recordID);
  ASSERT_FALSE(second->saveResults[0].ok());
  EXPECT_EQ(std::get<CloudError>(second->saveResults[0].outcome).code,
            ErrorCode::serverRecordChanged);
  EXPECT_EQ(this->fetch("A").payload, "v2 by another writer");
}

TYPED_TEST(RecordDatabaseContractTest, ModifyWithCurrentChangeTagSavesAndBumpsTheTag) {
  Record copy = this->save("A", "v1");
  copy.payload = "v2";
  auto modified = this->db().modifyRecords({copy}, SavePolicy::ifServerRecordUnchanged);
  ASSERT_TRUE(modified.ok());
  ASSERT_EQ(modified->saveResults.size(), 1u);
  ASSERT_TRUE(modified->saveResults[0].ok());
  const Record& saved = std::get<Record>(modified->saveResults[0].outcome);
  EXPECT_EQ(saved.payload, "v2");
  // Each save gives a new tag, and the result entry carries it. The tag in `copy` is now stale, so
  // a further change has to start from the returned record.
  EXPECT_NE(saved.changeTag, copy.changeTag);

  Record stored = this->fetch("A");
  EXPECT_EQ(stored.payload, "v2");
  EXPECT_EQ(stored.changeTag, saved.changeTag);
}

// One call with three records gives three outcomes: a current tag is saved, a stale one is
// refused, and an unstored name is an unknown item. A refused entry does not undo the others, and
// the results come in the order of the request.
TYPED_TEST(RecordDatabaseContractTest, ModifyJudgesEachRecordOnItsOwn) {
  Record fresh = this->save("fresh", "v1");
  Record stale = this->save("stale", "v1");
  // Another writer bumps the tag of `stale`.
  ASSERT_TRUE(this->db().modifyRecords({stale}, SavePolicy::ifServerRecordUnchanged).ok());
  Record unknown = newRecord("gone", "v1", kUpdatedAt);
  // With this policy, a record that carries a tag is never inserted when its name is not stored.
  unknown.changeTag = fresh.changeTag;  // a tag for a record that is not stored

  fresh.payload = stale.payload = unknown.payload = "v2";
  auto modified =
      this->db().modifyRecords({fresh, stale, unknown}, SavePolicy::ifServerRecordUnchanged);
  ASSERT_TRUE(modified.ok());
  ASSERT_EQ(modified->saveResults.size(), 3u);
  EXPECT_TRUE(modified->saveResults[0].ok());
  EXPECT_EQ(std::get<CloudError>(modified->saveResults[1].outcome).code,
            ErrorCode::serverRecordChanged);
  EXPECT_EQ(std::get<CloudError>(modified->saveResults[2].outcome).code, ErrorCode::unknownItem);
  EXPECT_EQ(this->fetch("fresh").payload, "v2");
  // The other writer saved the payload unchanged and moved only the tag, so "v1" here shows that
  // our "v2" was not written.
  EXPECT_EQ(this->fetch("stale").payload, "v1");
}

// This policy compares no tags, so a record built from nothing replaces the stored one. Under
// ifServerRecordUnchanged the result depends on the tag.
TYPED_TEST(RecordDatabaseContractTest, AllKeysPolicyOverwritesWhateverIsStored) {
  this->save("A", "v1");
  Record blind = newRecord("A", "v2", kUpdatedAt);  // no changeTag at all
  auto modified = this->db().modifyRecords({blind}, SavePolicy::allKeys);
  ASSERT_TRUE(modified.ok());
  EXPECT_TRUE(modified->saveResults.at(0).ok());
  EXPECT_EQ(this->fetch("A").payload, "v2");
}

// The refusal comes as an error of the call itself, since saveRecord has no entries for single
// records as modifyRecords does.
TYPED_TEST(RecordDatabaseContractTest, RecordWithoutNameIsRefused) {
  auto saved = this->db().saveRecord(newRecord("", "x", kUpdatedAt));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().code, ErrorCode::invalidArguments);
}

TYPED_TEST(RecordDatabaseContractTest, PagesDeliverEveryRecordInChangeOrder) {
  for (const char* name : {"r1", "r2", "r3", "r4", "r5"}) this->save(name, name);
  typename TestFixture::Pass pass;
  // The body is empty because readPage does the collecting. Five records in pages of two give 2, 2
  // and 1, and only the third page says that nothing more is coming.
  while (this->readPage(pass, 2)) {
  }
  ASSERT_EQ(pass.pages.size(), 3u);
  std::vector<std::string> order;
  for (const auto& page : pass.pages) {
    for (const auto& result : page.modificationResults) {
      order.push_back(result.recordID.recordName);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"r1", "r2", "r3", "r4", "r5"}));
  EXPECT_EQ(pass.pages[0].modificationResults.size(), 2u);
  EXPECT_TRUE(pass.pages[0].moreComing);
  EXPECT_TRUE(pass.pages[1].moreComing);
  EXPECT_EQ(pass.pages[2].modificationResults.size(), 1u);
  EXPECT_FALSE(pass.pages[2].moreComing);

  // Resuming from the end finds nothing new, then exactly what changed.
  std::string end = pass.pages.back().changeToken;
  // An empty page still carries a token, so a reader can store the latest one each time and ask
  // again later.
  auto nothing = this->db().recordZoneChanges(kLibraryZone, end, std::nullopt, 2);
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->modificationResults.empty());
  EXPECT_FALSE(nothing->moreComing);
  EXPECT_FALSE(nothing->changeToken.empty());

  // The rewrite gives r2 a new place after the end token, so the resumed read returns it alone,
  // without r3 to r5.
  Record r2 = this->fetch("r2");
  r2.payload = "r2 again";
  ASSERT_TRUE(this->db().modifyRecords({r2}, SavePolicy::ifServerRecordUnchanged).ok());
  auto changed = this->db().recordZoneChanges(kLibraryZone, nothing->changeToken, std::nullopt, 2);
  ASSERT_TRUE(changed.ok());
  ASSERT_EQ(changed->modificationResults.size(), 1u);
  EXPECT_EQ(std::get<Record>(changed->modificationResults[0].outcome).payload, "r2 again");
}

// The second page is full and still the last, so its size does not tell whether more follows. An
// implementation has to find out whether a record lies beyond the limit before it sets moreComing.
TYPED_TEST(RecordDatabaseContractTest, ExactlyFullLastPageMayAnnounceMoreOnlyIfThereIsMore) {
  for (const char* name : {"r1", "r2", "r3", "r4"}) this->save(name, name);
  typename TestFixture::Pass pass;
  while (this->readPage(pass, 2)) {
  }
  EXPECT_EQ(pass.pages.size(), 2u) << "4 records in pages of 2 need no third call";
  EXPECT_EQ(pass.payloads.size(), 4u);
}

// kNoResultsLimit is a valid limit of its own; ForeignChangeTokensAreRefused shows that a limit of
// -1 is an error.
TYPED_TEST(RecordDatabaseContractTest, NoLimitDeliversEverythingInOnePage) {
  for (const char* name : {"r1", "r2", "r3"}) this->save(name, name);
  auto page =
      this->db().recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, kNoResultsLimit);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->modificationResults.size(), 3u);
  EXPECT_FALSE(page->moreComing);
}

// A rewritten record moves to the end of the change order. After r1 and r2 are read, the rest is
// therefore r4, r5, r1, r3: r1 comes a second time and its later payload wins, while r3 comes
// once, already as v2.
TYPED_TEST(RecordDatabaseContractTest, RecordRewrittenDuringAPassIsNotMissed) {
  for (const char* name : {"r1", "r2", "r3", "r4", "r5"})
    this->save(name, std::string(name) + "v1");
  typename TestFixture::Pass pass;
  ASSERT_TRUE(this->readPage(pass, 2));  // r1, r2

  // Another writer rewrites one record already delivered and one not yet.
  for (const char* name : {"r1", "r3"}) {
    Record record = this->fetch(name);
    record.payload = std::string(name) + "v2";
    ASSERT_TRUE(this->db().modifyRecords({record}, SavePolicy::ifServerRecordUnchanged).ok());
  }
  while (this->readPage(pass, 2)) {
  }
  EXPECT_EQ(pass.payloads,
            (std::map<std::string, std::string>{
                {"r1", "r1v2"}, {"r2", "r2v1"}, {"r3", "r3v2"}, {"r4", "r4v1"}, {"r5", "r5v1"}}));
}

// Another program edits the library while a pass of this one is held in
// one snapshot: every record comes once, as it was when the pass began, and
// the next pass sees the edits.
TYPED_TEST(RecordDatabaseContractTest, HeldPassShowsOneSnapshot) {
  for (const char* name : {"r1", "r2", "r3", "r4", "r5"})
    this->save(name, std::string(name) + "v1");
  // Null for the memory database. The edits are then skipped, `after` stays equal to `before`, and
  // the test checks only that holding and releasing leave a pass intact.
  std::unique_ptr<RecordDatabase> editor = this->maker_.other();
  std::map<std::string, std::string> before = {
      {"r1", "r1v1"}, {"r2", "r2v1"}, {"r3", "r3v1"}, {"r4", "r4v1"}, {"r5", "r5v1"}};
  std::map<std::string, std::string> after = before;

  // The hold comes before the first page, so that the whole pass reads the state from before the
  // edits.
  this->db().holdSnapshot();
  typename TestFixture::Pass pass;
  ASSERT_TRUE(this->readPage(pass, 2));  // r1, r2
  if (editor != nullptr) {
    // One record delivered already, one not yet, and a new one.
    for (const char* name : {"r1", "r3"}) {
      // The editor fetches the record itself to get the current tag, which the modify below needs
      // for its comparison.
      auto record = editor->fetchRecord(RecordID{name, kLibraryZone});
      ASSERT_TRUE(record.ok()) << record.error().description;
      record->payload = std::string(name) + "v2";
      after[name] = *record->payload;
      ASSERT_TRUE(editor->modifyRecords({*record}, SavePolicy::ifServerRecordUnchanged).ok());
    }
    ASSERT_TRUE(editor->saveRecord(newRecord("r6", "r6v1", kUpdatedAt)).ok());
    after["r6"] = "r6v1";
  }
  while (this->readPage(pass, 2)) {
  }
  // The release has to come before the next pass, which would otherwise still read the held state
  // and miss the edits.
  this->db().releaseSnapshot();
  // Deliveries are counted apart from pass.payloads, since that map keeps one entry per name and
  // would hide a record that came twice.
  std::map<std::string, int> deliveries;
  for (const auto& page : pass.pages) {
    for (const auto& result : page.modificationResults) ++deliveries[result.recordID.recordName];
  }
  EXPECT_EQ(deliveries,
            (std::map<std::string, int>{{"r1", 1}, {"r2", 1}, {"r3", 1}, {"r4", 1}, {"r5", 1}}));
  EXPECT_EQ(pass.payloads, before);

  // A new Pass has no token, so it reads the zone from the start: five records, or six with r6
  // where there was an editor.
  typename TestFixture::Pass next;
  while (this->readPage(next, 2)) {
  }
  EXPECT_EQ(next.payloads, after);
}

// The keys choose only between payload and updatedAt; name, type and change tag always come. No
// list at all means every value, while an empty list means none, and an unknown key is passed over
// without an error.
TYPED_TEST(RecordDatabaseContractTest, DesiredKeysLimitTheDeliveredValues) {
  this->save("A", "payload bytes");
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> keys;
    bool payload;
    bool updatedAt;
  } cases[] = {
      {"all", std::nullopt, true, true},
      {"payload only", std::vector<std::string>{"payload"}, true, false},
      {"updatedAt only", std::vector<std::string>{"updatedAt"}, false, true},
      {"none", std::vector<std::string>{}, false, false},
      {"unknown key", std::vector<std::string>{"title"}, false, false},
  };
  for (const auto& c : cases) {
    auto page = this->db().recordZoneChanges(kLibraryZone, std::nullopt, c.keys, 200);
    ASSERT_TRUE(page.ok()) << c.name;
    ASSERT_EQ(page->modificationResults.size(), 1u) << c.name;
    const auto& record = std::get<Record>(page->modificationResults[0].outcome);
    EXPECT_EQ(record.recordID.recordName, "A") << c.name;
    EXPECT_EQ(record.recordType, "Memory") << c.name;
    EXPECT_FALSE(record.changeTag.empty()) << c.name;
    EXPECT_EQ(record.payload.has_value(), c.payload) << c.name;
    if (c.payload) {
      EXPECT_EQ(record.payload, "payload bytes") << c.name;
    }
    EXPECT_EQ(record.updatedAt.has_value(), c.updatedAt) << c.name;
  }
}

TYPED_TEST(RecordDatabaseContractTest, FetchOfMissingRecordIsUnknownItemNamingIt) {
  // This save creates the zone. Without it the fetch below would report zoneNotFound and not the
  // missing record.
  this->save("A", "x");
  auto fetched = this->db().fetchRecord(RecordID{"B-missing", kLibraryZone});
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().numericCode(), 11);
  EXPECT_EQ(fetched.error().description, "Record not found: B-missing.");
}

TYPED_TEST(RecordDatabaseContractTest, ForeignChangeTokensAreRefused) {
  this->save("A", "x");
  auto page = this->db().recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 200);
  ASSERT_TRUE(page.ok());
  std::string genuine = page->changeToken;

  // The empty string is a token that was given, unlike std::nullopt, which starts from the
  // beginning. The others break the form with a sign, a leading zero or a number too large for 64
  // bits, or name a position the feed has not reached.
  const std::vector<std::string> foreign = {
      "",
      "garbage",
      genuine + "0",
      "orvane-changes-1:-1",
      "orvane-changes-1:01",
      "orvane-changes-1:99999",  // well formed, but never issued
      "orvane-changes-1:99999999999999999999999",
  };
  for (const auto& token : foreign) {
    auto refused = this->db().recordZoneChanges(kLibraryZone, token, std::nullopt, 200);
    ASSERT_FALSE(refused.ok()) << token;
    EXPECT_EQ(refused.error().numericCode(), 12) << token;
    // The text has to match the shared error, so a caller sees the same description whichever
    // implementation refused the token.
    EXPECT_EQ(refused.error().description, foreignTokenError().description) << token;
  }
  auto negative = this->db().recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, -1);
  ASSERT_FALSE(negative.ok());
  EXPECT_EQ(negative.error().code, ErrorCode::invalidArguments);
  EXPECT_EQ(negative.error().description, negativeLimitError().description);
}

// Every payload the change feed delivers has kPayloadSlack zero bytes of
// spare capacity after it, so that the scanner can read it in place.
TYPED_TEST(RecordDatabaseContractTest, FeedPayloadsLeaveTheSlack) {
  // The three sizes matter because std::string commonly keeps short text inside the object and
  // long text on the heap, and the slack has to be there in both cases.
  this->save("empty", "");
  this->save("short", "{}");
  this->save("long", std::string(5000, 'x'));
  auto hasSlack = [](const ZoneChangesPage& page) {
    for (const auto& result : page.modificationResults) {
      const auto& payload = std::get<Record>(result.outcome).payload;
      // The capacity is checked first, since the loop below looks at bytes past size(). A missing
      // payload counts as a failure, as all three records have one.
      if (!payload || payload->capacity() - payload->size() < kPayloadSlack) return false;
      for (std::size_t i = 0; i < kPayloadSlack; ++i) {
        if (payload->data()[payload->size() + i] != '\0') return false;
      }
    }
    return true;
  };
  // With a limit of 2 this page holds only "empty" and "short"; the long payload is checked on the
  // second page of the loop below.
  auto fresh = this->db().recordZoneChanges(kLibraryZone, std::nullopt, {{"payload"}}, 2);
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(hasSlack(*fresh));
  // A reused page whose strings held longer text without zeros before.
  ZoneChangesPage reused;
  // The second round starts with a page whose strings the first round has filled, so its first
  // page is checked against leftovers too.
  for (int i = 0; i < 2; ++i) {
    std::optional<std::string> token;
    for (;;) {
      ASSERT_TRUE(
          this->db().recordZoneChangesInto(kLibraryZone, token, {{"payload"}}, 2, reused).ok());
      EXPECT_TRUE(hasSlack(reused));
      for (auto& result : reused.modificationResults) {
        auto& payload = std::get<Record>(result.outcome).payload;
        // Fills each string to its full capacity with 'y', so that no zero from an earlier read is
        // left. The next read passes only if it writes the slack again.
        if (payload) payload->assign(payload->capacity(), 'y');
      }
      if (!reused.moreComing) break;
      token = reused.changeToken;
    }
  }
}

// A reader that passes one page to every call gets what fresh pages hold,
// whatever the page held before: longer or shorter payloads, a missing
// payload, fewer records, values no longer desired, and records it moved out.
TYPED_TEST(RecordDatabaseContractTest, ReusedPageDeliversWhatAFreshPageHolds) {
  // The payload lengths go 300, 1, none, 50, 1, so that strings in the reused page have to shrink,
  // vanish and grow again as the pages move on.
  this->save("r1", std::string(300, 'a'));
  this->save("r2", "b");
  Record bare = newRecord("r3", "", kUpdatedAt);
  bare.payload.reset();
  ASSERT_TRUE(this->db().saveRecord(bare).ok());
  this->save("r4", std::string(50, 'd'));
  this->save("r5", "e");

  // Puts everything a page holds into one string, token and moreComing included, so that one
  // comparison covers all of it and a failure shows which value differs.
  auto describe = [](const ZoneChangesPage& page) {
    std::string text = page.changeToken + (page.moreComing ? " more:" : " end:");
    for (const auto& result : page.modificationResults) {
      const auto& record = std::get<Record>(result.outcome);
      text += " " + result.recordID.recordName + "/" + record.recordID.recordName + "/" +
              record.recordID.zoneID.zoneName + "/" + record.recordType + "/" +
              record.payload.value_or("(none)") + "/" + record.changeTag + "/" +
              (record.updatedAt ? std::to_string(*record.updatedAt) : "(none)");
    }
    return text;
  };
  const std::optional<std::vector<std::string>> kKeySets[] = {
      std::nullopt, std::vector<std::string>{"payload"}, std::vector<std::string>{}};
  ZoneChangesPage reused;
  // One page object serves all nine passes. Five records take 3, 2 and 1 pages under the three
  // limits, which makes 18 comparisons over the three key sets. Going from all keys to fewer shows
  // whether old values are cleared.
  for (int limit : {2, 3, kNoResultsLimit}) {
    for (const auto& keys : kKeySets) {
      std::optional<std::string> token;
      for (;;) {
        auto fresh = this->db().recordZoneChanges(kLibraryZone, token, keys, limit);
        ASSERT_TRUE(fresh.ok());
        auto read = this->db().recordZoneChangesInto(kLibraryZone, token, keys, limit, reused);
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(describe(reused), describe(*fresh)) << "limit " << limit;
        if (!reused.modificationResults.empty()) {
          // A reader may take a record out of the page.
          Record taken = std::move(std::get<Record>(reused.modificationResults[0].outcome));
        }
        if (!fresh->moreComing) break;
        // Both reads use the same token, so they cover the same stretch of the feed; the
        // comparison above has already shown that their new tokens agree.
        token = fresh->changeToken;
      }
    }
  }
  // The page still holds records from the last pass here; an unknown zone has to be reported as an
  // error all the same.
  auto missing = this->db().recordZoneChangesInto(
      RecordZoneID{"Elsewhere", kCurrentUserDefaultName}, std::nullopt, std::nullopt, 2, reused);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ErrorCode::zoneNotFound);
}

TYPED_TEST(RecordDatabaseContractTest, ZonesAreSeparate) {
  this->save("A", "x");
  const RecordZoneID otherZone{"Elsewhere", kCurrentUserDefaultName};
  // Shares the zone name with the library and differs only in the owner, so an implementation that
  // looks up zones by name alone fails here.
  const RecordZoneID otherOwner{kLibraryZoneName, "someone else"};
  for (const auto& zone : {otherZone, otherOwner}) {
    auto page = this->db().recordZoneChanges(zone, std::nullopt, std::nullopt, 200);
    ASSERT_FALSE(page.ok()) << zone.zoneName << "/" << zone.ownerName;
    EXPECT_EQ(page.error().code, ErrorCode::zoneNotFound);
    EXPECT_FALSE(this->db().fetchRecord(RecordID{"A", zone}).ok());
  }

  // A record is identified by its name and zone together. This save also brings the other zone
  // into being, and the library's own "A" has to keep its payload "x".
  Record elsewhere = newRecord("A", "y", kUpdatedAt);
  elsewhere.recordID.zoneID = otherZone;
  ASSERT_TRUE(this->db().saveRecord(elsewhere).ok()) << "the same name in another zone is free";
  EXPECT_EQ(this->fetch("A").payload, "x");
}

}  // namespace
}  // namespace orvane::cloud
