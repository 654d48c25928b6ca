#include "cloud/postgres_session.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "cloud/postgres_connection_setting.h"
#include "cloud/postgres_errors.h"

namespace orvane::cloud {

using postgres::ConnectionHandle;
using postgres::kGrace;
using postgres::Params;
using postgres::ResultHandle;
using postgres::Sql;
using Clock = PostgresSession::Clock;
using std::chrono::milliseconds;

namespace {

// The comma-separated items of a libpq host, hostaddr or port list.
std::vector<std::string> listItems(const std::string& list) {
  std::vector<std::string> items;
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t end = std::min(list.find(',', at), list.size());
    items.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return items;
}

// What a wait for a socket came to.
enum class Wait { ready, timedOut, failed };

// Waits until `socket` is ready for `events` (POLLIN, POLLOUT), at most
// until `deadline` (Clock::time_point::max(): as long as it takes). An
// interrupted wait goes on.
Wait waitForSocket(int socket, short events, Clock::time_point deadline) {
  pollfd wanted{socket, events, 0};
  for (;;) {
    const long long left =
        deadline == Clock::time_point::max()
            ? 1 << 30
            : std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Wait::timedOut;
    const int ready = ::poll(&wanted, 1, static_cast<int>(std::min<long long>(left + 1, 1 << 30)));
    if (ready > 0) return Wait::ready;
    if (ready < 0 && errno != EINTR) return Wait::failed;
  }
}

// One connection attempt: a connection, or why there is none.
struct Attempt {
  ConnectionHandle connection;
  std::optional<CloudError> error;
  // Whether the server answered (a refused login, an unknown database):
  // libpq then tries no further host, and neither does this program.
  bool answered = false;
};

// Connects with `keywords` and `values` (libpq's arrays, the address
// expanded from "dbname"), waiting at most `perHost` (nothing: as long as
// it takes).
Attempt connectOnce(const char* const* keywords, const char* const* values,
                    std::optional<milliseconds> perHost) {
  Attempt attempt;
  attempt.connection.reset(pq().PQconnectStartParams(keywords, values, 1));
  if (attempt.connection == nullptr) {
    attempt.error = CloudError{ErrorCode::internalError,
                               "Cannot connect to the Orvane library: out of memory."};
    return attempt;
  }
  PGconn* conn = attempt.connection.get();
  // libpq prints notices, and a server's word on closing a connection, to
  // standard error; they are of no use here, and this program writes nothing
  // there.
  pq().PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  // Verbose messages carry the SQLSTATE of a refused login.
  pq().PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);
  const Clock::time_point deadline = perHost ? Clock::now() + *perHost : Clock::time_point::max();
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  ConnStatusType phase = pq().PQstatus(conn);
  bool timedOut = false;
  while (pq().PQstatus(conn) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
         polling != PGRES_POLLING_FAILED) {
    const int socket = pq().PQsocket(conn);
    const short events = polling == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    // A failed poll leaves it to libpq to find out what is wrong.
    if (socket >= 0 && waitForSocket(socket, events, deadline) == Wait::timedOut) {
      timedOut = true;
      break;
    }
    phase = pq().PQstatus(conn);
    polling = pq().PQconnectPoll(conn);
  }
  auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
  const std::string location =
      postgresLocation(text(pq().PQhost(conn)), text(pq().PQport(conn)), text(pq().PQdb(conn)));
  if (timedOut) {
    attempt.error = postgresError(
        {PostgresFailure::Kind::unreachable, "", noAnswerWithin(perHost.value_or(milliseconds(0)))},
        location);
  } else if (pq().PQstatus(conn) != CONNECTION_OK) {
    ConnectionMessage message = parseConnectionMessage(pq().PQerrorMessage(conn));
    PostgresFailure failure{PostgresFailure::Kind::unreachable, message.sqlstate, message.detail};
    if (!message.sqlstate.empty()) {
      attempt.answered = true;
      failure.kind = PostgresFailure::Kind::serverError;
      // A login the server refuses over a setting is about the address,
      // not the library (which was not even looked at yet).
      if (message.sqlstate.starts_with("42") || message.sqlstate.starts_with("22")) {
        attempt.error = postgresOptionsError(location, message.detail);
      }
    } else if (pq().PQconnectionNeedsPassword(conn)) {
      failure.kind = PostgresFailure::Kind::needsPassword;
      attempt.answered = true;
    } else if (phase == CONNECTION_SSL_STARTUP) {
      failure.kind = PostgresFailure::Kind::insecure;
    }
    if (!attempt.error) attempt.error = postgresError(failure, location);
  }
  return attempt;
}

}  // namespace

