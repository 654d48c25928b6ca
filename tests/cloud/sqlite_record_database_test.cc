// What the library file adds to the contract: files and modes, damaged and
// foreign files, durability, and several processes sharing one library.
#include "cloud/sqlite_record_database.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cloud/change_sequence.h"
#include "tests/support/files.h"
#include "tests/support/records.h"
#include "tests/support/temp_folder.h"

namespace orvane::cloud {
namespace {

namespace fs = std::filesystem;

using testing::kLibraryZone;
using testing::newRecord;
using testing::readFile;
using testing::writeFile;

// Keeps the nine permission bits and drops the file type and the set-id and sticky bits, so the
// result compares directly with an octal mode such as 0600.
unsigned modeOf(const fs::path& path) {
  struct stat status;
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777;
}

// Overwrites the file's user_version, the library format number, which the
// SQLite header keeps big-endian at offset 60. Only valid on a closed
// library, whose write-ahead log has been folded into the file.
void setFormatNumber(const fs::path& path, unsigned version) {
  // Opening for both reading and writing keeps the contents; output alone would cut the file to
  // nothing.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(60);
  // Highest byte first: 258, which is 0x0102, becomes 0, 0, 1, 2.
  const char bytes[4] = {static_cast<char>(version >> 24), static_cast<char>(version >> 16),
                         static_cast<char>(version >> 8), static_cast<char>(version)};
  file.write(bytes, 4);
}

class SqliteRecordDatabaseTest : public ::testing::Test {
 protected:
  // A library holding one record, closed again.
  void makeLibrary() {
    // The database closes when this function returns, which folds the log into the file as
    // setFormatNumber() requires. A failed ASSERT here leaves this helper but not the calling
    // test.
    SqliteRecordDatabase db(path_);
    ASSERT_TRUE(db.saveRecord(newRecord("A", "x")).ok());
  }

