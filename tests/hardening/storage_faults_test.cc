// The library's storage failing under a running server: a full disk, a file
// size limit, a read-only library, the file deleted or replaced, the library
// locked by another process. Each gives a tool error that says what failed
// and names the library path, the server keeps answering, and nothing already
// stored is lost or changed.
//
// Tests that need root (mounting, running the server as another user) skip
// themselves where that is not possible.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/hardening/library_files.h"
#include "tests/support/files.h"
#include "tests/support/orvane_binaries.h"

namespace orvane::hardening {
namespace {

using testing::canRunAs;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::kServerBinary;
using testing::ProcessOutcome;
using testing::programEnvironment;
using testing::programOptions;
using testing::readFile;
using testing::TempFolder;

namespace fs = std::filesystem;
using Records = std::map<std::string, std::optional<std::string>>;

// Each id serves as record name and as payload id, so one constant finds a memory both in tool
// replies and in the stored records. The letters are upper case because updates look a memory up
// by its upper-case record name.
constexpr char kIdA[] = "A0000000-0000-4000-8000-00000000000A";
constexpr char kIdB[] = "B0000000-0000-4000-8000-00000000000B";
constexpr char kIdLocked[] = "C0000000-0000-4000-8000-00000000000C";

// A mount made by the test, undone at the end.
class Mount {
 public:
  Mount() = default;
  // Copies are ruled out because two objects holding one target would both unmount it.
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  ~Mount() {
    // An empty target means nothing was mounted. MNT_DETACH takes the mount out of the tree even
    // while a process still has files open on it. A Mount is local to a test body, so it goes
    // before the fixture's folder_ that contains it.
    if (!target_.empty()) ::umount2(target_.c_str(), MNT_DETACH);
  }

  // A tmpfs of `bytes` at `target`; false (errno set) when mounting is not
  // permitted here.
  bool tmpfs(const fs::path& target, std::size_t bytes) {
    fs::create_directories(target);
    std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    // Set once the mount has succeeded, so the destructor does not unmount a folder that was
    // merely created. A failed mount returns before this with errno intact for the caller's skip
    // message.
    target_ = target;
    return true;
  }

  // `source` again at `target`, read-only.
  bool readOnlyBind(const fs::path& source, const fs::path& target) {
    fs::create_directories(target);
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    // Linux ignores MS_RDONLY on the call that makes a bind mount, so read-only takes a second,
    // remounting call. The target is recorded between the two: if the remount fails, the
    // destructor still undoes the bind.
    target_ = target;
    return ::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
           0;
  }

 private:
  fs::path target_;
};

// Runs the real server over a small seeded library and compares the stored records before and
// after a fault. seed() comes first: it sets library_, which options() and the error checks read,
// and before_, which expectSeedKept() compares with whatever library_ names at that time. A test
// that moves the library must therefore change library_ too. The helpers with ASSERTs leave only
// themselves on failure, so a caller that has to stop wraps them in ASSERT_NO_FATAL_FAILURE.
class StorageFaultTest : public ::testing::Test {
 protected:
  // Fills the library at `library` with two open memories, a locked one and
  // a categories record, and remembers it as the library under test.
  void seed(const fs::path& library) {
    library_ = library;
    ASSERT_NO_FATAL_FAILURE(
        importLibrary(library_, {{kIdA, notePayload(kIdA, "Alpha", "alpha text")},
                                 {kIdB, notePayload(kIdB, "Beta", "beta text")},
                                 {kIdLocked, notePayload(kIdLocked, "Locked", "locked text", true)},
                                 {"categories", R"({"categories":["Seed","Work"]})"}}));
    // Read back from the file instead of taken from the list above, so later comparisons are
    // against the bytes the import really stored.
    before_ = libraryRecords(library_);
    ASSERT_EQ(before_.size(), 4u);
  }

  // The path is taken when this is called, so a later change of library_ does not reach options
  // made earlier.
  ChildOptions options() const { return programOptions(folder_.path(), library_); }