CloudResult<std::unique_ptr<PostgresSession>> PostgresSession::open(
    const std::string& uri, const PostgresTimeouts& timeouts, const std::string& role) {
  if (const auto& loaded = libPq(); !loaded.ok()) {
    return fail(CloudError{ErrorCode::badContainer,
                           "Cannot connect to the Orvane library: " + loaded.error().text});
  }
  postgres::ConnectionSetting setting = postgres::readConnectionSetting(uri);
  if (setting.refusal) return fail(std::move(*setting.refusal));
  // How long one host may take to connect, as libpq's connect_timeout
  // says: whole seconds, at least 2, and 0 (or less) for no limit. The
  // setting's own wins over the program's.
  std::optional<milliseconds> perHost = timeouts.connect;
  if (setting.connectTimeout) {
    const long long seconds = std::atoll(setting.connectTimeout->c_str());
    perHost = seconds <= 0
                  ? std::nullopt
                  : std::optional<milliseconds>(std::chrono::seconds(std::max(2LL, seconds)));
  }

  // Defaults first, so that the address can override them; then the one
  // host of this attempt; the encoding last, since every text is exchanged
  // as UTF-8. TCP keepalives and tcp_user_timeout notice a silent link (a
  // cut cable, a machine gone) within about 15 seconds, however long a
  // statement may run.
  std::vector<const char*> keywords = {
      "fallback_application_name", "keepalives",       "keepalives_idle", "keepalives_interval",
      "keepalives_count",          "tcp_user_timeout", "dbname"};
  std::vector<const char*> values = {"orvane", "1", "6", "3", "3", "15000", uri.c_str()};
  // Several hosts are tried in turn, each for `perHost`, as libpq's own
  // blocking connect does (its non-blocking one, used here so that the wait
  // has a bound, leaves the timeout to the caller).
  std::vector<std::string> hosts = listItems(setting.host);
  std::vector<std::string> addresses = listItems(setting.hostaddr);
  std::vector<std::string> ports = listItems(setting.port);
  const std::size_t count = std::max(hosts.size(), addresses.size());
  Attempt attempt;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<const char*> names = keywords;
    std::vector<const char*> given = values;
    if (count > 1) {
      auto pick = [&](const std::vector<std::string>& list) -> const std::string& {
        return list.size() == 1 ? list.front() : list[std::min(i, list.size() - 1)];
      };
      for (auto [name, list] : {std::pair{"host", &hosts}, std::pair{"hostaddr", &addresses},
                                std::pair{"port", &ports}}) {
        if (list->size() == 1 && list->front().empty()) continue;
        names.push_back(name);
        given.push_back(pick(*list).c_str());
      }
    }
    names.push_back("client_encoding");
    given.push_back("UTF8");
    names.push_back(nullptr);
    given.push_back(nullptr);
    attempt = connectOnce(names.data(), given.data(), perHost);
    if (!attempt.error || attempt.answered) break;
  }
  if (attempt.error) return fail(std::move(*attempt.error));
  PGconn* conn = attempt.connection.get();
  ConnectionHandle connection = std::move(attempt.connection);
  auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
  std::string location =
      postgresLocation(text(pq().PQhost(conn)), text(pq().PQport(conn)), text(pq().PQdb(conn)));
  pq().PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
  if (pq().PQsetnonblocking(conn, 1) != 0) {
    return fail(postgresError(
        {PostgresFailure::Kind::connectionLost, "", oneLine(pq().PQerrorMessage(conn))}, location));
  }
  auto session =
      std::make_unique<PostgresSession>(std::move(connection), std::move(location), timeouts);
  if (auto ready = session->setUp(timeouts, role); !ready.ok()) {
    return fail(std::move(ready).error());
  }
  return session;
}