  // Declared before path_, whose initializer calls it. The path is just a name until a test writes
  // to it.
  testing::TempFolder folder_;
  std::string path_ = folder_.file("library.sqlite3");
};

TEST_F(SqliteRecordDatabaseTest, ReadsCreateNothing) {
  // Neither data nor orvane exists yet, so a read that prepared the folders would be noticed at
  // the end of the test.
  const fs::path nested = folder_.path() / "data" / "orvane" / "library.sqlite3";
  SqliteRecordDatabase db(nested.string());
  EXPECT_TRUE(db.accountStatus().ok());
  EXPECT_EQ(db.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 200).error().code,
            ErrorCode::zoneNotFound);
  EXPECT_EQ(db.fetchRecord(RecordID{"A", kLibraryZone}).error().code, ErrorCode::zoneNotFound);
  // A nameless record has to be refused before any folder or file is made for it.
  auto refused = db.saveRecord(newRecord("", "x"));
  EXPECT_FALSE(refused.ok());
  EXPECT_TRUE(db.importRecords({}).ok());
  EXPECT_FALSE(fs::exists(folder_.path() / "data"));
}

TEST_F(SqliteRecordDatabaseTest, FirstWriteCreatesPrivateFolderAndFile) {
  const fs::path nested = folder_.path() / "data" / "orvane" / "library.sqlite3";
  mode_t previous = ::umask(0);  // even a permissive umask must not widen them
  {
    SqliteRecordDatabase db(nested.string());
    ASSERT_TRUE(db.saveRecord(newRecord("A", "x")).ok());
    EXPECT_EQ(modeOf(nested), 0600u);
    // Listed while the database is open, because closing the last connection normally removes the
    // -wal and -shm files.
    for (const auto& entry : fs::directory_iterator(nested.parent_path())) {
      EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();  // the -wal and -shm too
    }
  }
  ::umask(previous);
  EXPECT_EQ(modeOf(folder_.path() / "data"), 0700u);
  EXPECT_EQ(modeOf(nested.parent_path()), 0700u);
}

TEST_F(SqliteRecordDatabaseTest, SavedRecordsSurviveReopening) {
  makeLibrary();
  SqliteRecordDatabase reopened(path_);
  auto fetched = reopened.fetchRecord(RecordID{"A", kLibraryZone});
  ASSERT_TRUE(fetched.ok());
  EXPECT_EQ(fetched->payload, "x");
}

// The page size of a file, from bytes 16 and 17 of its header.
unsigned pageSizeOf(const fs::path& path) {
  const std::string header = readFile(path).substr(0, 100);
  // The size is stored high byte first: 0x40 0x00 gives 16384 and 0x10 0x00 gives 4096. The casts
  // keep bytes above 127 from turning negative, and at() throws if the file is too short to have
  // these bytes.
  const unsigned size =
      (static_cast<unsigned char>(header.at(16)) << 8) | static_cast<unsigned char>(header.at(17));
  // 65536 does not fit in two bytes, so SQLite stores it as 1.
  return size == 1 ? 65536 : size;
}

// A new library gets pages that hold a typical memory whole; a library made
// with other pages keeps them (only a rebuild could change them).
TEST_F(SqliteRecordDatabaseTest, NewLibrariesHaveLargePagesAndOldOnesKeepTheirs) {
  makeLibrary();
  EXPECT_EQ(pageSizeOf(path_), 16384u);

  const std::string old = folder_.file("old.sqlite3");
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(old.c_str(), &raw), SQLITE_OK);
    // The page size has to come first: switching to WAL writes the first page, and from then on
    // the size is settled. The file has no tables and format number 0, and must still be accepted
    // as a new library.
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA page_size = 4096; PRAGMA journal_mode = WAL;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  SqliteRecordDatabase db(old);
  // 20000 bytes do not fit in a 4096 byte page, so the payload spreads over several and must come
  // back whole.
  ASSERT_TRUE(db.saveRecord(newRecord("A", std::string(20000, 'x'))).ok());
  EXPECT_EQ(db.fetchRecord(RecordID{"A", kLibraryZone})->payload, std::string(20000, 'x'));
  EXPECT_EQ(pageSizeOf(old), 4096u);
}

TEST_F(SqliteRecordDatabaseTest, SaveSurvivesTheProcessBeingKilled) {
  // Forked before this process opens the library, since a SQLite connection must not be carried
  // across a fork.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SqliteRecordDatabase db(path_);
    bool saved = db.saveRecord(newRecord("A", "durable")).ok();
    // Death by signal is also how the child reports success: a failed save falls through to
    // _exit(1), which the parent tells apart with WIFSIGNALED.
    if (saved) ::kill(::getpid(), SIGKILL);  // no destructor, no checkpoint
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child's save failed";

  // Nothing closed the child's connection, so this one has to recover the record from the
  // write-ahead log left behind.
  SqliteRecordDatabase db(path_);
  auto fetched = db.fetchRecord(RecordID{"A", kLibraryZone});
  ASSERT_TRUE(fetched.ok()) << fetched.error().description;
  EXPECT_EQ(fetched->payload, "durable");
}

TEST_F(SqliteRecordDatabaseTest, FileThatIsNoDatabaseIsReportedWithItsPath) {
  const std::string garbage(8192, 'g');
  writeFile(path_, garbage);
  SqliteRecordDatabase db(path_);

  // The constructor has no way to report a bad file, so the first call that looks at it does.
  auto status = db.accountStatus();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, ErrorCode::badDatabase);
  EXPECT_NE(status.error().description.find(path_), std::string::npos)
      << status.error().description;
  EXPECT_EQ(db.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 200).error().code,
            ErrorCode::badDatabase);
  EXPECT_EQ(db.saveRecord(newRecord("A", "x")).error().code, ErrorCode::badDatabase);
  EXPECT_EQ(readFile(path_), garbage) << "a write must never overwrite a foreign file";
}