  // Sends one tool call and returns its outcome; fails the test when no
  // tool result comes back.
  ToolOutcome call(ChildProcess& server, const std::string& tool,
                   const boost::json::object& arguments) {
    // Tool calls and pings draw on one counter, giving 1, 2, 3 and so on, so a late answer to an
    // earlier request cannot pass for the answer to this one.
    const std::int64_t id = ++requestId_;
    EXPECT_TRUE(server.write(toolCallLine(id, tool, arguments)));
    auto line = server.readLine(std::chrono::seconds(60));
    if (!line) {
      ADD_FAILURE() << "no reply to " << tool << "; the server " << server.finish().describe();
      return {"<no reply>", true};
    }
    auto reply = parseReply(*line);
    if (!reply || reply->at("id") != id || !toolOutcome(*reply)) {
      ADD_FAILURE() << "not the tool result of request " << id << ": " << *line;
      return {*line, true};
    }
    return *toolOutcome(*reply);
  }

  void expectPing(ChildProcess& server) {
    const std::int64_t id = ++requestId_;
    ASSERT_TRUE(server.write(pingLine(id)));
    auto line = server.readLine(std::chrono::seconds(60));
    ASSERT_TRUE(line) << "no answer to ping after the fault";
    // The whole line is compared, key order and spacing included: request 5 must be answered by
    // {"id":5,"jsonrpc":"2.0","result":{}}.
    EXPECT_EQ(*line, R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})");
  }

  // An error that names the library path.
  void expectStorageError(const ToolOutcome& outcome, const std::string& what) {
    EXPECT_TRUE(outcome.isError) << what << ": " << outcome.text;
    // The search is for library_ as it stands now, so it has to be the same path the server was
    // given, not another path to the same file.
    EXPECT_NE(outcome.text.find(library_.string()), std::string::npos)
        << what << " does not name the library: " << outcome.text;
  }

  // Ends the server, so it comes after the last call. The empty error stream shows that a storage
  // fault is reported in tool replies and not logged there as well.
  void expectCleanEnd(ChildProcess& server) {
    ProcessOutcome end = server.finish();
    EXPECT_EQ(end.exitCode, 0) << end.describe();
    EXPECT_TRUE(end.err.empty()) << end.err;
  }

  // Every seeded record is still there, byte for byte.
  void expectSeedKept() {
    EXPECT_EQ(integrityCheck(library_), "ok");
    Records now = libraryRecords(library_);
    // Walks the seeded records, so records added since then do not fail the check. Tests in which
    // nothing may be added compare the record counts as well.
    for (const auto& [name, payload] : before_) {
      auto found = now.find(name);
      // Has to be an ASSERT: the next line dereferences the iterator, which must not be end().
      ASSERT_NE(found, now.end()) << name << " was lost";
      EXPECT_EQ(found->second, payload) << name << " was changed";
    }
  }

  // Creates notes of `bytes` characters until one fails; returns the ids
  // of those that were stored and the failure.
  std::pair<std::vector<std::string>, ToolOutcome> fillUntilFailure(ChildProcess& server,
                                                                    std::size_t bytes) {
    std::vector<std::string> stored;
    // The bound keeps a library that never fills from looping forever. With 16 KiB notes, 400
    // rounds come to 6.25 MiB of text, well beyond the 1 MiB disk and the 96 KiB allowance of the
    // tests that call this.
    for (int i = 0; i < 400; ++i) {
      std::string text = "fill " + std::to_string(i) + " " + std::string(bytes, 'x');
      ToolOutcome outcome = call(server, "create_memory", {{"title", "Fill"}, {"text", text}});
      // The refused note is left out of the list, which holds just the creates the server
      // confirmed; expectStored() can then demand every one of them.
      if (outcome.isError) return {stored, outcome};
      stored.emplace_back(boost::json::parse(outcome.text).at("id").as_string());
    }
    ADD_FAILURE() << "the library never filled up";
    return {stored, {}};
  }

  void expectStored(const std::vector<std::string>& ids) {
    Records now = libraryRecords(library_);
    for (const auto& id : ids)
      EXPECT_TRUE(now.contains(id)) << "answered create " << id << " is lost";
  }