CloudResult<Done> PostgresSession::setUp(const PostgresTimeouts& timeouts,
                                         const std::string& actingRole) {
  // The first two statements name no schema (sql_ has none yet).
  auto setup = exec(Sql::setup, Params(), 0);
  if (!setup.ok()) return fail(std::move(setup).error());
  if (pq().PQntuples(setup->get()) != 1)
    return fail(lostError("the server did not say who we are"));
  const std::string role = actingRole.empty() ? pq().PQgetvalue(setup->get(), 0, 0) : actingRole;

  // The waits of each transaction, unless the role or the database set
  // them: lock waits end in the zone-busy error; a statement has a bound;
  // a transaction whose client stopped (frozen, or its machine cut off)
  // holds its zone's lock no longer than the idle bound; and a client gone
  // is noticed during a long statement.
  auto local = [](const char* name, long long value) {
    return std::string(" CASE WHEN current_setting('") + name + "', true) = '0' THEN set_config('" +
           name + "', '" + std::to_string(value) + "', true) END";
  };
  localSettings_ =
      "SELECT" + local("lock_timeout", timeouts.lock.count()) + "," +
      local("statement_timeout", timeouts.statement.count()) + "," +
      local("idle_in_transaction_session_timeout", timeouts.idleInTransaction.count()) + "," +
      local("client_connection_check_interval", 5000);

  auto effective = exec(Sql::effectiveStatementTimeout, Params(), 0);
  if (!effective.ok()) return fail(std::move(effective).error());
  if (pq().PQntuples(effective->get()) == 1) {
    long long ms = std::atoll(pq().PQgetvalue(effective->get(), 0, 0));
    // 0 is no timeout at all: the client then waits as long as it was told.
    if (ms > 0) statementTimeout_ = milliseconds(ms);
  }

  char* quoted = pq().PQescapeIdentifier(connection_.get(), role.data(), role.size());
  if (quoted == nullptr) return fail(lostError(oneLine(pq().PQerrorMessage(connection_.get()))));
  const std::string schema = quoted;
  pq().PQfreemem(quoted);
  // A person's role, for a server that serves several people through one
  // connecting role (a member of each person's role, owning no library):
  // SET LOCAL, so that it ends with the transaction and the connection
  // carries nothing over to whoever a pooler gives it next. current_user is
  // then the person's role, which the owner checks and the zone locks use.
  if (!actingRole.empty()) {
    localSettings_ = "SET LOCAL ROLE " + schema + "; " + localSettings_;
    actingAsRole_ = true;
  }
  sql_ = postgres::Statements(schema);
  formatTable_ = schema + ".orvane_format";
  role_ = role;
  return Done{};
}

CloudError PostgresSession::lostError(std::string detail) {
  broken_ = true;
  return postgresError(
      {commitSent_ ? PostgresFailure::Kind::commitInDoubt : PostgresFailure::Kind::connectionLost,
       "", std::move(detail)},
      location_);
}

CloudError PostgresSession::statementError(const PGresult* result) {
  auto field = [&](int code) {
    const char* value = result != nullptr ? pq().PQresultErrorField(result, code) : nullptr;
    return std::string(value != nullptr ? value : "");
  };
  PostgresFailure failure{PostgresFailure::Kind::serverError, field(PG_DIAG_SQLSTATE),
                          field(PG_DIAG_MESSAGE_PRIMARY)};
  if (failure.detail.empty()) failure.detail = oneLine(pq().PQerrorMessage(connection_.get()));
  lastSqlState_ = failure.sqlstate;
  // A server that shuts down sends why before it closes the connection.
  const bool closing = failure.sqlstate.starts_with("57P") || failure.sqlstate.starts_with("08");
  if (pq().PQstatus(connection_.get()) == CONNECTION_BAD || closing) {
    broken_ = true;
    failure.kind =
        commitSent_ ? PostgresFailure::Kind::commitInDoubt : PostgresFailure::Kind::connectionLost;
  }
  return postgresError(failure, location_);
}

bool PostgresSession::waitFor(bool writing, Clock::time_point deadline) {
  const int socket = pq().PQsocket(connection_.get());
  if (socket < 0) return false;
  return waitForSocket(socket, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), deadline) ==
         Wait::ready;
}