TEST_F(SqliteRecordDatabaseTest, NewerLibraryFormatIsRefused) {
  makeLibrary();
  // One above the highest number this build knows. The edit counts because makeLibrary() has
  // closed the file; otherwise a log could still hold a different first page.
  setFormatNumber(path_, SqliteRecordDatabase::kSchemaVersion + 1);
  SqliteRecordDatabase db(path_);
  auto status = db.accountStatus();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, ErrorCode::badDatabase);
  EXPECT_NE(status.error().description.find("newer version"), std::string::npos);
  EXPECT_NE(status.error().description.find(path_), std::string::npos);
  // Writes are refused like reads, so an older program cannot alter a library in a format it does
  // not know.
  EXPECT_EQ(db.saveRecord(newRecord("B", "x")).error().code, ErrorCode::badDatabase);
}

TEST_F(SqliteRecordDatabaseTest, DatabaseOfAnotherProgramIsRefused) {
  makeLibrary();
  // Zero is also the number in a fresh SQLite file, so it cannot decide alone. The tables make the
  // difference: old.sqlite3 in the page size test has zero and no tables, and is accepted.
  setFormatNumber(path_, 0);  // tables, but not marked as a library
  SqliteRecordDatabase db(path_);
  auto status = db.accountStatus();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code, ErrorCode::badDatabase);
  EXPECT_EQ(db.saveRecord(newRecord("B", "x")).error().code, ErrorCode::badDatabase);
}

TEST_F(SqliteRecordDatabaseTest, EmptyFileIsAnEmptyLibrary) {
  // SQLite itself treats a file of no bytes as an empty database, so this must read as a library
  // without a zone, not as damage.
  writeFile(path_, "");
  SqliteRecordDatabase db(path_);
  EXPECT_TRUE(db.accountStatus().ok());
  EXPECT_EQ(db.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 200).error().code,
            ErrorCode::zoneNotFound);
  EXPECT_TRUE(db.saveRecord(newRecord("A", "x")).ok());
}

TEST_F(SqliteRecordDatabaseTest, FolderInPlaceOfTheFileCannotBeOpened) {
  fs::create_directory(path_);
  SqliteRecordDatabase db(path_);
  auto status = db.accountStatus();
  ASSERT_FALSE(status.ok());
  // badContainer means that the path cannot be opened as a library file; badDatabase is for a file
  // whose contents are wrong.
  EXPECT_EQ(status.error().code, ErrorCode::badContainer);
  EXPECT_NE(status.error().description.find(path_), std::string::npos);
  EXPECT_EQ(db.saveRecord(newRecord("A", "x")).error().code, ErrorCode::badContainer);
}

// The failures `check` finds when run by a user without privileges: in a
// child that becomes user nobody when this process runs as root (root may
// write whatever the permissions say), here otherwise. `owned` are handed to
// nobody first, so that the checks meet the modes the test set as their
// owner would. Empty when all went well.
std::string failuresOfUnprivileged(const std::function<std::string()>& check,
                                   const std::vector<fs::path>& owned) {
  if (::geteuid() != 0) return check();
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return "there is no user nobody to run the checks as";
  // Done before the fork, while the process is still root; nobody could not change the owners.
  for (const auto& path : owned) {
    if (::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      return "cannot hand " + path.string() + " to nobody: " + std::strerror(errno);
    }
  }
  // The child has its own copy of memory, so its text must come back through a pipe.
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  pid_t child = ::fork();
  if (child < 0) return "no child";
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string failures;
    // The order matters: groups first, user last. Once the user id is given up, the process may no
    // longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
        ::setuid(nobody->pw_uid) != 0) {
      failures = std::string("cannot become nobody: ") + std::strerror(errno);
    } else {
      // A gtest failure recorded in the child would vanish with it, so check() must return its
      // findings as text.
      failures = check();
    }
    bool written = ::write(pipeFds[1], failures.data(), failures.size()) ==
                   static_cast<ssize_t>(failures.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipeFds[1]);
  // The loop below ends when read returns 0, which needs every write end closed. That is why the
  // parent has just closed its own.
  std::string failures;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) failures.append(buffer, n);
  ::close(pipeFds[0]);
  // Waiting comes after reading: a child with more text than the pipe holds would block in write,
  // and a parent already waiting would never empty it.
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that crashed may have sent nothing. The added text keeps that from passing for an
  // empty list of failures.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failures += "; the checking child failed";
  return failures;
}

