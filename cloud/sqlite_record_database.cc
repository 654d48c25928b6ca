#include "cloud/sqlite_record_database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include "cloud/change_sequence.h"
#include "cloud/library_location.h"
#include "cloud/save_rules.h"
#include "cloud/sqlite_companion_files.h"

namespace orvane::cloud {
namespace {

// The table of records in format 1, as SQLite keeps its definition. Its
// change_seq is the rowid, so a zone's change feed is a range scan of the
// table in rowid order, and every change number is a distinct integer.
constexpr char kRecordsTable[] = R"sql(CREATE TABLE records(
  change_seq INTEGER PRIMARY KEY,
  zone_id INTEGER NOT NULL REFERENCES zones(zone_id),
  record_name TEXT NOT NULL,
  record_type TEXT NOT NULL,
  payload BLOB,
  updated_at REAL,
  UNIQUE(zone_id, record_name)
))sql";

// The tables of format 1. The user_version set last must be
// SqliteRecordDatabase::kSchemaVersion.
const std::string& schemaScript() {
  static const std::string script = std::string(R"sql(
CREATE TABLE counters(
  name TEXT PRIMARY KEY NOT NULL,
  value INTEGER NOT NULL
);
INSERT INTO counters(name, value) VALUES('change_sequence', 0);
CREATE TABLE zones(
  zone_id INTEGER PRIMARY KEY,
  zone_name TEXT NOT NULL,
  owner_name TEXT NOT NULL,
  UNIQUE(zone_name, owner_name)
);
)sql") + kRecordsTable + ";\nPRAGMA user_version = 1;\n";
  return script;
}

// Every statement the database runs; all are constants, prepared once per
// connection and reused.
enum Sql {
  kBegin,
  kBeginImmediate,
  kCommit,
  kRollback,
  kJournalModeWal,
  kUserVersion,
  kSchemaObjectCount,
  kRecordsTableSql,
  kFindZone,
  kInsertZone,
  kLastSequence,
  kLowestSequence,
  kHighestSequence,
  kNextSequence,
  kChangesWithAll,
  kChangesWithPayload,
  kChangesWithUpdatedAt,
  kChangesBare,
  kFetchRecord,
  kStoredSequence,
  kUpsertRecord,
  kDeleteRecord,
  kSqlCount,
};

// The change feed selects change_seq, record_name, record_type and then only
// the wanted values, so unwanted payloads are never read from the file. Its
// zone test is written "+zone_id" so that it cannot use the (zone_id,
// record_name) index: through that index every page would read and sort the
// whole zone, where the rowid range reads just the page.
constexpr std::array<const char*, kSqlCount> kSqlText = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "PRAGMA journal_mode = WAL",
    "PRAGMA user_version",
    "SELECT count(*) FROM sqlite_schema",
    "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'records'",
    "SELECT zone_id FROM zones WHERE zone_name = ?1 AND owner_name = ?2",
    "INSERT INTO zones(zone_name, owner_name) VALUES(?1, ?2)",
    "SELECT value FROM counters WHERE name = 'change_sequence'",
    "SELECT min(change_seq) FROM records",
    "SELECT max(change_seq) FROM records",
    "UPDATE counters SET value = value + 1 WHERE name = 'change_sequence' RETURNING value",
    "SELECT change_seq, record_name, record_type, payload, updated_at FROM records"
    " WHERE +zone_id = ?1 AND change_seq > ?2 ORDER BY change_seq LIMIT ?3",
    "SELECT change_seq, record_name, record_type, payload FROM records"
    " WHERE +zone_id = ?1 AND change_seq > ?2 ORDER BY change_seq LIMIT ?3",
    "SELECT change_seq, record_name, record_type, updated_at FROM records"
    " WHERE +zone_id = ?1 AND change_seq > ?2 ORDER BY change_seq LIMIT ?3",
    "SELECT change_seq, record_name, record_type FROM records"
    " WHERE +zone_id = ?1 AND change_seq > ?2 ORDER BY change_seq LIMIT ?3",
    "SELECT change_seq, record_type, payload, updated_at FROM records"
    " WHERE zone_id = ?1 AND record_name = ?2",
    "SELECT change_seq FROM records WHERE zone_id = ?1 AND record_name = ?2",
    "INSERT INTO records(change_seq, zone_id, record_name, record_type, payload, updated_at)"
    " VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(zone_id, record_name) DO UPDATE SET"
    " change_seq = excluded.change_seq, record_type = excluded.record_type,"
    " payload = excluded.payload, updated_at = excluded.updated_at",
    "DELETE FROM records WHERE zone_id = ?1 AND record_name = ?2",
};