CloudResult<Done> PostgresSession::flush(Clock::time_point deadline) {
  PGconn* conn = connection_.get();
  for (;;) {
    int flushed = pq().PQflush(conn);
    if (flushed == 0) return Done{};
    if (flushed < 0) return fail(lostError(oneLine(pq().PQerrorMessage(conn))));
    if (!waitFor(/*writing=*/true, deadline)) {
      return fail(lostError("the server took no data for longer than the statement timeout"));
    }
    if (pq().PQconsumeInput(conn) == 0) return fail(lostError(oneLine(pq().PQerrorMessage(conn))));
  }
}

CloudResult<ResultHandle> PostgresSession::collect(Clock::time_point deadline) {
  PGconn* conn = connection_.get();
  ResultHandle kept;
  ResultHandle error;
  for (;;) {
    while (pq().PQisBusy(conn) != 0) {
      if (!waitFor(/*writing=*/false, deadline)) {
        return fail(lostError(noAnswerWithin(statementTimeout_ + kGrace)));
      }
      if (pq().PQconsumeInput(conn) == 0)
        return fail(lostError(oneLine(pq().PQerrorMessage(conn))));
    }
    PGresult* result = pq().PQgetResult(conn);
    if (result == nullptr) break;
    ExecStatusType status = pq().PQresultStatus(result);
    if (status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) {
      if (error == nullptr) {
        error.reset(result);
      } else {
        pq().PQclear(result);
      }
    } else {
      kept.reset(result);
      // A COPY waits for data, or sends it: there is no further result
      // until it ends.
      if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT) break;
    }
  }
  if (error != nullptr) return fail(statementError(error.get()));
  if (pq().PQstatus(conn) == CONNECTION_BAD)
    return fail(lostError(oneLine(pq().PQerrorMessage(conn))));
  if (kept == nullptr) return fail(lostError("the server sent no result"));
  return kept;
}

// Every statement is sent unnamed, with its parameters: nothing of it stays
// on the connection, which a transaction pooler may hand to another client.
CloudResult<ResultHandle> PostgresSession::exec(Sql statement, const Params& params,
                                                int resultFormat) {
  if (!actingAsRole_ || statement == Sql::commit ||
      pq().PQtransactionStatus(connection_.get()) != PQTRANS_IDLE) {
    return execText(sql_[statement], params, resultFormat);
  }
  // Outside a transaction, a statement for a person runs in one of its own,
  // as the person's role: the connecting role reads nothing itself.
  if (auto begun = script("BEGIN; " + localSettings_); !begun.ok()) {
    return fail(std::move(begun).error());
  }
  auto result = execText(sql_[statement], params, resultFormat);
  if (!result.ok()) {
    const std::string sqlState = lastSqlState_;
    rollback();
    lastSqlState_ = sqlState;
    return result;
  }
  if (auto ended = execText("COMMIT", Params(), 0); !ended.ok()) {
    return fail(std::move(ended).error());
  }
  return result;
}

bool PostgresSession::send(const std::string& text, const Params& params, int resultFormat) {
  Params::Arrays arrays = params.arrays();
  return pq().PQsendQueryParams(connection_.get(), text.c_str(),
                                static_cast<int>(arrays.values.size()), arrays.types.data(),
                                arrays.values.data(), arrays.lengths.data(), arrays.formats.data(),
                                resultFormat) == 1;
}

CloudResult<ResultHandle> PostgresSession::execText(const std::string& text, const Params& params,
                                                    int resultFormat) {
  return execute([&] { return send(text, params, resultFormat); });
}

CloudResult<ResultHandle> PostgresSession::execute(const std::function<bool()>& sender) {
  abandonCopy();
  lastSqlState_.clear();
  if (broken_) return fail(lostError("the connection was left in the middle of a read"));
  const Clock::time_point until = deadline();
  if (!sender()) {
    if (pq().PQstatus(connection_.get()) == CONNECTION_BAD) {
      return fail(lostError(oneLine(pq().PQerrorMessage(connection_.get()))));
    }
    return fail(statementError(nullptr));
  }
  if (auto flushed = flush(until); !flushed.ok()) return fail(std::move(flushed).error());
  return collect(until);
}

CloudResult<Done> PostgresSession::script(const std::string& text) {
  abandonCopy();
  if (broken_) return fail(lostError("the connection was left in the middle of a read"));
  const Clock::time_point until = deadline();
  if (pq().PQsendQuery(connection_.get(), text.c_str()) != 1) {
    return fail(lostError(oneLine(pq().PQerrorMessage(connection_.get()))));
  }
  if (auto flushed = flush(until); !flushed.ok()) return fail(std::move(flushed).error());
  auto result = collect(until);
  if (!result.ok()) return fail(std::move(result).error());
  return Done{};
}