// Collects the checks that failed, for a child that cannot use gtest's.
struct Failures {
  std::string text;
  // The text is built by the caller even when the check holds, so callers must test ok() before
  // they put error() into it.
  void expect(bool holds, const std::string& what) {
    if (!holds) text += what + "\n";
  }
};

TEST_F(SqliteRecordDatabaseTest, ReadOnlyLibraryRefusesWrites) {
  makeLibrary();
  fs::permissions(path_, fs::perms::owner_read);
  // The folder stays writable, so that the mode of the file alone stands in the way of the write.
  fs::permissions(folder_.path(), fs::perms::owner_all);
  std::string failures = failuresOfUnprivileged(
      [&] {
        Failures f;
        SqliteRecordDatabase db(path_);
        auto saved = db.saveRecord(newRecord("B", "x"));
        f.expect(!saved.ok(), "a write into a read-only library succeeded");
        // Passes when the save succeeded, because there is no error to look at then and the check
        // above has already reported it.
        f.expect(saved.ok() || saved.error().code == ErrorCode::permissionFailure,
                 "not permissionFailure: " + (saved.ok() ? "" : saved.error().description));
        f.expect(db.fetchRecord(RecordID{"A", kLibraryZone}).ok(), "the library cannot be read");
        return f.text;
      },
      {folder_.path(), path_});
  EXPECT_EQ(failures, "");
}

TEST_F(SqliteRecordDatabaseTest, ReadOnlyFolderRefusesWrites) {
  // In a SQLite URI, ? starts the query, # the fragment and % an escape, so an unescaped path
  // would lead to another file.
  const fs::path folder = folder_.path() / "read only ?#%";  // URI characters too
  const std::string path = (folder / "library.sqlite3").string();
  {
    SqliteRecordDatabase db(path);
    ASSERT_TRUE(db.saveRecord(newRecord("A", "x")).ok());
  }
  // Without write permission SQLite cannot create its -wal and -shm files here, yet reading must
  // work. The block above has closed the library, so its contents are in the main file.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  std::string failures = failuresOfUnprivileged(
      [&] {
        Failures f;
        SqliteRecordDatabase db(path);
        auto fetched = db.fetchRecord(RecordID{"A", kLibraryZone});
        f.expect(fetched.ok(), "cannot read: " + (fetched.ok() ? "" : fetched.error().description));
        auto saved = db.saveRecord(newRecord("B", "x"));
        f.expect(!saved.ok(), "a write into a read-only folder succeeded");
        f.expect(saved.ok() || saved.error().code == ErrorCode::permissionFailure,
                 "not permissionFailure: " + (saved.ok() ? "" : saved.error().description));
        // The folder new is missing too, so this fails at making a folder, not at opening a file,
        // and must give the same error code.
        const fs::path fresh = folder / "new" / "library.sqlite3";
        auto created = SqliteRecordDatabase(fresh.string()).saveRecord(newRecord("A", "x"));
        f.expect(!created.ok(), "a library was created in a read-only folder");
        f.expect(created.ok() || created.error().code == ErrorCode::permissionFailure,
                 "not permissionFailure: " + (created.ok() ? "" : created.error().description));
        return f.text;
      },
      {folder_.path(), folder, path});
  EXPECT_EQ(failures, "");
}

