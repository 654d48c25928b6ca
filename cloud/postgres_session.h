// An open connection to the PostgreSQL server that holds the library: its
// statements, the waits with their deadlines, the COPY streamed out, the
// read kept open across pages, and the failures as cloud errors. Also the
// transactions run on it.
#ifndef ORVANE_CLOUD_POSTGRES_SESSION_H_
#define ORVANE_CLOUD_POSTGRES_SESSION_H_

#include <libpq-fe.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/change_sequence.h"
#include "cloud/cloud_error.h"
#include "cloud/libpq_library.h"
#include "cloud/postgres_binary.h"
#include "cloud/postgres_record_database.h"
#include "cloud/postgres_statements.h"
#include "cloud/record_database.h"
#include "common/result.h"

namespace orvane::cloud {

namespace postgres {

struct ResultClear {
  void operator()(PGresult* result) const { pq().PQclear(result); }
};
using ResultHandle = std::unique_ptr<PGresult, ResultClear>;

struct ConnectionFinish {
  void operator()(PGconn* connection) const { pq().PQfinish(connection); }
};
using ConnectionHandle = std::unique_ptr<PGconn, ConnectionFinish>;

struct MemoryFree {
  void operator()(char* memory) const { pq().PQfreemem(memory); }
};
using CopyBuffer = std::unique_ptr<char, MemoryFree>;

// How long past its statement timeout the client waits for an answer before
// it takes a silent server (a cut network) for lost.
inline constexpr std::chrono::milliseconds kGrace{10000};
// A read kept open serves its next page when that is asked for at most this
// long after the last; a later call reads afresh.
inline constexpr std::chrono::milliseconds kOpenReadLifetime{2000};

// Where a read that streams a zone stands between two of its pages: the
// zone, the rows the COPY in progress has given, and the row read past the
// last page (to learn that more is coming), whose fields are views into the
// session's copy buffer.
struct StreamPosition {
  std::int64_t zone = 0;
  std::int64_t statementRows = 0;
  CopyOutReader reader;
  bool holding = false;
  std::array<std::optional<std::string_view>, StreamField::count> held;
};

}  // namespace postgres

// An open connection: the role's statements, the waits with their deadlines,
// the COPY streamed out, and the failures as cloud errors.
class PostgresSession {
 public:
  using Clock = std::chrono::steady_clock;

  // What a page of the change feed asks for: `rows` records at most
  // (nothing: all) after `after`.
  struct PageRequest {
    RecordZoneID zone;
    ChangeSequence after = 0;
    bool payload = true;
    bool updatedAt = true;
    std::optional<std::int64_t> rows;

    friend bool operator==(const PageRequest&, const PageRequest&) = default;
  };

  // `role`: the person's role each transaction runs as; empty: the
  // connecting role.
  static CloudResult<std::unique_ptr<PostgresSession>> open(const std::string& uri,
                                                            const PostgresTimeouts& timeouts,
                                                            const std::string& role = {});

  PostgresSession(postgres::ConnectionHandle connection, std::string location,
                  const PostgresTimeouts& timeouts)
      : connection_(std::move(connection)),
        location_(std::move(location)),
        statementTimeout_(timeouts.statement),
        importTimeout_(timeouts.import) {}

  const std::string& location() const { return location_; }
  bool broken() const { return broken_; }
  bool commitSent() const { return commitSent_; }
  std::chrono::milliseconds importTimeout() const { return importTimeout_; }
  // Called at the start of each call of the database; a call that does not
  // continue a paged read (`continuesRead`) ends the one open.
  void startCall(bool continuesRead) {
    commitSent_ = false;
    if (!continuesRead) endRead();
  }

  // --- The pages of one read, in one snapshot.
  //
  // A read of the change feed in pages is one read-only transaction, from
  // its first page to the one with nothing more to come, so that every page
  // comes from one snapshot: a record changed meanwhile appears once, old
  // or new. A call that is not the next page of it (within a second or two)
  // ends it. The rows come from one COPY stream after the other, read as
  // the pages are asked for.

  // Whether `request` is the next page of the open read.
  bool continuesRead(const PageRequest& request) const {
    return openRead_ && !broken_ && openRead_->next == request &&
           Clock::now() - openRead_->at <= postgres::kOpenReadLifetime;
  }
  // Begins a read transaction.
  CloudResult<Done> beginRead() {
    endRead();
    auto begun =
        script(std::string("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; ") + localSettings_);
    if (!begun.ok()) return begun;
    inRead_ = true;
    stream_ = postgres::StreamPosition();
    return Done{};
  }
  // Keeps the read open for `next`, its next page.
  void keepRead(const PageRequest& next) { openRead_ = OpenRead{next, Clock::now()}; }
  // Ends the read transaction, if one is open.
  void endRead() {
    openRead_.reset();
    if (!inRead_) return;
    inRead_ = false;
    abandonCopy();
    if (broken_) return;
    if (!execText("ROLLBACK", postgres::Params(), 0).ok()) broken_ = true;
  }
  // The position of the streamed read, for the change feed.
  postgres::StreamPosition& stream() { return stream_; }