CloudResult<Done> PostgresSession::copyIn(const std::string& text,
                                          const std::function<bool(std::string&)>& produce) {
  auto started = execText(text, Params(), 0);
  if (!started.ok()) return fail(std::move(started).error());
  PGconn* conn = connection_.get();
  if (pq().PQresultStatus(started->get()) != PGRES_COPY_IN) {
    return fail(lostError("the server did not take the COPY data"));
  }
  std::string chunk;
  bool more = true;
  while (more) {
    chunk.clear();
    more = produce(chunk);
    Clock::time_point until = deadline();
    for (;;) {
      int put = chunk.empty()
                    ? 1
                    : pq().PQputCopyData(conn, chunk.data(), static_cast<int>(chunk.size()));
      if (put == 1) break;
      if (put < 0) return fail(lostError(oneLine(pq().PQerrorMessage(conn))));
      if (!waitFor(/*writing=*/true, until)) return fail(lostError("the server took no data"));
      if (pq().PQconsumeInput(conn) == 0)
        return fail(lostError(oneLine(pq().PQerrorMessage(conn))));
    }
  }
  Clock::time_point until = deadline();
  for (;;) {
    int ended = pq().PQputCopyEnd(conn, nullptr);
    if (ended == 1) break;
    if (ended < 0) return fail(lostError(oneLine(pq().PQerrorMessage(conn))));
    if (!waitFor(/*writing=*/true, until)) return fail(lostError("the server took no data"));
  }
  if (auto flushed = flush(until); !flushed.ok()) return fail(std::move(flushed).error());
  auto finished = collect(until);
  if (!finished.ok()) return fail(std::move(finished).error());
  return Done{};
}

CloudResult<Done> PostgresSession::startCopyOut(const std::string& text) {
  auto started = execute([&] { return pq().PQsendQuery(connection_.get(), text.c_str()) == 1; });
  if (!started.ok()) return fail(std::move(started).error());
  if (pq().PQresultStatus(started->get()) != PGRES_COPY_OUT ||
      pq().PQbinaryTuples(started->get()) != 1) {
    return fail(lostError("the server did not start the COPY of the records"));
  }
  copying_ = true;
  return Done{};
}

CloudResult<std::optional<std::string_view>> PostgresSession::copyData() {
  copyBuffer_.reset();
  if (!copying_) return std::optional<std::string_view>();
  PGconn* conn = connection_.get();
  const Clock::time_point until = deadline();
  for (;;) {
    char* buffer = nullptr;
    const int length = pq().PQgetCopyData(conn, &buffer, /*async=*/1);
    if (length > 0) {
      copyBuffer_.reset(buffer);
      return std::optional<std::string_view>(
          std::string_view(buffer, static_cast<std::size_t>(length)));
    }
    if (length == 0) {
      if (!waitFor(/*writing=*/false, until)) {
        return fail(lostError(noAnswerWithin(statementTimeout_ + kGrace)));
      }
      if (pq().PQconsumeInput(conn) == 0)
        return fail(lostError(oneLine(pq().PQerrorMessage(conn))));
      continue;
    }
    copying_ = false;
    if (length != -1) return fail(lostError(oneLine(pq().PQerrorMessage(conn))));
    // The COPY ended: its result tells how.
    auto ended = collect(until);
    if (!ended.ok()) return fail(std::move(ended).error());
    return std::optional<std::string_view>();
  }
}

namespace postgres {

CloudResult<Done> Transaction::begin() {
  auto begun = session_.script(std::string(statement_) + "; " + session_.localSettings());
  if (!begun.ok()) return fail(std::move(begun).error());
  open_ = true;
  return Done{};
}

CloudResult<Done> Transaction::restart() {
  open_ = false;
  session_.rollback();
  return begin();
}

CloudResult<Done> Transaction::end() {
  open_ = false;
  if (writes_) return session_.commit();
  auto ended = session_.execText("COMMIT", Params(), 0);
  if (!ended.ok()) return fail(std::move(ended).error());
  return Done{};
}

}  // namespace postgres
}  // namespace orvane::cloud