// A record too large for SQLite is refused whole: nothing of the write is
// stored, whatever way it came. A save returns what the file then holds.
TEST_F(SqliteRecordDatabaseTest, RecordOverTheLengthLimitIsRefusedAndNothingIsStored) {
  SqliteRecordDatabase db(path_);
  ASSERT_TRUE(db.saveRecord(newRecord("A", "small")).ok());
  // Set on this connection after the small record is in. The database object opened further down
  // has no such limit and shows what the file really holds.
  db.setLengthLimitForTesting(1000);
  const std::string tooLarge(2000, 'x');

  auto expectTooLarge = [&](const CloudError& error, const char* what) {
    EXPECT_EQ(error.code, ErrorCode::limitExceeded) << what << ": " << error.description;
    EXPECT_NE(error.description.find("is too large to store in the Orvane library at " + path_),
              std::string::npos)
        << what << ": " << error.description;
    EXPECT_TRUE(error.description.ends_with("Nothing was saved.")) << error.description;
  };
  auto created = db.saveRecord(newRecord("B", tooLarge));
  ASSERT_FALSE(created.ok());
  expectTooLarge(created.error(), "a new record");
  // Fetched, not built, because the conditional save compares the change tag of the copy with the
  // stored one. A conflict would hide the error wanted here.
  Record changed = *db.fetchRecord(RecordID{"A", kLibraryZone});
  changed.payload = tooLarge;
  // The size makes the whole call fail; it is not reported as the result of a single record.
  auto modified = db.modifyRecords({changed}, SavePolicy::ifServerRecordUnchanged);
  ASSERT_FALSE(modified.ok());
  expectTooLarge(modified.error(), "a changed record");
  // C would fit and comes first, so it would be left in the file if the import were not undone as
  // a whole.
  auto imported = db.importRecords({newRecord("C", "c"), newRecord("D", tooLarge)});
  ASSERT_FALSE(imported.ok());
  expectTooLarge(imported.error(), "an import");

  SqliteRecordDatabase unlimited(path_);
  auto page =
      unlimited.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, kNoResultsLimit);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->modificationResults.size(), 1u) << "part of a refused write was stored";
  EXPECT_EQ(std::get<Record>(page->modificationResults[0].outcome).payload, "small");

  // 500 bytes are under the limit of 1000, so the same connection must still be able to write
  // after three refused writes.
  auto saved = db.saveRecord(newRecord("E", std::string(500, 'e')));
  ASSERT_TRUE(saved.ok()) << saved.error().description;
  auto stored = unlimited.fetchRecord(RecordID{"E", kLibraryZone});
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(saved->payload, stored->payload);
  EXPECT_EQ(saved->changeTag, stored->changeTag);
  EXPECT_EQ(saved->recordType, stored->recordType);
}

// The setting names a file, always: names that SQLite would take for a URI
// or a database of its own are refused, and nothing is created anywhere.
TEST_F(SqliteRecordDatabaseTest, NamesThatCannotBeALibraryFileAreRefused) {
  // Moves into the test folder, so that a file created from a relative name lands where is_empty()
  // finds it. The previous folder is recorded before the constructor body changes it, and the
  // destructor goes back even when an ASSERT ends the test early.
  struct InFolder {
    explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(previous); }
    fs::path previous = fs::current_path();
  } inFolder(folder_.path());
  const std::string absolute = folder_.file("library.sqlite3");
  // The URI forms come with a relative and an absolute path, and two names end in a folder instead
  // of a file name. A save that made parent folders before judging the name would leave data
  // behind.
  for (const std::string& name :
       {std::string(":memory:"), std::string("file:library.sqlite3?mode=memory"),
        "file:" + absolute, std::string("data/orvane/"), std::string("data/."), std::string("")}) {
    SqliteRecordDatabase db(name);
    auto saved = db.saveRecord(newRecord("A", "x"));
    ASSERT_FALSE(saved.ok()) << name;
    EXPECT_EQ(saved.error().code, ErrorCode::badContainer) << name;
    EXPECT_NE(saved.error().description.find("Cannot use \"" + name + "\" as the Orvane library"),
              std::string::npos)
        << saved.error().description;
    EXPECT_FALSE(db.accountStatus().ok()) << name;
    EXPECT_FALSE(db.importRecords({newRecord("A", "x")}).ok()) << name;
    EXPECT_TRUE(fs::is_empty(folder_.path())) << name << " left something behind";
  }
  // A name holding what a URI would read as query and fragment is a file.
  const std::string odd = "library.sqlite3?mode=memory#x%41";
  {
    SqliteRecordDatabase db(odd);
    ASSERT_TRUE(db.saveRecord(newRecord("A", "x")).ok());
  }
  EXPECT_TRUE(fs::is_regular_file(folder_.path() / odd));
  // Another spelling of the same path, read through a new object: the record is in the file of
  // that exact name, not in memory.
  EXPECT_TRUE(SqliteRecordDatabase("./" + odd).fetchRecord(RecordID{"A", kLibraryZone}).ok());
}