constexpr char kPayloadKey[] = "payload";
constexpr char kUpdatedAtKey[] = "updatedAt";

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// One use of a cached statement: resets it when the use ends, so that it
// holds no lock and no bound text between calls.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  ~StatementUse() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

  // Binding fails for a value over the connection's length limit
  // (SQLITE_TOOBIG), a misused index or an engine out of memory. A failed
  // binding leaves the parameter NULL, so the first failure is kept and
  // step() reports it instead of running the statement.
  void bind(int index, std::int64_t value) { keep(sqlite3_bind_int64(statement_, index, value)); }
  void bind(int index, std::string_view text) {
    keep(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC,
                             SQLITE_UTF8));
  }
  void bindBlob(int index, const std::optional<std::string>& bytes) {
    if (bytes) {
      keep(sqlite3_bind_blob64(statement_, index, bytes->data(), bytes->size(), SQLITE_STATIC));
    } else {
      keep(sqlite3_bind_null(statement_, index));
    }
  }
  void bind(int index, std::optional<double> value) {
    if (value) {
      keep(sqlite3_bind_double(statement_, index, *value));
    } else {
      keep(sqlite3_bind_null(statement_, index));
    }
  }

  // SQLITE_ROW, SQLITE_DONE or an error code (the first failed binding's).
  int step() { return bindFailure_ != SQLITE_OK ? bindFailure_ : sqlite3_step(statement_); }

  // Whether column `column` of the current row holds an integer.
  bool isInteger(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_INTEGER;
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  std::string text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    if (bytes == nullptr) {
      checkMemory();
      return {};
    }
    return std::string(reinterpret_cast<const char*>(bytes),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }
  std::optional<std::string> blob(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    const void* bytes = sqlite3_column_blob(statement_, column);
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
    if (bytes == nullptr) {
      checkMemory();
      return std::string();
    }
    return std::string(static_cast<const char*>(bytes), size);
  }
  // text() and blob() into existing strings, which keep their memory.
  void assignText(int column, std::string& out) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
    if (bytes == nullptr) checkMemory();
    out.assign(bytes == nullptr ? "" : reinterpret_cast<const char*>(bytes), size);
  }
  void assignBlob(int column, std::optional<std::string>& out) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) {
      out.reset();
      return;
    }
    const void* bytes = sqlite3_column_blob(statement_, column);
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
    if (bytes == nullptr) checkMemory();
    if (!out) out.emplace();
    out->reserve(size + kPayloadSlack);
    out->assign(bytes == nullptr ? "" : static_cast<const char*>(bytes), size);
    // Zero the slack: the string keeps those bytes past its end.
    out->append(kPayloadSlack, '\0');
    out->resize(size);
  }
  std::optional<double> real(int column) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_double(statement_, column);
  }

 private:
  void keep(int code) {
    if (bindFailure_ == SQLITE_OK) bindFailure_ = code;
  }

  // A column value the engine could not make for want of memory reads as
  // NULL; it must not pass for an empty value.
  void checkMemory() const {
    if (sqlite3_errcode(sqlite3_db_handle(statement_)) == SQLITE_NOMEM) throw std::bad_alloc();
  }

  sqlite3_stmt* statement_;
  int bindFailure_ = SQLITE_OK;
};

std::string systemReason(int error) { return std::strerror(error); }

// A file-system failure outside SQLite, while creating the library.
CloudError fileError(int error, const std::string& what) {
  ErrorCode code = ErrorCode::internalError;
  if (error == EACCES || error == EPERM || error == EROFS) code = ErrorCode::permissionFailure;
  if (error == ENOSPC || error == EDQUOT) code = ErrorCode::quotaExceeded;
  return {code, what + ": " + systemReason(error) + "."};
}

}  // namespace

// Whether the write-ahead log or its index is beside the library at `path`.
bool companionsPresent(const std::string& path) {
  return ::access((path + "-wal").c_str(), F_OK) == 0 ||
         ::access((path + "-shm").c_str(), F_OK) == 0;
}

// The open library file: one SQLite connection and its prepared statements.
class SqliteLibraryConnection {
 public:
  enum class Access { read, write };

  enum class Mode {
    readWrite,
    readOnly,
    // Read-only without the log's index file, which cannot be created: valid
    // only until someone may write the file again, so used for one call.
    snapshot,
  };

  SqliteLibraryConnection(std::string path, DatabaseHandle db, Mode mode)
      : path_(std::move(path)),
        db_(std::move(db)),
        mode_(mode),
        companionsFound_(companionsPresent(path_)) {}
  SqliteLibraryConnection(const SqliteLibraryConnection&) = delete;
  SqliteLibraryConnection& operator=(const SqliteLibraryConnection&) = delete;