  const std::string& sql(postgres::Sql statement) const { return sql_[statement]; }
  const postgres::Statements& statements() const { return sql_; }
  const std::string& schemaScript() const { return sql_.schemaScript(); }
  const std::string& formatTableName() const { return formatTable_; }
  // The statement that makes this program's settings for the transaction
  // it runs in (never for the connection, which a pooler may share).
  const std::string& localSettings() const { return localSettings_; }
  // The connecting role, whose schema holds its library.
  const std::string& role() const { return role_; }
  // Whether the role's schema and all the library's tables were found to be
  // the role's own: then no one else can replace them, and the check need
  // not be made again on this connection.
  bool libraryVerified() const { return libraryVerified_; }
  void markLibraryVerified() { libraryVerified_ = true; }

  // Runs one statement and returns its result. Server errors come back as
  // their cloud errors; a broken connection also marks the session broken.
  CloudResult<postgres::ResultHandle> exec(postgres::Sql statement,
                                           const postgres::Params& params = postgres::Params(),
                                           int resultFormat = 1);
  CloudResult<postgres::ResultHandle> execText(const std::string& text,
                                               const postgres::Params& params, int resultFormat);
  // Runs statements without parameters, several at once.
  CloudResult<Done> script(const std::string& text);
  // Runs COPY ... FROM STDIN, with the data that `produce` appends to its
  // buffer each time it is called until it returns false.
  CloudResult<Done> copyIn(const std::string& text,
                           const std::function<bool(std::string&)>& produce);

  // Starts COPY ... TO STDOUT (FORMAT binary) with `text`.
  CloudResult<Done> startCopyOut(const std::string& text);
  // The next CopyData message of the COPY started, which stays valid until
  // the next call or the end of the read; nothing once the COPY has ended
  // (and ended well). Each wait for the server is bounded as a statement's.
  CloudResult<std::optional<std::string_view>> copyData();

  CloudResult<Done> commit() {
    commitSent_ = true;
    auto done = exec(postgres::Sql::commit);
    if (!done.ok()) return fail(std::move(done).error());
    return Done{};
  }
  void rollback() {
    auto done = execText("ROLLBACK", postgres::Params(), 0);
    if (!done.ok()) broken_ = true;
  }

  // The failure of the statement whose (error) result is `result`.
  CloudError statementError(const PGresult* result);
  // The SQLSTATE of the latest statement that failed on the server.
  const std::string& lastSqlState() const { return lastSqlState_; }
  CloudError lostError(std::string detail);

  // Sets up a new connection: timeouts, search path, the role's schema.
  // With `actingRole`, every transaction runs as that role.
  CloudResult<Done> setUp(const PostgresTimeouts& timeouts, const std::string& actingRole);

 private:
  Clock::time_point deadline() const { return Clock::now() + statementTimeout_ + postgres::kGrace; }
  bool waitFor(bool writing, Clock::time_point deadline);
  CloudResult<Done> flush(Clock::time_point deadline);
  // Collects the results of the statement sent last: its error, or its
  // last result.
  CloudResult<postgres::ResultHandle> collect(Clock::time_point deadline);
  bool send(const std::string& text, const postgres::Params& params, int resultFormat);
  // Sends with `sender` and waits for the result.
  CloudResult<postgres::ResultHandle> execute(const std::function<bool()>& sender);
  // A COPY out cannot be stopped midway but by closing the connection: one
  // left unfinished marks the session broken, so that it is closed.
  void abandonCopy() {
    copyBuffer_.reset();
    if (!copying_) return;
    copying_ = false;
    broken_ = true;
  }

  postgres::ConnectionHandle connection_;
  std::string location_;
  std::chrono::milliseconds statementTimeout_;
  std::chrono::milliseconds importTimeout_;
  postgres::Statements sql_;
  std::string formatTable_;
  std::string role_;
  // Set when each transaction runs as a person's role, not the connecting
  // one: statements outside a transaction then get one of their own.
  bool actingAsRole_ = false;
  std::string localSettings_;
  bool libraryVerified_ = false;
  bool copying_ = false;
  postgres::CopyBuffer copyBuffer_;
  postgres::StreamPosition stream_;
  struct OpenRead {
    PageRequest next;
    Clock::time_point at;
  };
  std::optional<OpenRead> openRead_;
  bool inRead_ = false;
  std::string lastSqlState_;
  bool broken_ = false;
  bool commitSent_ = false;
};

namespace postgres {

using PageRequest = PostgresSession::PageRequest;

// An explicit transaction that rolls back unless it was ended.
class Transaction {
 public:
  // `statement` begins it; `writes` tells whether its end is a commit of
  // changes (whose fate is in doubt when the connection breaks meanwhile).
  Transaction(PostgresSession& session, const char* statement, bool writes)
      : session_(session), statement_(statement), writes_(writes) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (open_ && !session_.broken()) session_.rollback();
  }

  CloudResult<Done> begin();
  // Rolls back (after a failed statement) and begins anew.
  CloudResult<Done> restart();
  // Commits.
  CloudResult<Done> end();

 private:
  PostgresSession& session_;
  const char* statement_;
  bool writes_;
  bool open_ = false;
};

// It does not say READ WRITE: a role or database set read-only stays so.
// (A paged read begins its snapshot in beginRead().)
inline constexpr char kBeginWrite[] = "BEGIN ISOLATION LEVEL READ COMMITTED";

}  // namespace postgres
}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_POSTGRES_SESSION_H_