TEST_F(SqliteRecordDatabaseTest, DeletedFileReadsAsEmptyAndIsCreatedAgain) {
  SqliteRecordDatabase db(path_);
  ASSERT_TRUE(db.saveRecord(newRecord("A", "x")).ok());
  // The database is still open. On a POSIX system a deleted file stays readable through an open
  // handle, so without a look at the path the old record would still be served.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path_ + suffix);

  EXPECT_EQ(db.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 200).error().code,
            ErrorCode::zoneNotFound);
  ASSERT_TRUE(db.saveRecord(newRecord("B", "y")).ok());
  // A separate object sees what is at the path. Finding B alone shows that the save went to a new
  // file and not into the deleted one.
  SqliteRecordDatabase other(path_);
  auto page = other.recordZoneChanges(kLibraryZone, std::nullopt, std::nullopt, 200);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->modificationResults.size(), 1u);
  EXPECT_EQ(page->modificationResults[0].recordID.recordName, "B");
}

TEST_F(SqliteRecordDatabaseTest, ReplacedFileIsOpenedAnew) {
  SqliteRecordDatabase db(path_);
  ASSERT_TRUE(db.saveRecord(newRecord("old", "x")).ok());
  const std::string otherPath = folder_.file("other.sqlite3");
  {
    // Closed before the rename, because only the main file is moved and a record still in the log
    // would stay behind.
    SqliteRecordDatabase other(otherPath);
    ASSERT_TRUE(other.saveRecord(newRecord("new", "y")).ok());
  }
  // The open database still holds the replaced file. A log it left beside path_ belongs to the old
  // library and must not be applied to the new one.
  fs::rename(otherPath, path_);

  auto fetched = db.fetchRecord(RecordID{"new", kLibraryZone});
  ASSERT_TRUE(fetched.ok()) << fetched.error().description;
  EXPECT_EQ(fetched->payload, "y");
  // unknownItem and not zoneNotFound: the new file has the zone but lacks this record.
  EXPECT_EQ(db.fetchRecord(RecordID{"old", kLibraryZone}).error().code, ErrorCode::unknownItem);
}

TEST_F(SqliteRecordDatabaseTest, ChangeTagsAreNeverReused) {
  SqliteRecordDatabase db(path_);
  std::vector<ChangeSequence> seen;
  for (int i = 0; i < 3; ++i) {
    auto saved = db.saveRecord(newRecord("r" + std::to_string(i), "x"));
    ASSERT_TRUE(saved.ok());
    seen.push_back(*parseChangeTag(saved->changeTag));
  }
  // Rewriting the oldest record must give it the highest tag of all, above that of r2: the
  // sequence belongs to the library, not to the single record.
  auto rewritten = db.modifyRecords({newRecord("r0", "y")}, SavePolicy::allKeys);
  ASSERT_TRUE(rewritten.ok());
  ChangeSequence latest =
      *parseChangeTag(std::get<Record>(rewritten->saveResults.at(0).outcome).changeTag);
  EXPECT_GT(latest, seen.back());
  EXPECT_LT(seen[0], seen[1]);
  EXPECT_LT(seen[1], seen[2]);
}