  // The last connection to a file in write-ahead-log mode folds the log into
  // the file when it closes, and deletes the log. That is allowed only when
  // the log is empty, so that the file keeps every byte, and when the files
  // it deletes were made by this connection (it wrote, or none were there
  // when it opened): reading leaves the folder as it was.
  ~SqliteLibraryConnection() {
    if (!db_) return;
    struct stat log;
    const bool logEmpty =
        ::stat((path_ + "-wal").c_str(), &log) != 0 || (S_ISREG(log.st_mode) && log.st_size == 0);
    if (!logEmpty || (!wrote_ && companionsFound_)) {
      sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
  }

  const std::string& path() const { return path_; }
  sqlite3* db() const { return db_.get(); }
  bool writable() const { return mode_ == Mode::readWrite; }
  bool reusable() const { return mode_ != Mode::snapshot; }
  bool isFile(const struct stat& file) const {
    return device_ == file.st_dev && inode_ == file.st_ino;
  }
  void setFile(const struct stat& file) {
    device_ = file.st_dev;
    inode_ = file.st_ino;
  }
  bool walChecked() const { return walChecked_; }
  void setWalChecked() { walChecked_ = true; }
  // Called once a write has committed.
  void setWrote() { wrote_ = true; }

  // The storage error for result code `code` of the latest call on the
  // connection.
  CloudError error(int code, Access access) const {
    std::string reason = sqlite3_errmsg(db_.get());
    int systemError = sqlite3_system_errno(db_.get());
    switch (code & 0xff) {
      case SQLITE_CANTOPEN:
        if (systemError != 0) reason += " (" + systemReason(systemError) + ")";
        return {ErrorCode::badContainer,
                "Could not open the Orvane library at " + path_ + ": " + reason + "."};
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
        return {ErrorCode::zoneBusy, "The Orvane library at " + path_ +
                                         " is locked by another program; try again in a moment."};
      case SQLITE_CORRUPT:
        return corrupted(reason);
      case SQLITE_NOTADB:
        return damaged(reason);
      case SQLITE_NOMEM:
        return {ErrorCode::internalError,
                "There was not enough memory to " +
                    std::string(access == Access::read ? "read" : "write") +
                    " the Orvane library at " + path_ + "."};
      case SQLITE_FULL:
        return {ErrorCode::quotaExceeded,
                "There is not enough disk space to write the Orvane library at " + path_ + "."};
      case SQLITE_READONLY:
      case SQLITE_PERM:
      case SQLITE_AUTH:
        return {ErrorCode::permissionFailure,
                "The Orvane library at " + path_ +
                    " cannot be written: the file or its folder is read-only."};
      default:
        if (systemError == ENOSPC || systemError == EDQUOT) return error(SQLITE_FULL, access);
        if (systemError != 0) reason += " (" + systemReason(systemError) + ")";
        return {ErrorCode::internalError,
                std::string(access == Access::read ? "Could not read" : "Could not write") +
                    " the Orvane library at " + path_ + ": " + reason + "."};
    }
  }

  // badDatabase: the file is not a library this program can read.
  CloudError damaged(const std::string& reason) const {
    return {ErrorCode::badDatabase,
            "The file at " + path_ + " is not a readable Orvane library: " + reason + "."};
  }

  // badDatabase: the file is a library, but damaged.
  CloudError corrupted(const std::string& reason) const {
    return {ErrorCode::badDatabase,
            "The Orvane library at " + path_ + " is damaged: " + reason +
                ". Export what is still readable with \"orvane-library export\" and import it "
                "into a new library file."};
  }

  // The prepared statement `which`, prepared on first use. A statement that
  // does not prepare names a table or column the file lacks: it is damaged.
  CloudResult<sqlite3_stmt*> statement(Sql which, Access access) {
    StatementHandle& slot = statements_[which];
    if (!slot) {
      sqlite3_stmt* prepared = nullptr;
      int code = sqlite3_prepare_v3(db_.get(), kSqlText[which], -1, SQLITE_PREPARE_PERSISTENT,
                                    &prepared, nullptr);
      if (code != SQLITE_OK) {
        sqlite3_finalize(prepared);
        if ((code & 0xff) == SQLITE_ERROR) return fail(damaged(sqlite3_errmsg(db_.get())));
        return fail(error(code, access));
      }
      slot.reset(prepared);
    }
    return slot.get();
  }

  // Runs `which` to its end, ignoring any rows.
  CloudResult<Done> run(Sql which, Access access) {
    auto prepared = statement(which, access);
    if (!prepared.ok()) return fail(prepared.error());
    StatementUse use(*prepared);
    int code;
    while ((code = use.step()) == SQLITE_ROW) {
    }
    if (code != SQLITE_DONE) return fail(error(code, access));
    return Done{};
  }

  // Runs `which`, which yields one value: nothing when it is NULL.
  CloudResult<std::optional<std::int64_t>> optionalInteger(Sql which, Access access) {
    auto prepared = statement(which, access);
    if (!prepared.ok()) return fail(prepared.error());
    StatementUse use(*prepared);
    int code = use.step();
    if (code != SQLITE_ROW) return fail(error(code == SQLITE_DONE ? SQLITE_CORRUPT : code, access));
    if (!use.isInteger(0)) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(use.integer(0));
  }

  // Runs `which`, which yields one integer.
  CloudResult<std::int64_t> integer(Sql which, Access access) {
    auto prepared = statement(which, access);
    if (!prepared.ok()) return fail(prepared.error());
    StatementUse use(*prepared);
    int code = use.step();
    if (code == SQLITE_DONE) return fail(damaged("a counter of the library is missing"));
    if (code != SQLITE_ROW) return fail(error(code, access));
    return use.integer(0);
  }

 private:
  std::string path_;
  DatabaseHandle db_;
  // Declared after db_, so finalized before it is closed.
  std::array<StatementHandle, kSqlCount> statements_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  Mode mode_;
  bool walChecked_ = false;
  bool wrote_ = false;
  // Whether the log or its index was beside the file when it was opened.
  bool companionsFound_;
};

namespace {

using Access = SqliteLibraryConnection::Access;

// A transaction on a connection: rolled back when it ends uncommitted.
class Transaction {
 public:
  Transaction(SqliteLibraryConnection& connection, Access access)
      : connection_(connection), access_(access) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (open_) sqlite3_exec(connection_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
  }

  // BEGIN for a read, BEGIN IMMEDIATE for a write: a writer holds the write
  // lock from its first read on, so what it compares is what it replaces.
  CloudResult<Done> begin() {
    auto begun = connection_.run(access_ == Access::read ? kBegin : kBeginImmediate, access_);
    open_ = begun.ok();
    return begun;
  }

  CloudResult<Done> commit() {
    auto committed = connection_.run(kCommit, access_);
    if (committed.ok()) open_ = false;
    return committed;
  }

 private:
  SqliteLibraryConnection& connection_;
  Access access_;
  bool open_ = false;
};

// Whether a connection to the library at `path` may write: the file, and
// the folder where the write-ahead log and its index live. A connection that
// may not is opened read-only, which SQLite can serve without creating them.
bool isWritable(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  return ::access(path.c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK) == 0;
}

// Whether the folder of the library at `path` has room for the index of its
// write-ahead log (32 KiB, and some to spare).
bool hasRoomForIndex(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  struct statvfs space;
  if (::statvfs(folder.c_str(), &space) != 0) return true;
  return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize >= 256 * 1024;
}

// The URI that names exactly the file at `path` (made absolute), every byte
// but the unreserved ones and "/" percent-encoded. SQLite is always handed
// this URI: it reads a plain name such as ":memory:" or "file:x?mode=memory"
// as a URI or a name of its own, and would then use another database than
// the file at `path`.
std::string fileUri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::error_code failed;
  std::string absolute = std::filesystem::absolute(path, failed).string();
  if (failed) absolute = path;
  std::string uri = "file://";  // an empty authority: the path follows
  for (unsigned char c : absolute) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri;
}

// badDatabase for a log or journal beside the library that is not its own.
CloudError foreignCompanionError(const std::string& path, const ForeignCompanion& foreign) {
  return {ErrorCode::badDatabase,
          "The Orvane library at " + path + " was not opened: the " + foreign.kind + " " +
              foreign.file + " beside it was not written for it (" + foreign.reason +
              "). No file was changed. If it was left there by copying files, move it "
              "away; if it belongs to another copy of the library, put it back beside that copy."};
}

CloudError openError(const std::string& path, const std::string& reason) {
  return {ErrorCode::badContainer,
          "Could not open the Orvane library at " + path + ": " + reason + "."};
}

// Removes the folders in `made`, newest first, as far as they are empty.
void removeFolders(const std::vector<std::filesystem::path>& made) {
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) ::rmdir(folder->c_str());
}

