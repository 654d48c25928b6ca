// An open library file for the SQLite record database: one SQLite
// connection with its cache of prepared statements, the mapping of SQLite's
// result codes to the errors users see, and transactions on it. Used only
// by sqlite_record_database.cc; only the SQLite files include sqlite3.h.
#ifndef ORVANE_CLOUD_SQLITE_LIBRARY_CONNECTION_H_
#define ORVANE_CLOUD_SQLITE_LIBRARY_CONNECTION_H_

#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/cloud_error.h"
#include "cloud/record_database.h"
#include "cloud/sqlite_library_file.h"
#include "common/result.h"

namespace orvane::cloud {

// Every statement the library runs; all are constants (their texts are in
// sqlite_library_connection.cc), prepared once per connection and reused.
enum class Sql {
  kBegin,
  kBeginImmediate,
  kCommit,
  kRollback,
  kNewFilePageSize,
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
};
inline constexpr std::size_t kSqlCount = static_cast<std::size_t>(Sql::kDeleteRecord) + 1;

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
    const std::string_view value(bytes == nullptr ? "" : reinterpret_cast<const char*>(bytes),
                                 bytes == nullptr ? 0 : size);
    if (out != value) out.assign(value);
  }
  void assignBlob(int column, std::optional<std::string>& out) const {
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) {
      out.reset();
      return;
    }
    const void* bytes = sqlite3_column_blob(statement_, column);
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
    if (bytes == nullptr) checkMemory();
    assignPayload(out, std::string_view(bytes == nullptr ? "" : static_cast<const char*>(bytes),
                                        bytes == nullptr ? 0 : size));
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
  ~SqliteLibraryConnection();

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
  CloudError error(int code, Access access) const;

  // badDatabase: the file is not a library this program can read.
  CloudError damaged(const std::string& reason) const;

  // badDatabase: the file is a library, but damaged.
  CloudError corrupted(const std::string& reason) const;

  // The prepared statement `which`, prepared on first use. A statement that
  // does not prepare names a table or column the file lacks: it is damaged.
  CloudResult<sqlite3_stmt*> statement(Sql which, Access access);

  // Runs `which` to its end, ignoring any rows.
  CloudResult<Done> run(Sql which, Access access);

  // Runs `which`, which yields one value: nothing when it is NULL.
  CloudResult<std::optional<std::int64_t>> optionalInteger(Sql which, Access access);

  // Runs `which`, which yields one integer.
  CloudResult<std::int64_t> integer(Sql which, Access access);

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

// A transaction on a connection: rolled back when it ends uncommitted.
class SqliteTransaction {
 public:
  using Access = SqliteLibraryConnection::Access;

  SqliteTransaction(SqliteLibraryConnection& connection, Access access)
      : connection_(connection), access_(access) {}
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  ~SqliteTransaction() {
    // Nothing more can be done about a rollback that fails: the connection
    // rolls back by itself when it is closed.
    if (open_) (void)connection_.run(Sql::kRollback, access_);
  }

  // BEGIN for a read, BEGIN IMMEDIATE for a write: a writer holds the write
  // lock from its first read on, so what it compares is what it replaces.
  CloudResult<Done> begin() {
    auto begun =
        connection_.run(access_ == Access::read ? Sql::kBegin : Sql::kBeginImmediate, access_);
    open_ = begun.ok();
    return begun;
  }

  CloudResult<Done> commit() {
    auto committed = connection_.run(Sql::kCommit, access_);
    if (committed.ok()) open_ = false;
    return committed;
  }

 private:
  SqliteLibraryConnection& connection_;
  Access access_;
  bool open_ = false;
};

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_SQLITE_LIBRARY_CONNECTION_H_