// Each process repeatedly reads a counter record and writes it back
// incremented, conditionally. If two writes based on the same copy could both
// win, an increment would be lost and the count would fall behind the wins.
TEST_F(SqliteRecordDatabaseTest, TwoProcessesWritingOneRecordLoseNoUpdate) {
  ChangeSequence initialTag = 0;
  {
    // Closed at the end of this block, before the forks, so that each process opens a connection
    // of its own.
    SqliteRecordDatabase db(path_);
    auto saved = db.saveRecord(newRecord("counter", "0"));
    ASSERT_TRUE(saved.ok());
    initialTag = *parseChangeTag(saved->changeTag);
  }
  constexpr int kAttempts = 100;
  // Plain integers, so the bytes can go through the pipe as they are; both ends are the same
  // program with the same layout.
  struct Tally {
    int wins = 0;
    int conflicts = 0;
    int failures = 0;
  };
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < 2; ++i) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      Tally tally;
      SqliteRecordDatabase db(path_);
      for (int attempt = 0; attempt < kAttempts; ++attempt) {
        auto fetched = db.fetchRecord(RecordID{"counter", kLibraryZone});
        if (!fetched.ok()) {
          ++tally.failures;
          continue;
        }
        // The copy keeps the fetched change tag, which the conditional save checks. If the other
        // process wrote in between, the tag no longer matches and this write must lose.
        Record next = *fetched;
        next.payload = std::to_string(std::stoi(*fetched->payload) + 1);
        auto modified = db.modifyRecords({next}, SavePolicy::ifServerRecordUnchanged);
        // A lost race does not fail the call; it shows in the result of the single record, so both
        // levels are examined.
        if (!modified.ok() || modified->saveResults.size() != 1) {
          ++tally.failures;
        } else if (modified->saveResults[0].ok()) {
          ++tally.wins;
        } else if (std::get<CloudError>(modified->saveResults[0].outcome).code ==
                   ErrorCode::serverRecordChanged) {
          // A conflict uses up the attempt and is not retried, so wins, conflicts and failures add
          // up to kAttempts.
          ++tally.conflicts;
        } else {
          ++tally.failures;
        }
      }
      bool written = ::write(pipeFds[1], &tally, sizeof tally) == sizeof tally;
      ::_exit(written ? 0 : 1);
    }
    ::close(pipeFds[1]);
    children.emplace_back(child, pipeFds[0]);
  }

  int totalWins = 0;
  // Both children are started before either is waited for; otherwise they would run one after the
  // other and not compete.
  for (auto [child, readFd] : children) {
    Tally tally;
    // Blocks until the child has sent its tally. If the child dies first, read returns 0 and the
    // check fails instead of hanging, since the parent has closed its write end.
    ASSERT_EQ(::read(readFd, &tally, sizeof tally), static_cast<ssize_t>(sizeof tally));
    ::close(readFd);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(tally.failures, 0);
    EXPECT_EQ(tally.wins + tally.conflicts, kAttempts);
    EXPECT_GT(tally.wins, 0);
    totalWins += tally.wins;
  }
  SqliteRecordDatabase db(path_);
  auto final = db.fetchRecord(RecordID{"counter", kLibraryZone});
  ASSERT_TRUE(final.ok());
  // The counter starts at 0 and each win adds one: 70 and 64 wins must leave 134. A smaller number
  // means that two writes based on the same copy both won.
  EXPECT_EQ(final->payload, std::to_string(totalWins));
  // With those wins the tag must be exactly 134 past the first one, so a refused write may not use
  // up a number.
  EXPECT_EQ(*parseChangeTag(final->changeTag) - initialTag, totalWins);
}

}  // namespace
}  // namespace orvane::cloud