// Creates the missing folders of `folder`, each with mode 0700, and adds
// them to `made`. On failure the folders it made are removed again.
CloudResult<Done> createFolders(const std::filesystem::path& folder,
                                std::vector<std::filesystem::path>& made) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      // The umask may have taken bits away; the folder is the user's alone.
      ::chmod(partial.c_str(), 0700);
      made.push_back(partial);
      continue;
    }
    if (errno == EEXIST) continue;
    CloudError error = fileError(
        errno, "Could not create the folder " + partial.string() + " for the Orvane library");
    removeFolders(made);
    made.clear();
    return fail(std::move(error));
  }
  return Done{};
}

// Creates an empty library file at `path` (mode 0600) unless one exists.
//
// A library deleted without its write-ahead log leaves that log behind, and
// SQLite would replay it into a new file of the same name; so the stale
// companions go first, before the file appears. Creators lock the folder, so
// that no process can have begun to use the new file's log while another one
// removes it.
CloudResult<Done> createLibraryFile(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  std::vector<std::filesystem::path> made;
  if (auto created = createFolders(folder, made); !created.ok()) return created;

  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) {
    CloudError error =
        fileError(errno, "Could not open the folder " + folder.string() + " of the Orvane library");
    removeFolders(made);
    return fail(std::move(error));
  }
  ::flock(folderFd, LOCK_EX);  // Released by close().
  struct stat existing;
  if (::stat(path.c_str(), &existing) == 0) {
    ::close(folderFd);
    return Done{};
  }
  for (const char* suffix : {"-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  int openFailure = errno;
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  ::close(folderFd);
  if (fd < 0 && openFailure != EEXIST) {
    removeFolders(made);
    return fail(fileError(openFailure, "Could not create the Orvane library at " + path));
  }
  return Done{};
}

CloudError newerFormatError(const std::string& path, std::int64_t version) {
  return {ErrorCode::badDatabase, "The Orvane library at " + path +
                                      " was written by a newer version of Orvane (library format " +
                                      std::to_string(version) + "; this program reads format " +
                                      std::to_string(SqliteRecordDatabase::kSchemaVersion) +
                                      "). Update this program to use it."};
}

// Inside a transaction: whether the file holds a library of a format this
// program reads (true) or is an empty database that holds nothing yet
// (false). Anything else is refused with badDatabase.
CloudResult<bool> checkSchema(SqliteLibraryConnection& connection, Access access) {
  auto version = connection.integer(kUserVersion, access);
  if (!version.ok()) return fail(version.error());
  if (*version > SqliteRecordDatabase::kSchemaVersion) {
    return fail(newerFormatError(connection.path(), *version));
  }
  if (*version == SqliteRecordDatabase::kSchemaVersion) {
    // The change feed relies on change_seq being the rowid (distinct
    // integers, never NULL); a table changed by hand may not keep that.
    auto prepared = connection.statement(kRecordsTableSql, access);
    if (!prepared.ok()) return fail(prepared.error());
    StatementUse use(*prepared);
    int code = use.step();
    if (code != SQLITE_ROW && code != SQLITE_DONE) return fail(connection.error(code, access));
    if (code == SQLITE_DONE || use.text(0) != kRecordsTable) {
      return fail(connection.damaged("its table of records is not the one this program makes"));
    }
    return true;
  }
  if (*version == 0) {
    auto objects = connection.integer(kSchemaObjectCount, access);
    if (!objects.ok()) return fail(objects.error());
    if (*objects == 0) return false;
  }
  return fail(connection.damaged("it is a database of another program"));
}

// The id of `zone`, or nothing when the zone does not exist.
CloudResult<std::optional<std::int64_t>> findZone(SqliteLibraryConnection& connection,
                                                  const RecordZoneID& zone, Access access) {
  auto prepared = connection.statement(kFindZone, access);
  if (!prepared.ok()) return fail(prepared.error());
  StatementUse use(*prepared);
  use.bind(1, zone.zoneName);
  use.bind(2, zone.ownerName);
  int code = use.step();
  if (code == SQLITE_DONE) return std::optional<std::int64_t>();
  if (code != SQLITE_ROW) return fail(connection.error(code, access));
  return std::optional<std::int64_t>(use.integer(0));
}

// Inside a read transaction: the id of `zone`; zoneNotFound when the library
// holds nothing yet or not this zone.
CloudResult<std::int64_t> readableZone(SqliteLibraryConnection& connection,
                                       const RecordZoneID& zone) {
  auto schema = checkSchema(connection, Access::read);
  if (!schema.ok()) return fail(schema.error());
  if (!*schema) return fail(zoneNotFoundError(zone.zoneName));
  auto zoneId = findZone(connection, zone, Access::read);
  if (!zoneId.ok()) return fail(zoneId.error());
  if (!*zoneId) return fail(zoneNotFoundError(zone.zoneName));
  return **zoneId;
}

// Writes records inside one write transaction.
class RecordWriter {
 public:
  explicit RecordWriter(SqliteLibraryConnection& connection) : connection_(connection) {}

  // Saves `record` if `policy` allows it (no policy: an import, which
  // replaces whatever is stored). Returns the record as stored or its own
  // refusal; fails only when the library cannot be written.
  CloudResult<RecordResult> write(const Record& record, std::optional<SavePolicy> policy) {
    auto zoneId = zone(record.recordID.zoneID);
    if (!zoneId.ok()) return fail(zoneId.error());
    if (policy) {
      auto stored = storedSequence(*zoneId, record.recordID.recordName);
      if (!stored.ok()) return fail(stored.error());
      if (auto refused = checkSave(record, *stored, *policy)) {
        return RecordResult{record.recordID, std::move(*refused)};
      }
    }
    auto sequence = connection_.integer(kNextSequence, Access::write);
    if (!sequence.ok()) return fail(sequence.error());
    auto prepared = connection_.statement(kUpsertRecord, Access::write);
    if (!prepared.ok()) return fail(prepared.error());
    {
      StatementUse use(*prepared);
      use.bind(1, *sequence);
      use.bind(2, *zoneId);
      use.bind(3, record.recordID.recordName);
      use.bind(4, record.recordType);
      use.bindBlob(5, record.payload);
      use.bind(6, record.updatedAt);
      int code = use.step();
      if ((code & 0xff) == SQLITE_TOOBIG) return fail(tooLarge(record));
      // The counter is above every stored sequence unless someone else
      // wrote into the file: a broken constraint means a damaged library.
      if ((code & 0xff) == SQLITE_CONSTRAINT) {
        return fail(connection_.corrupted("its change counter is behind its records (" +
                                          std::string(sqlite3_errmsg(connection_.db())) + ")"));
      }
      if (code != SQLITE_DONE) return fail(connection_.error(code, Access::write));
    }
    // What the caller is told was saved is what the library now holds.
    auto stored = storedRecord(*zoneId, record.recordID);
    if (!stored.ok()) return fail(stored.error());
    if (stored->changeTag != changeTagFor(*sequence)) {
      return fail(connection_.corrupted("the record " + record.recordID.recordName +
                                        " cannot be read back as it was written"));
    }
    return RecordResult{record.recordID, std::move(stored).value()};
  }

 private:
  // limitExceeded for a record over the connection's length limit.
  CloudError tooLarge(const Record& record) const {
    const int limit = sqlite3_limit(connection_.db(), SQLITE_LIMIT_LENGTH, -1);
    return {ErrorCode::limitExceeded,
            "The memory " + record.recordID.recordName +
                " is too large to store in the Orvane library at " + connection_.path() + " (" +
                std::to_string(record.payload ? record.payload->size() : 0) +
                " bytes of payload; a record may hold at most " + std::to_string(limit) +
                " bytes). Nothing was saved."};
  }

  // The record `id` as the library holds it, inside the write transaction.
  CloudResult<Record> storedRecord(std::int64_t zoneId, const RecordID& id) {
    auto prepared = connection_.statement(kFetchRecord, Access::write);
    if (!prepared.ok()) return fail(prepared.error());
    StatementUse use(*prepared);
    use.bind(1, zoneId);
    use.bind(2, id.recordName);
    int code = use.step();
    if (code == SQLITE_DONE) {
      return fail(connection_.corrupted("the record " + id.recordName +
                                        " is missing right after it was written"));
    }
    if (code != SQLITE_ROW) return fail(connection_.error(code, Access::write));
    Record record;
    record.recordID = id;
    record.changeTag = changeTagFor(use.integer(0));
    record.recordType = use.text(1);
    record.payload = use.blob(2);
    record.updatedAt = use.real(3);
    return record;
  }

 private:
  CloudResult<std::int64_t> zone(const RecordZoneID& zoneID) {
    for (const auto& [known, id] : zones_) {
      if (known == zoneID) return id;
    }
    auto found = findZone(connection_, zoneID, Access::write);
    if (!found.ok()) return fail(found.error());
    std::int64_t id = 0;
    if (*found) {
      id = **found;
    } else {
      auto prepared = connection_.statement(kInsertZone, Access::write);
      if (!prepared.ok()) return fail(prepared.error());
      StatementUse use(*prepared);
      use.bind(1, zoneID.zoneName);
      use.bind(2, zoneID.ownerName);
      int code = use.step();
      if (code != SQLITE_DONE) return fail(connection_.error(code, Access::write));
      id = sqlite3_last_insert_rowid(connection_.db());
    }
    zones_.emplace_back(zoneID, id);
    return id;
  }

  CloudResult<std::optional<ChangeSequence>> storedSequence(std::int64_t zoneId,
                                                            const std::string& name) {
    auto prepared = connection_.statement(kStoredSequence, Access::write);
    if (!prepared.ok()) return fail(prepared.error());
    StatementUse use(*prepared);
    use.bind(1, zoneId);
    use.bind(2, name);
    int code = use.step();
    if (code == SQLITE_DONE) return std::optional<ChangeSequence>();
    if (code != SQLITE_ROW) return fail(connection_.error(code, Access::write));
    return std::optional<ChangeSequence>(use.integer(0));
  }

  SqliteLibraryConnection& connection_;
  std::vector<std::pair<RecordZoneID, std::int64_t>> zones_;
};

// Puts `results`, read from a damaged table out of change order, in change
// order (`sequences` holds their change numbers), each record once: a page
// of the table listed twice delivers its rows twice.
void deliverInChangeOrder(std::vector<RecordResult>& results,
                          const std::vector<ChangeSequence>& sequences) {
  std::vector<std::size_t> order(results.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sequences[a] < sequences[b]; });
  std::vector<RecordResult> sorted;
  sorted.reserve(results.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && sequences[order[i]] == sequences[order[i - 1]]) continue;
    sorted.push_back(std::move(results[order[i]]));
  }
  results = std::move(sorted);
}

}  // namespace