  TempFolder folder_;
  fs::path library_;
  Records before_;
  std::int64_t requestId_ = 0;
};

// The library path and a full stop follow this text, while kReadOnlyTail follows the path. Both
// are compared with the complete message, so a change of wording in the server has to be made here
// too.
constexpr char kDiskFullMessage[] =
    "There is not enough disk space to write the Orvane library at ";
constexpr char kReadOnlyTail[] = " cannot be written: the file or its folder is read-only.";

TEST_F(StorageFaultTest, FullDiskRefusesWritesAndKeepsEverything) {
  // Declared before the server, so it is destroyed after it and the disk outlives the process that
  // uses it.
  Mount disk;
  if (!disk.tmpfs(folder_.file("disk"), 1024 * 1024)) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  ASSERT_NO_FATAL_FAILURE(seed(folder_.file("disk") / "library.sqlite3"));
  ChildProcess server(kServerBinary, options());
  auto [created, failure] = fillUntilFailure(server, 16 * 1024);
  // Without at least one stored note, the expectStored() check at the end would pass without
  // testing anything.
  EXPECT_FALSE(created.empty());
  expectStorageError(failure, "a create on a full disk");
  EXPECT_EQ(failure.text, kDiskFullMessage + library_.string() + ".");

  // The new text is about six times the size of the note just refused (99000 against 16384
  // characters), so the little room that note may have left does not let the update through.
  ToolOutcome update =
      call(server, "update_memory", {{"memory_id", kIdA}, {"noteText", std::string(99000, 'y')}});
  expectStorageError(update, "an update on a full disk");
  ToolOutcome found = call(server, "search_memories", {{"query", "alpha"}});
  EXPECT_FALSE(found.isError) << found.text;
  EXPECT_NE(found.text.find(kIdA), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(expectPing(server));
  expectCleanEnd(server);
  expectSeedKept();
  expectStored(created);
}

// A session that starts on a full disk cannot create the index of the
// library's log, which reading needs; the library is then read as it is.
TEST_F(StorageFaultTest, FullDiskStillServesReadsOfANewSession) {
  Mount disk;
  if (!disk.tmpfs(folder_.file("disk"), 1024 * 1024)) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  ASSERT_NO_FATAL_FAILURE(seed(folder_.file("disk") / "library.sqlite3"));
  {
    // Filled after seeding, so the library itself fits. Writing goes on until the stream fails,
    // and the enclosing block closes the file before the server starts; the file stays in place
    // and keeps the space taken.
    std::ofstream fill(folder_.file("disk") / "fill", std::ios::binary);
    const std::string block(4096, 'f');
    while (fill.write(block.data(), block.size())) {
    }
  }
  ChildProcess server(kServerBinary, options());
  // The second round shows that a refused create does not spoil the session: reading still works
  // after it, and another create gets the same message.
  for (int round = 0; round < 2; ++round) {
    ToolOutcome found = call(server, "search_memories", {{"query", "alpha"}});
    EXPECT_FALSE(found.isError) << found.text;
    EXPECT_NE(found.text.find(kIdA), std::string::npos) << found.text;
    ToolOutcome created = call(server, "create_memory", {{"title", "New"}, {"text", "new"}});
    EXPECT_EQ(created.text, kDiskFullMessage + library_.string() + ".");
    ToolOutcome got = call(server, "get_memory", {{"memory_id", kIdB}});
    EXPECT_FALSE(got.isError) << got.text;
  }
  ASSERT_NO_FATAL_FAILURE(expectPing(server));
  expectCleanEnd(server);
  // Space is freed before the checks, which open the library themselves and would otherwise meet
  // the same full disk.
  fs::remove(folder_.file("disk") / "fill");
  expectSeedKept();
  EXPECT_EQ(libraryRecords(library_).size(), before_.size());
}

// By default Linux ends a process that writes past its file size limit, with the signal SIGXFSZ.
// The ping, the read and exit code 0 after the refused create show that the server survives this
// and gets an ordinary write error.
TEST_F(StorageFaultTest, FileSizeLimitRefusesWritesWithoutEndingTheServer) {
  ASSERT_NO_FATAL_FAILURE(seed(folder_.file("library.sqlite3")));
  ChildOptions limited = options();
  // Measured after seeding, so the existing library lies under the limit and there are 96 KiB left
  // for it to grow.
  limited.fileSizeLimit = fs::file_size(library_) + 96 * 1024;
  ChildProcess server(kServerBinary, limited);
  auto [created, failure] = fillUntilFailure(server, 16 * 1024);
  expectStorageError(failure, "a create beyond the file size limit");
  ASSERT_NO_FATAL_FAILURE(expectPing(server));
  ToolOutcome got = call(server, "get_memory", {{"memory_id", kIdB}});
  EXPECT_FALSE(got.isError) << got.text;
  expectCleanEnd(server);
  expectSeedKept();
  expectStored(created);
}

// The ways a library can be read-only for the server.
enum class ReadOnlyKind { permissions, readOnlyMount };

// The names become part of the test names, where GoogleTest accepts no spaces or punctuation.
const char* kindName(ReadOnlyKind kind) {
  return kind == ReadOnlyKind::permissions ? "Permissions" : "ReadOnlyMount";
}
// GoogleTest finds this through the enum's namespace and prints the name in failure messages in
// place of a bare number.
void PrintTo(ReadOnlyKind kind, std::ostream* out) { *out << kindName(kind); }

class ReadOnlyLibraryTest : public StorageFaultTest,
                            public ::testing::WithParamInterface<ReadOnlyKind> {};

TEST_P(ReadOnlyLibraryTest, ReadsWorkAndWritesAreRefused) {
  // The library gets a folder of its own because that folder's permissions count too: SQLite
  // creates its log files next to the database.
  fs::path data = folder_.file("data");
  fs::create_directories(data);
  ASSERT_NO_FATAL_FAILURE(seed(data / "library.sqlite3"));
  ChildOptions readOnly = options();
  Mount mount;
  if (GetParam() == ReadOnlyKind::readOnlyMount) {
    if (!mount.readOnlyBind(data, folder_.file("ro"))) {
      GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    }
    // The server sees the library through the read-only mount while the original folder stays
    // writable for the test. Errors must name the path under "ro", and since the options above
    // were built with the old path, their environment is made again.
    library_ = folder_.file("ro") / "library.sqlite3";
    readOnly.environment = programEnvironment(folder_.path(), library_);
  } else if (::geteuid() == 0) {
    // Root may write whatever the permissions say: the server runs as
    // nobody, who may read the files but not write them.
    const passwd* nobody = ::getpwnam("nobody");
    // getpwnam gives null when there is no such user, so that is tested before the ids are read.
    if (nobody == nullptr || !canRunAs(nobody->pw_uid, nobody->pw_gid, kServerBinary)) {
      GTEST_SKIP() << "cannot run the server as user nobody here";
    }
    readOnly.user = nobody->pw_uid;
    readOnly.group = nobody->pw_gid;
    // The outer folder is opened up as well, or nobody could not pass through it to the library.
    // Modes 0755 and 0644 leave writing to the owner, here root.
    fs::permissions(folder_.path(), fs::perms(0755));
    fs::permissions(data, fs::perms(0755));
    fs::permissions(library_, fs::perms(0644));
  } else {
    fs::permissions(library_, fs::perms(0444));
    // Read and search permission remain, so the file can be opened, but no log file can be created
    // beside it.
    fs::permissions(data, fs::perms(0555));
  }

  ChildProcess server(kServerBinary, readOnly);
  ToolOutcome found = call(server, "search_memories", {});
  EXPECT_FALSE(found.isError) << found.text;
  EXPECT_NE(found.text.find(kIdB), std::string::npos) << found.text;
  ToolOutcome created = call(server, "create_memory", {{"title", "New"}, {"text", "new text"}});
  expectStorageError(created, "a create in a read-only library");
  EXPECT_EQ(created.text, "The Orvane library at " + library_.string() + kReadOnlyTail);
  ToolOutcome updated = call(server, "update_memory", {{"memory_id", kIdA}, {"title", "Changed"}});
  expectStorageError(updated, "an update in a read-only library");
  ToolOutcome got = call(server, "get_memory", {{"memory_id", kIdA}});
  EXPECT_FALSE(got.isError) << got.text;
  ASSERT_NO_FATAL_FAILURE(expectPing(server));
  expectCleanEnd(server);
  // Checked where the test may write: SQLite opens a file for its integrity
  // check for writing.
  fs::permissions(data, fs::perms(0700));
  // Leaves the read-only mount for the original path; for the permissions case the path stays the
  // same.
  library_ = data / "library.sqlite3";
  expectSeedKept();
  EXPECT_EQ(libraryRecords(library_).size(), before_.size());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReadOnlyLibraryTest,
                         ::testing::Values(ReadOnlyKind::permissions, ReadOnlyKind::readOnlyMount),
                         [](const auto& info) { return std::string(kindName(info.param)); });

TEST_F(StorageFaultTest, DeletedLibraryReadsAsEmptyAndIsMadeAgain) {
  ASSERT_NO_FATAL_FAILURE(seed(folder_.file("library.sqlite3")));
  ChildProcess server(kServerBinary, options());
  // Makes the server open and write the library first, so the deletion hits a file in use. On
  // Linux an open file outlives its name, and a server that kept its old handle would go on
  // finding the deleted notes.
  ToolOutcome created = call(server, "create_memory", {{"title", "Before"}, {"text", "x"}});
  ASSERT_FALSE(created.isError) << created.text;

  fs::remove(library_);
  ToolOutcome found = call(server, "search_memories", {});
  EXPECT_FALSE(found.isError) << found.text;
  EXPECT_EQ(found.text, "[]");
  ToolOutcome got = call(server, "get_memory", {{"memory_id", kIdA}});
  EXPECT_TRUE(got.isError);
  ASSERT_NO_FATAL_FAILURE(expectPing(server));
  ToolOutcome again = call(server, "create_memory", {{"title", "After"}, {"text", "y"}});
  ASSERT_FALSE(again.isError) << again.text;
  expectCleanEnd(server);

  // The new file holds the new note alone: nothing of the deleted library
  // (for instance from a write-ahead log left behind) came back.
  EXPECT_EQ(integrityCheck(library_), "ok");
  Records now = libraryRecords(library_);
  ASSERT_EQ(now.size(), 1u);
  // The one record left must carry the id that the second create returned, not that of the note
  // made before the deletion.
  EXPECT_EQ(std::string(boost::json::parse(again.text).at("id").as_string()), now.begin()->first);
}

TEST_F(StorageFaultTest, LibraryReplacedByAnotherIsReadAndWrittenAnew) {
  ASSERT_NO_FATAL_FAILURE(seed(folder_.file("other.sqlite3")));
  const Records other = before_;
  fs::path other_path = library_;
  // Imported directly and not through seed(), so before_ keeps describing the other library. The
  // id used here belongs to a locked memory there: once the files are swapped, "First" can come
  // only from the old file.
  ASSERT_NO_FATAL_FAILURE(importLibrary(folder_.file("library.sqlite3"),
                                        {{kIdLocked, notePayload(kIdLocked, "First", "first")}}));
  library_ = folder_.file("library.sqlite3");

  ChildProcess server(kServerBinary, options());
  ToolOutcome first = call(server, "search_memories", {{"query", "first"}});
  EXPECT_NE(first.text.find(kIdLocked), std::string::npos) << first.text;

  // The rename puts the other file at the path in one step, while the old file lives on for as
  // long as the server holds it open.
  fs::rename(other_path, library_);
  ToolOutcome found = call(server, "search_memories", {});
  EXPECT_FALSE(found.isError) << found.text;
  EXPECT_NE(found.text.find(kIdA), std::string::npos) << found.text;
  EXPECT_EQ(found.text.find("First"), std::string::npos) << "the replaced library is still read";
  ToolOutcome created = call(server, "create_memory", {{"title", "Into the new"}, {"text", "z"}});
  ASSERT_FALSE(created.isError) << created.text;
  expectCleanEnd(server);

  before_ = other;
  expectSeedKept();
  EXPECT_EQ(libraryRecords(library_).size(), other.size() + 1);
}

// What the library file is replaced with while the server runs.
struct Replacement {
  // Also the ending of the test's name, so letters and digits only.
  const char* name;
  void (*make)(const fs::path& library);
  const char* message;  // the error text after the path
};

void PrintTo(const Replacement& replacement, std::ostream* out) { *out << replacement.name; }

const Replacement kReplacements[] = {
    {"NotADatabase",
     [](const fs::path& library) {
       // Written beside the library and then renamed over it, so the path changes to a different
       // file at once. Writing in place would alter the very file the server has open.
       fs::path junk = library.string() + ".junk";
       std::ofstream(junk) << std::string(8192, 'j') << "\nnot a database\n";
       fs::rename(junk, library);
     },
     " is not a readable Orvane library: file is not a database."},
    {"Folder",
     [](const fs::path& library) {
       // A folder cannot be put in place of a file by creating it, so the file has to go first.
       fs::remove(library);
       fs::create_directory(library);
     },
     ": it is not a regular file."},
    {"EmptyFile",
     [](const fs::path& library) {
       fs::path empty = library.string() + ".empty";
       // The braces matter: with parentheses this would declare a stream variable named empty and
       // create no file. The temporary is closed at the end of the statement, leaving a file of
       // zero bytes.
       std::ofstream{empty};
       fs::rename(empty, library);
     },
     nullptr},
};

class ReplacedLibraryTest : public StorageFaultTest,
                            public ::testing::WithParamInterface<Replacement> {};

TEST_P(ReplacedLibraryTest, ServerReportsItAndRecoversWhenTheLibraryIsBack) {
  const Replacement& replacement = GetParam();
  ASSERT_NO_FATAL_FAILURE(seed(folder_.file("library.sqlite3")));
  fs::path saved = folder_.file("saved.sqlite3");
  // Copied before the server starts, so nothing the server does can be in the copy that is later
  // put back.
  fs::copy_file(library_, saved);
  ChildProcess server(kServerBinary, options());
  // Has the server open the good library first, so the replacement happens under a running
  // session.
  ASSERT_FALSE(call(server, "search_memories", {}).isError);

  replacement.make(library_);
  std::string bytesBefore;
  // Bytes are compared for regular files; the folder case has none to read.
  if (fs::is_regular_file(library_)) bytesBefore = readFile(library_);
  // The search comes before the create: for the empty file the create succeeds, and a later search
  // would find that note instead of "[]". The update fails there because the new library does not
  // hold kIdA.
  ToolOutcome found = call(server, "search_memories", {});
  ToolOutcome created = call(server, "create_memory", {{"title", "Lost"}, {"text", "w"}});
  ToolOutcome updated = call(server, "update_memory", {{"memory_id", kIdA}, {"title", "Lost"}});
  ASSERT_NO_FATAL_FAILURE(expectPing(server));
  if (replacement.message != nullptr) {
    expectStorageError(found, "a search");
    EXPECT_TRUE(found.text.ends_with(replacement.message)) << found.text;
    expectStorageError(created, "a create");
    expectStorageError(updated, "an update");
    // What is at the path now was not written to.
    if (fs::is_regular_file(library_)) {
      EXPECT_EQ(readFile(library_), bytesBefore);
    }
  } else {
    // An empty file is an empty library: reads find nothing, a write makes
    // it a library.
    EXPECT_EQ(found.text, "[]");
    EXPECT_FALSE(created.isError) << created.text;
    EXPECT_TRUE(updated.isError);
  }

  // The library comes back: the server reads it again.
  fs::remove_all(library_);
  // copy_file throws when the target exists, so whatever took the library's place, folder or file,
  // is removed first.
  fs::copy_file(saved, library_);
  ToolOutcome back = call(server, "get_memory", {{"memory_id", kIdA}});
  EXPECT_FALSE(back.isError) << back.text;
  expectCleanEnd(server);
  expectSeedKept();
  // Equal counts also show that the note created in the empty file went away with that file.
  EXPECT_EQ(libraryRecords(library_).size(), before_.size());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReplacedLibraryTest, ::testing::ValuesIn(kReplacements),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StorageFaultTest, LibraryLockedLongerThanTheBusyTimeout) {
  ASSERT_NO_FATAL_FAILURE(seed(folder_.file("library.sqlite3")));
  ChildProcess server(kServerBinary, options());
  ASSERT_FALSE(call(server, "search_memories", {}).isError);

  // Another program takes the write lock and keeps it.
  sqlite3* other = nullptr;
  // Opened without SQLITE_OPEN_CREATE, so a wrong path fails here instead of quietly making a new
  // database to lock.
  ASSERT_EQ(sqlite3_open_v2(library_.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // Setting each value to itself makes it a real write transaction without changing any data. It
  // stays open across the calls below until the ROLLBACK.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE; UPDATE counters SET value = value", nullptr,
                         nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(other);
  // The reply comes after the server has given up waiting for the lock, which must happen within
  // the 60 seconds call() allows.
  ToolOutcome created = call(server, "create_memory", {{"title", "Blocked"}, {"text", "b"}});
  expectStorageError(created, "a create while the library is locked");
  EXPECT_EQ(created.text, "The Orvane library at " + library_.string() +
                              " is locked by another program; try again in a moment.");
  // Readers are not held up by a writer.
  ToolOutcome found = call(server, "search_memories", {{"query", "beta"}});
  EXPECT_FALSE(found.isError) << found.text;
  ASSERT_NO_FATAL_FAILURE(expectPing(server));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(other);

  ToolOutcome later = call(server, "create_memory", {{"title", "Later"}, {"text", "l"}});
  EXPECT_FALSE(later.isError) << later.text;
  expectCleanEnd(server);
  expectSeedKept();
  // One more record, for "Later": the blocked create was refused for good and not stored once the
  // lock was released.
  EXPECT_EQ(libraryRecords(library_).size(), before_.size() + 1);
}

}  // namespace
}  // namespace orvane::hardening