SqliteRecordDatabase::SqliteRecordDatabase(std::string path, std::chrono::milliseconds busyTimeout)
    : path_(std::move(path)), busyTimeout_(busyTimeout) {}

SqliteRecordDatabase::~SqliteRecordDatabase() = default;

CloudResult<SqliteLibraryConnection*> SqliteRecordDatabase::connect(bool forWriting) {
  if (auto refused = checkLibraryName(path_)) {
    connection_.reset();
    return fail(std::move(*refused));
  }
  struct stat file;
  if (::stat(path_.c_str(), &file) != 0) {
    int failure = errno;
    connection_.reset();
    if (failure != ENOENT) return fail(openError(path_, systemReason(failure)));
    if (!forWriting) return static_cast<SqliteLibraryConnection*>(nullptr);
    if (auto created = createLibraryFile(path_); !created.ok()) return fail(created.error());
    if (::stat(path_.c_str(), &file) != 0) return fail(openError(path_, systemReason(errno)));
  }
  if (!S_ISREG(file.st_mode)) {
    connection_.reset();
    return fail(openError(path_, "it is not a regular file"));
  }
  // SQLite would apply the log or journal beside the file; one that was not
  // written for it must not even be looked at. Checked before every call, as
  // a copy can be dropped beside the file at any time.
  if (auto foreign = foreignCompanion(path_, acceptedLog_)) {
    connection_.reset();
    return fail(foreignCompanionError(path_, *foreign));
  }
  // An empty file is an empty library. SQLite would discard a journal or log
  // left beside it, so a read does not open it.
  if (!forWriting && file.st_size == 0) {
    connection_.reset();
    return static_cast<SqliteLibraryConnection*>(nullptr);
  }
  // A connection opened read-only is opened again once the file may be
  // written, so a write is refused only while the file is really read-only.
  if (connection_ && connection_->isFile(file) && connection_->reusable() &&
      (!forWriting || connection_->writable() || !isWritable(path_))) {
    return connection_.get();
  }
  connection_.reset();
  auto opened = openConnection(forWriting);
  if (opened.ok()) (*opened)->setFile(file);
  return opened;
}

CloudResult<SqliteLibraryConnection*> SqliteRecordDatabase::openConnection(bool forWriting) {
  using Mode = SqliteLibraryConnection::Mode;
  Mode mode = Mode::readWrite;
  std::string name = fileUri(path_);
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_URI;
  struct stat companion;
  const bool indexPresent = ::access((path_ + "-shm").c_str(), F_OK) == 0;
  const bool logPresent = ::stat((path_ + "-wal").c_str(), &companion) == 0;
  const bool logEmpty = !logPresent || companion.st_size == 0;
  const bool journalPresent =
      ::stat((path_ + "-journal").c_str(), &companion) == 0 && companion.st_size > 0;
  // A read may have to create or grow the log's index, which a full disk has
  // no room for. With an empty log and no journal nobody can be writing the
  // file (a writer would need room as well), so it is read as it is, for
  // this call.
  const bool readOnFullDisk = !forWriting && logEmpty && !journalPresent && !hasRoomForIndex(path_);
  if (isWritable(path_) && !readOnFullDisk) {
    flags |= SQLITE_OPEN_READWRITE;
  } else if (!readOnFullDisk && (indexPresent || logPresent || journalPresent)) {
    // SQLite refuses a read that needs a journal rolled back it cannot write.
    mode = Mode::readOnly;
    flags |= SQLITE_OPEN_READONLY;
  } else {
    // No log, and none can be made (or room for its index): nobody is
    // writing the file. SQLite reads such a file only when told that it
    // cannot change.
    mode = Mode::snapshot;
    flags |= SQLITE_OPEN_READONLY;
    name += "?immutable=1";
  }
  sqlite3* raw = nullptr;
  int code = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  auto connection = std::make_unique<SqliteLibraryConnection>(path_, DatabaseHandle(raw), mode);
  if (raw == nullptr) return fail(openError(path_, sqlite3_errstr(code)));
  if (code != SQLITE_OK) return fail(connection->error(code, Access::read));

  sqlite3_busy_timeout(raw, static_cast<int>(busyTimeout_.count()));
  if (lengthLimit_) sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, *lengthLimit_);
  // The file may come from anywhere: its schema may run nothing of its own.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  // A commit returns only once it is on disk.
  code = sqlite3_exec(raw, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return fail(connection->error(code, Access::read));

  connection_ = std::move(connection);
  return connection_.get();
}

CloudResult<AccountStatus> SqliteRecordDatabase::accountStatus() {
  auto connected = connect(/*forWriting=*/false);
  if (!connected.ok()) return fail(connected.error());
  SqliteLibraryConnection* connection = *connected;
  if (connection == nullptr) return AccountStatus::available;
  Transaction transaction(*connection, Access::read);
  if (auto begun = transaction.begin(); !begun.ok()) return fail(begun.error());
  if (auto schema = checkSchema(*connection, Access::read); !schema.ok()) {
    return fail(schema.error());
  }
  if (auto committed = transaction.commit(); !committed.ok()) return fail(committed.error());
  return AccountStatus::available;
}

CloudResult<ZoneChangesPage> SqliteRecordDatabase::recordZoneChanges(
    const RecordZoneID& zone, const std::optional<std::string>& since,
    const std::optional<std::vector<std::string>>& desiredKeys, int resultsLimit) {
  ZoneChangesPage page;
  auto read = recordZoneChangesInto(zone, since, desiredKeys, resultsLimit, page);
  if (!read.ok()) return fail(std::move(read).error());
  return page;
}

CloudResult<Done> SqliteRecordDatabase::recordZoneChangesInto(
    const RecordZoneID& zone, const std::optional<std::string>& since,
    const std::optional<std::vector<std::string>>& desiredKeys, int resultsLimit,
    ZoneChangesPage& page) {
  const char* const kForeignToken = "the change token was not issued by this library";
  ChangeSequence after = 0;
  if (since) {
    auto decoded = decodeChangeToken(*since);
    if (!decoded) return fail(invalidArgumentsError(kForeignToken));
    after = *decoded;
  }
  if (resultsLimit < 0) return fail(invalidArgumentsError("the results limit is negative"));

  auto connected = connect(/*forWriting=*/false);
  if (!connected.ok()) return fail(connected.error());
  SqliteLibraryConnection* connection = *connected;
  if (connection == nullptr) return fail(zoneNotFoundError(zone.zoneName));
  Transaction transaction(*connection, Access::read);
  if (auto begun = transaction.begin(); !begun.ok()) return fail(begun.error());
  auto zoneId = readableZone(*connection, zone);
  if (!zoneId.ok()) return fail(zoneId.error());
  auto issued = connection->integer(kLastSequence, Access::read);
  if (!issued.ok()) return fail(issued.error());
  // A paged read must be able to go on from every page it delivers: the
  // change numbers must be what the counter hands out (1 and up, none above
  // the counter). Both ends of the rowid range cost a lookup each.
  const bool paged = resultsLimit != kNoResultsLimit;
  if (paged) {
    auto highest = connection->optionalInteger(kHighestSequence, Access::read);
    if (!highest.ok()) return fail(highest.error());
    if (*highest && **highest > *issued) {
      return fail(connection->corrupted("its change counter (" + std::to_string(*issued) +
                                        ") is behind its records (change " +
                                        std::to_string(**highest) + ")"));
    }
    if (!since) {
      auto lowest = connection->optionalInteger(kLowestSequence, Access::read);
      if (!lowest.ok()) return fail(lowest.error());
      if (*lowest && **lowest < 1) {
        return fail(connection->corrupted("a record carries the change number " +
                                          std::to_string(**lowest) + ", below the first one"));
      }
    }
  }
  if (after > *issued) return fail(invalidArgumentsError(kForeignToken));

  bool wantPayload = true;
  bool wantUpdatedAt = true;
  if (desiredKeys) {
    auto wants = [&](std::string_view key) {
      for (const auto& desired : *desiredKeys) {
        if (desired == key) return true;
      }
      return false;
    };
    wantPayload = wants(kPayloadKey);
    wantUpdatedAt = wants(kUpdatedAtKey);
  }
  Sql query = wantPayload ? (wantUpdatedAt ? kChangesWithAll : kChangesWithPayload)
                          : (wantUpdatedAt ? kChangesWithUpdatedAt : kChangesBare);
  auto prepared = connection->statement(query, Access::read);
  if (!prepared.ok()) return fail(prepared.error());

  std::vector<RecordResult>& results = page.modificationResults;
  std::vector<ChangeSequence> sequences;  // of the delivered records, for a read without limit
  std::size_t delivered = 0;
  page.moreComing = false;
  ChangeSequence lastDelivered = after;
  bool ordered = true;
  {
    StatementUse use(*prepared);
    use.bind(1, *zoneId);
    // A read without limit from the start takes in change numbers that a
    // damaged file holds below the first (a paged read has refused those).
    use.bind(2, paged || since ? after : std::numeric_limits<std::int64_t>::min());
    // One row past the limit tells whether more is coming.
    use.bind(3, paged ? std::int64_t{resultsLimit} + 1 : std::int64_t{-1});
    const auto limit = static_cast<std::size_t>(resultsLimit);
    int code;
    while ((code = use.step()) == SQLITE_ROW) {
      // Rows come in rowid order straight from the table's pages, so a page
      // of the table out of place or listed twice shows here, and nowhere
      // else: the next token would go back, and a reader would go round.
      if (!use.isInteger(0)) {
        return fail(connection->corrupted("a record carries a change number that is no integer"));
      }
      const ChangeSequence sequence = use.integer(0);
      if (sequence <= lastDelivered) {
        if (paged) {
          return fail(connection->corrupted("its records come out of change order (change " +
                                            std::to_string(sequence) + " after change " +
                                            std::to_string(lastDelivered) + ")"));
        }
        ordered = false;
      }
      if (paged && delivered == limit) {
        page.moreComing = true;
        code = SQLITE_DONE;
        break;
      }
      lastDelivered = std::max(lastDelivered, sequence);
      if (!paged) sequences.push_back(sequence);
      if (delivered == results.size()) results.emplace_back();
      RecordResult& result = results[delivered++];
      use.assignText(1, result.recordID.recordName);
      result.recordID.zoneID = zone;
      auto* record = std::get_if<Record>(&result.outcome);
      if (record == nullptr) record = &result.outcome.emplace<Record>();
      record->recordID = result.recordID;
      use.assignText(2, record->recordType);
      int column = 3;
      if (wantPayload) {
        use.assignBlob(column++, record->payload);
      } else {
        record->payload.reset();
      }
      record->updatedAt = wantUpdatedAt ? use.real(column++) : std::nullopt;
      record->changeTag = changeTagFor(sequence);
    }
    results.resize(delivered);
    if (code != SQLITE_DONE) return fail(connection->error(code, Access::read));
  }
  if (auto committed = transaction.commit(); !committed.ok()) return fail(committed.error());
  if (!ordered) deliverInChangeOrder(results, sequences);
  page.changeToken = encodeChangeToken(lastDelivered);
  return Done{};
}

CloudResult<Record> SqliteRecordDatabase::fetchRecord(const RecordID& id) {
  auto connected = connect(/*forWriting=*/false);
  if (!connected.ok()) return fail(connected.error());
  SqliteLibraryConnection* connection = *connected;
  if (connection == nullptr) return fail(zoneNotFoundError(id.zoneID.zoneName));
  Transaction transaction(*connection, Access::read);
  if (auto begun = transaction.begin(); !begun.ok()) return fail(begun.error());
  auto zoneId = readableZone(*connection, id.zoneID);
  if (!zoneId.ok()) return fail(zoneId.error());
  auto prepared = connection->statement(kFetchRecord, Access::read);
  if (!prepared.ok()) return fail(prepared.error());

  Record record;
  {
    StatementUse use(*prepared);
    use.bind(1, *zoneId);
    use.bind(2, id.recordName);
    int code = use.step();
    if (code == SQLITE_DONE) return fail(recordNotFoundError(id.recordName));
    if (code != SQLITE_ROW) return fail(connection->error(code, Access::read));
    record.recordID = id;
    record.changeTag = changeTagFor(use.integer(0));
    record.recordType = use.text(1);
    record.payload = use.blob(2);
    record.updatedAt = use.real(3);
  }
  if (auto committed = transaction.commit(); !committed.ok()) return fail(committed.error());
  return record;
}

CloudResult<SqliteLibraryConnection*> SqliteRecordDatabase::connectForWriting(bool create) {
  if (!create) {
    // A missing file stays missing: only look.
    auto existing = connect(/*forWriting=*/false);
    if (!existing.ok() || *existing == nullptr) return existing;
  }
  auto connected = connect(/*forWriting=*/true);
  if (!connected.ok()) return fail(connected.error());
  SqliteLibraryConnection& connection = **connected;
  if (!connection.writable()) return fail(connection.error(SQLITE_READONLY, Access::write));
  if (!connection.walChecked()) {
    // Persistent in the file; set here and not on read, so a read never
    // changes the file. A file system without WAL support keeps its mode.
    if (auto wal = connection.run(kJournalModeWal, Access::write); !wal.ok()) {
      return fail(wal.error());
    }
    connection.setWalChecked();
  }
  return &connection;
}

void SqliteRecordDatabase::checkpoint(SqliteLibraryConnection& connection) {
  // Fold the log back into the file, so that between calls the file holds
  // everything by itself: a copy of it is complete, and a file moved over it
  // meets an empty log instead of this one's pages. The write is durable
  // already, so a checkpoint that readers hold up is left for the next write
  // rather than waited for.
  sqlite3_busy_timeout(connection.db(), 0);
  sqlite3_wal_checkpoint_v2(connection.db(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(connection.db(), static_cast<int>(busyTimeout_.count()));
}

CloudResult<std::vector<RecordResult>> SqliteRecordDatabase::writeRecords(
    const std::vector<Record>& records, std::optional<SavePolicy> policy) {
  auto written = writeRecordsOnce(records, policy);
  // A full disk can leave the connection with a log index it could not
  // size: the next call opens the file again, and may read it as it is.
  if (!written.ok() && written.error().code == ErrorCode::quotaExceeded) connection_.reset();
  return written;
}

CloudResult<std::vector<RecordResult>> SqliteRecordDatabase::writeRecordsOnce(
    const std::vector<Record>& records, std::optional<SavePolicy> policy) {
  std::vector<RecordResult> results;
  results.reserve(records.size());
  // Records that cannot be stored at all are refused before the file is
  // touched, so that a refused write never creates a library.
  std::vector<bool> savable;
  savable.reserve(records.size());
  bool anySavable = false;
  for (const Record& record : records) {
    auto unusable = checkSavable(record);
    if (unusable && !policy) return fail(std::move(*unusable));
    savable.push_back(!unusable);
    anySavable = anySavable || !unusable;
    results.push_back(
        RecordResult{record.recordID, unusable ? std::move(*unusable) : CloudError{}});
  }
  if (!anySavable) return results;

  auto connected = connectForWriting(/*create=*/true);
  if (!connected.ok()) return fail(connected.error());
  SqliteLibraryConnection& connection = **connected;

  Transaction transaction(connection, Access::write);
  if (auto begun = transaction.begin(); !begun.ok()) return fail(begun.error());
  auto schema = checkSchema(connection, Access::write);
  if (!schema.ok()) return fail(schema.error());
  if (!*schema) {
    int code = sqlite3_exec(connection.db(), schemaScript().c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return fail(connection.error(code, Access::write));
  }
  RecordWriter writer(connection);
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!savable[i]) continue;
    auto written = writer.write(records[i], policy);
    if (!written.ok()) return fail(written.error());
    results[i] = std::move(*written);
  }
  if (auto committed = transaction.commit(); !committed.ok()) return fail(committed.error());
  connection.setWrote();
  checkpoint(connection);
  return results;
}

CloudResult<Record> SqliteRecordDatabase::saveRecord(const Record& record) {
  auto written = writeRecords({record}, SavePolicy::ifServerRecordUnchanged);
  if (!written.ok()) return fail(written.error());
  RecordResult& result = written->front();
  if (!result.ok()) return fail(std::get<CloudError>(std::move(result.outcome)));
  return std::get<Record>(std::move(result.outcome));
}

CloudResult<ModifyResult> SqliteRecordDatabase::modifyRecords(const std::vector<Record>& saving,
                                                              SavePolicy policy) {
  auto written = writeRecords(saving, policy);
  if (!written.ok()) return fail(written.error());
  return ModifyResult{std::move(*written)};
}

void SqliteRecordDatabase::setLengthLimitForTesting(int bytes) {
  lengthLimit_ = bytes;
  if (connection_) sqlite3_limit(connection_->db(), SQLITE_LIMIT_LENGTH, bytes);
}

CloudResult<Done> SqliteRecordDatabase::importRecords(const std::vector<Record>& records) {
  auto written = writeRecords(records, std::nullopt);
  if (!written.ok()) return fail(written.error());
  return Done{};
}

CloudResult<Done> SqliteRecordDatabase::deleteRecords(const RecordZoneID& zone,
                                                      const std::vector<std::string>& recordNames) {
  if (recordNames.empty()) return Done{};
  auto connected = connectForWriting(/*create=*/false);
  if (!connected.ok()) return fail(connected.error());
  if (*connected == nullptr) return fail(recordNotFoundError(recordNames.front()));
  SqliteLibraryConnection& connection = **connected;

  Transaction transaction(connection, Access::write);
  if (auto begun = transaction.begin(); !begun.ok()) return fail(begun.error());
  auto schema = checkSchema(connection, Access::write);
  if (!schema.ok()) return fail(schema.error());
  if (!*schema) return fail(recordNotFoundError(recordNames.front()));
  auto zoneId = findZone(connection, zone, Access::write);
  if (!zoneId.ok()) return fail(zoneId.error());
  if (!*zoneId) return fail(recordNotFoundError(recordNames.front()));
  auto prepared = connection.statement(kDeleteRecord, Access::write);
  if (!prepared.ok()) return fail(prepared.error());

  std::vector<std::string_view> deleted;
  for (const std::string& name : recordNames) {
    if (std::find(deleted.begin(), deleted.end(), name) != deleted.end()) continue;
    StatementUse use(*prepared);
    use.bind(1, **zoneId);
    use.bind(2, name);
    int code = use.step();
    if (code != SQLITE_DONE) return fail(connection.error(code, Access::write));
    // The transaction is rolled back when it ends uncommitted.
    if (sqlite3_changes(connection.db()) == 0) return fail(recordNotFoundError(name));
    deleted.push_back(name);
  }
  if (auto committed = transaction.commit(); !committed.ok()) return fail(committed.error());
  connection.setWrote();
  checkpoint(connection);
  return Done{};
}

}  // namespace orvane::cloud
