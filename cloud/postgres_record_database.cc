#include "cloud/postgres_record_database.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "cloud/change_sequence.h"
#include "cloud/libpq_library.h"
#include "cloud/postgres_errors.h"
#include "cloud/save_rules.h"

namespace orvane::cloud {
namespace {

// libpq, once loaded: only a connection that libPq() loaded calls it.
const LibPq& pq() { return libPq().value(); }

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Type OIDs of the values exchanged in binary form.
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt4Oid = 23;
constexpr Oid kTextOid = 25;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kTextArrayOid = 1009;

constexpr char kPayloadKey[] = "payload";
constexpr char kUpdatedAtKey[] = "updatedAt";

// How long past its statement timeout the client waits for an answer before
// it takes a silent server (a cut network) for lost.
constexpr milliseconds kGrace{10000};
// A page read ahead serves a call that comes at most this long after it was
// asked for; a later call reads afresh.
constexpr milliseconds kPrefetchLifetime{2000};
// Rows per statement when a read has no limit; all of them are read in one
// snapshot.
constexpr std::int64_t kChunkRows = 1000;
// Bytes of COPY data handed to libpq at a time during an import.
constexpr std::size_t kCopyChunk = 1 << 20;

// The tables of format 1, in the role's schema. The version row is written
// last; the schema stays the role's own, with no grant to anyone.
//
// A search reads every payload, so payloads are stored for reading: inline
// and uncompressed up to a whole page (toast_tuple_target), so that the
// server never decompresses the ordinary ones, and only larger ones
// compressed, with lz4 where the server has it (its decompression is several
// times faster than the default's).
constexpr char kSchemaScript[] = R"sql(
DO $$ BEGIN
  -- A schema made for the role beforehand needs no CREATE on the database.
  IF NOT EXISTS (SELECT FROM pg_namespace WHERE nspname = current_user) THEN
    EXECUTE format('CREATE SCHEMA %I', current_user);
  END IF;
END $$;
CREATE TABLE IF NOT EXISTS {s}.orvane_format (
  singleton boolean PRIMARY KEY DEFAULT true CHECK (singleton),
  version integer NOT NULL
);
CREATE TABLE IF NOT EXISTS {s}.orvane_zones (
  zone_id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  zone_name text NOT NULL,
  owner_name text NOT NULL,
  last_change bigint NOT NULL DEFAULT 0,
  UNIQUE (zone_name, owner_name)
);
CREATE TABLE IF NOT EXISTS {s}.orvane_records (
  zone_id bigint NOT NULL REFERENCES {s}.orvane_zones,
  record_name text NOT NULL,
  change_seq bigint NOT NULL,
  record_type text NOT NULL,
  payload bytea,
  updated_at double precision,
  PRIMARY KEY (zone_id, record_name),
  UNIQUE (zone_id, change_seq)
) WITH (toast_tuple_target = 8160);
DO $$ BEGIN
  IF 'lz4' = ANY ((SELECT enumvals FROM pg_settings WHERE name = 'default_toast_compression')::text[]) THEN
    EXECUTE format('ALTER TABLE %I.orvane_records ALTER COLUMN payload SET COMPRESSION lz4', current_user);
  END IF;
END $$;
INSERT INTO {s}.orvane_format (version) VALUES (1) ON CONFLICT DO NOTHING;
)sql";

// Every statement the database runs. {s} stands for the role's schema.
enum Sql {
  kSetup,
  kEffectiveStatementTimeout,
  kInspect,
  kFormatVersion,
  kTableExists,
  kCreationLock,
  kPageAll,
  kPagePayload,
  kPageUpdatedAt,
  kPageBare,
  kFetchRecord,
  kLockZone,
  kInsertZone,
  kStoredSequence,
  kUpsertRecord,
  kSetLastChange,
  kDeleteNamed,
  kDeleteReturning,
  kCopyRecords,
  kAnalyzeRecords,
  kSqlCount,
};

// The library of the zone ($1, $2) as one row: the format version, and the
// zone's id and last change sequence, both null when the zone does not
// exist.
#define ORVANE_ZONE_META                                                 \
  "(SELECT f.version, z.zone_id, z.last_change FROM {s}.orvane_format f" \
  " LEFT JOIN {s}.orvane_zones z ON z.zone_name = $1 AND z.owner_name = $2) m"

// A page of the change feed: one row that describes the library (its
// format version, and the last change sequence of the zone ($1, $2), null
// when the zone does not exist), then the records changed after $3, at most
// $4 of them (null: all), in the order of the (zone, change_seq) index. The
// description has a null change_seq, the records a null version. Unwanted
// values are selected as nulls, so the server never reads them.
#define ORVANE_PAGE(payload, updatedAt)                                                          \
  "SELECT f.version, z.last_change, NULL::bigint, NULL::text, NULL::text, NULL::bytea,"          \
  " NULL::double precision FROM {s}.orvane_format f LEFT JOIN {s}.orvane_zones z"                \
  " ON z.zone_name = $1 AND z.owner_name = $2"                                                   \
  " UNION ALL (SELECT NULL, NULL, change_seq, record_name, record_type, " payload ", " updatedAt \
  " FROM {s}.orvane_records WHERE zone_id = (SELECT zone_id FROM {s}.orvane_zones"               \
  " WHERE zone_name = $1 AND owner_name = $2) AND change_seq > $3"                               \
  " ORDER BY change_seq LIMIT $4)"

constexpr std::array<const char*, kSqlCount> kSqlText = {
    // Nothing is set on the connection itself: a transaction pooler hands
    // it to another client after each transaction. Settings are made per
    // transaction (localSettings()).
    "SELECT current_user::text",
    "SELECT setting::bigint FROM pg_settings WHERE name = 'statement_timeout'",
    // Who owns the role's schema and the library's tables in it.
    "SELECT '', pg_catalog.pg_get_userbyid(n.nspowner)::text FROM pg_catalog.pg_namespace n"
    " WHERE n.nspname = current_user"
    " UNION ALL SELECT c.relname::text, pg_catalog.pg_get_userbyid(c.relowner)::text"
    " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE n.nspname = current_user"
    " AND c.relname IN ('orvane_format', 'orvane_zones', 'orvane_records')",
    "SELECT version FROM {s}.orvane_format",
    "SELECT to_regclass($1) IS NOT NULL",
    // Serialises the creation of a role's tables: "ORVN", and the role.
    "SELECT pg_advisory_xact_lock(1330795854, hashtext(current_user::text))",
    ORVANE_PAGE("payload", "updated_at"),
    ORVANE_PAGE("payload", "NULL"),
    ORVANE_PAGE("NULL", "updated_at"),
    ORVANE_PAGE("NULL", "NULL"),
    "SELECT m.version, m.zone_id, r.change_seq, r.record_type, r.payload, r.updated_at "
    "FROM " ORVANE_ZONE_META
    " LEFT JOIN {s}.orvane_records r ON r.zone_id = m.zone_id AND r.record_name = $3",
    "SELECT zone_id, last_change FROM {s}.orvane_zones"
    " WHERE zone_name = $1 AND owner_name = $2 FOR UPDATE",
    "INSERT INTO {s}.orvane_zones (zone_name, owner_name) VALUES ($1, $2) ON CONFLICT DO NOTHING",
    "SELECT change_seq FROM {s}.orvane_records WHERE zone_id = $1 AND record_name = $2",
    "INSERT INTO {s}.orvane_records"
    " (zone_id, record_name, change_seq, record_type, payload, updated_at)"
    " VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (zone_id, record_name) DO UPDATE SET"
    " change_seq = EXCLUDED.change_seq, record_type = EXCLUDED.record_type,"
    " payload = EXCLUDED.payload, updated_at = EXCLUDED.updated_at",
    "UPDATE {s}.orvane_zones SET last_change = $2 WHERE zone_id = $1",
    "DELETE FROM {s}.orvane_records WHERE zone_id = $1 AND record_name = ANY ($2)",
    "DELETE FROM {s}.orvane_records WHERE zone_id = $1 AND record_name = ANY ($2)"
    " RETURNING record_name",
    "COPY {s}.orvane_records (zone_id, record_name, change_seq, record_type, payload, updated_at)"
    " FROM STDIN (FORMAT binary)",
    "ANALYZE {s}.orvane_records",
};

#undef ORVANE_PAGE
#undef ORVANE_ZONE_META

// Columns of the page and fetch statements.
enum PageColumn {
  kPageVersion,
  kPageLastChange,
  kPageSequence,
  kPageName,
  kPageType,
  kPagePayloadColumn,
  kPageUpdatedAtColumn
};
enum FetchColumn {
  kFetchVersion,
  kFetchZone,
  kFetchSequence,
  kFetchType,
  kFetchPayload,
  kFetchUpdatedAt
};

std::string replaceSchema(std::string_view text, const std::string& schema) {
  std::string out;
  out.reserve(text.size() + 8 * schema.size());
  for (std::size_t at = 0;;) {
    std::size_t found = text.find("{s}", at);
    out.append(text.substr(at, found == std::string_view::npos ? found : found - at));
    if (found == std::string_view::npos) return out;
    out += schema;
    at = found + 3;
  }
}

struct ResultClear {
  void operator()(PGresult* result) const { pq().PQclear(result); }
};
using ResultHandle = std::unique_ptr<PGresult, ResultClear>;

struct ConnectionFinish {
  void operator()(PGconn* connection) const { pq().PQfinish(connection); }
};
using ConnectionHandle = std::unique_ptr<PGconn, ConnectionFinish>;

// --- Values in PostgreSQL's binary form (network byte order).

void appendUint(std::string& out, std::uint64_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xff);
  }
}

std::uint64_t readUint(const char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::uint64_t doubleBits(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double bitsDouble(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The parameters of one statement, each with its type and format. Values
// given as views are not copied: they must outlive the call that sends the
// statement (libpq copies them into its buffer then).
class Params {
 public:
  Params& text(std::string_view value) { return add(kTextOid, value, 1); }
  Params& bytes(const std::optional<std::string>& value) {
    return value ? add(kByteaOid, *value, 1) : null(kByteaOid);
  }
  Params& int8(std::int64_t value) {
    std::string bytes;
    appendUint(bytes, static_cast<std::uint64_t>(value), 8);
    return own(kInt8Oid, std::move(bytes), 1);
  }
  Params& float8(std::optional<double> value) {
    if (!value) return null(kFloat8Oid);
    std::string bytes;
    appendUint(bytes, doubleBits(*value), 8);
    return own(kFloat8Oid, std::move(bytes), 1);
  }
  Params& null(Oid type) {
    entries_.push_back(Entry{type, {}, {}, true, false, 1});
    return *this;
  }
  // A text[] in PostgreSQL's array literal form; no element may hold NUL.
  Params& textArray(const std::vector<std::string>& items) {
    std::string literal = "{";
    for (const auto& item : items) {
      if (literal.size() > 1) literal += ',';
      literal += '"';
      for (char c : item) {
        if (c == '"' || c == '\\') literal += '\\';
        literal += c;
      }
      literal += '"';
    }
    literal += '}';
    return own(kTextArrayOid, std::move(literal), 0);
  }

  struct Arrays {
    std::vector<Oid> types;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
  };
  // The arrays libpq takes; they point into this object.
  Arrays arrays() const {
    Arrays arrays;
    for (const auto& entry : entries_) {
      arrays.types.push_back(entry.type);
      const std::string_view value = entry.owned ? std::string_view(entry.storage) : entry.view;
      arrays.values.push_back(entry.isNull ? nullptr : value.data());
      arrays.lengths.push_back(static_cast<int>(value.size()));
      arrays.formats.push_back(entry.format);
    }
    return arrays;
  }

 private:
  struct Entry {
    Oid type;
    std::string_view view;
    std::string storage;
    bool isNull;
    bool owned;
    int format;
  };
  Params& add(Oid type, std::string_view value, int format) {
    entries_.push_back(Entry{type, value, {}, false, false, format});
    return *this;
  }
  Params& own(Oid type, std::string value, int format) {
    entries_.push_back(Entry{type, {}, std::move(value), false, true, format});
    return *this;
  }

  std::vector<Entry> entries_;
};

// Binary-format columns of a result.
class Rows {
 public:
  explicit Rows(const PGresult* result) : result_(result) {}

  int count() const { return pq().PQntuples(result_); }
  bool isNull(int row, int column) const { return pq().PQgetisnull(result_, row, column) != 0; }
  std::int64_t int8(int row, int column) const {
    return static_cast<std::int64_t>(readUint(pq().PQgetvalue(result_, row, column), 8));
  }
  std::int32_t int4(int row, int column) const {
    return static_cast<std::int32_t>(readUint(pq().PQgetvalue(result_, row, column), 4));
  }
  bool boolean(int row, int column) const { return pq().PQgetvalue(result_, row, column)[0] != 0; }
  std::optional<double> float8(int row, int column) const {
    if (isNull(row, column)) return std::nullopt;
    return bitsDouble(readUint(pq().PQgetvalue(result_, row, column), 8));
  }
  std::string_view bytes(int row, int column) const {
    return {pq().PQgetvalue(result_, row, column),
            static_cast<std::size_t>(pq().PQgetlength(result_, row, column))};
  }
  void assignText(int row, int column, std::string& out) const { out.assign(bytes(row, column)); }
  // The bytes into `out`, keeping its memory, with kPayloadSlack zeroed bytes
  // after them.
  void assignPayload(int row, int column, std::optional<std::string>& out) const {
    if (isNull(row, column)) {
      out.reset();
      return;
    }
    orvane::cloud::assignPayload(out, bytes(row, column));
  }

  // Whether the result has exactly these column types, all in binary form,
  // and every non-null value of a fixed-size type has its size.
  bool shaped(std::initializer_list<Oid> types) const {
    if (pq().PQnfields(result_) != static_cast<int>(types.size())) return false;
    int column = 0;
    for (Oid type : types) {
      if (pq().PQftype(result_, column) != type || pq().PQfformat(result_, column) != 1)
        return false;
      int size = type == kInt8Oid || type == kFloat8Oid ? 8
                 : type == kInt4Oid                     ? 4
                 : type == kBoolOid                     ? 1
                                                        : -1;
      if (size > 0) {
        for (int row = 0; row < count(); ++row) {
          if (!isNull(row, column) && pq().PQgetlength(result_, row, column) != size) return false;
        }
      }
      ++column;
    }
    return true;
  }

 private:
  const PGresult* result_;
};

// One line of a client library message: its lines joined, without the
// severity, SQLSTATE and LOCATION parts that verbose messages add.
struct ParsedMessage {
  std::string sqlstate;
  std::string detail;
};

bool isSqlStateChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// Reads a message of a failed connection, made with PQERRORS_VERBOSE. When
// libpq tried several hosts (or TLS and then plain), the last attempt's
// message is the one that counts.
ParsedMessage parseConnectionMessage(std::string_view message) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < message.size();) {
    std::size_t end = message.find('\n', at);
    if (end == std::string_view::npos) end = message.size();
    lines.push_back(message.substr(at, end - at));
    at = end + 1;
  }
  std::size_t first = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("connection to server ")) first = i;
  }
  ParsedMessage parsed;
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
    if (line.empty() || line.starts_with("LOCATION:")) continue;
    if (i == first) {
      if (line.starts_with("connection to server ")) {
        if (std::size_t failed = line.find(" failed: "); failed != std::string_view::npos) {
          line.remove_prefix(failed + 9);
        }
      }
      // "FATAL:  28P01: password authentication failed ..." (npos is never below 20)
      if (std::size_t gap = line.find(":  ");
          gap < 20 && line.size() > gap + 8 && line[gap + 8] == ':') {
        std::string_view code = line.substr(gap + 3, 5);
        if (std::all_of(code.begin(), code.end(), isSqlStateChar)) {
          parsed.sqlstate = std::string(code);
          line.remove_prefix(gap + 9);
          while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        }
      }
    }
    if (!parsed.detail.empty()) {
      // A line that starts a new sentence ends the one before.
      const bool newSentence = line.front() >= 'A' && line.front() <= 'Z';
      if (newSentence &&
          std::string_view(".?!:").find(parsed.detail.back()) == std::string_view::npos) {
        parsed.detail += '.';
      }
      parsed.detail += ' ';
    }
    parsed.detail += line;
  }
  return parsed;
}

std::string oneLine(std::string_view text) { return parseConnectionMessage(text).detail; }

// "no answer within 10 seconds", "... within 0.5 seconds".
std::string noAnswerWithin(milliseconds wait) {
  std::string seconds = std::to_string(wait.count() / 1000);
  if (wait.count() % 1000 != 0) seconds += "." + std::to_string(wait.count() % 1000 / 100);
  return "no answer within " + seconds + (seconds == "1" ? " second" : " seconds");
}

// What libpq read from a library setting: the parts that messages may name
// (never the password), or why the setting cannot be used.
struct ConnectionSetting {
  std::string host;
  std::string port;
  std::string database;
  std::string user;
  std::string hostaddr;
  // connect_timeout, when the setting gives it: how long one host may take.
  std::optional<std::string> connectTimeout;
  // Set when the setting is unusable; then the parts above are empty.
  std::optional<CloudError> refusal;
};

// Reads `setting` with libpq's own parser. A setting that parses into
// something no one would mean (a port that is no number, an "@" in a host
// name or after the start of a URI's database name) is a password with
// delimiters that was not percent-encoded, and is refused. No message
// repeats any of the setting: libpq's own messages quote the part they could
// not read, which may be the password.
ConnectionSetting readConnectionSetting(const std::string& setting) {
  const bool uri = isPostgresUri(setting);
  ConnectionSetting read;
  char* parseError = nullptr;
  PQconninfoOption* parsed = pq().PQconninfoParse(setting.c_str(), &parseError);
  if (parsed == nullptr) {
    const std::string said = parseError != nullptr ? parseError : "";
    pq().PQfreemem(parseError);
    const bool unknownOption = said.find("invalid connection option") != std::string::npos ||
                               said.find("invalid URI query parameter") != std::string::npos;
    read.refusal =
        postgresAddressError(unknownOption ? "it names a connection option that libpq does not know"
                                           : "libpq cannot read it",
                             uri);
    return read;
  }
  for (PQconninfoOption* option = parsed; option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    std::string_view keyword = option->keyword;
    if (keyword == "host") read.host = option->val;
    if (keyword == "port") read.port = option->val;
    if (keyword == "dbname") read.database = option->val;
    if (keyword == "user") read.user = option->val;
    if (keyword == "connect_timeout") read.connectTimeout = option->val;
    if (keyword == "hostaddr") read.hostaddr = option->val;
  }
  pq().PQconninfoFree(parsed);
  auto refuse = [&](std::string_view why) {
    read = ConnectionSetting{};
    read.refusal = postgresAddressError(why, uri);
    return read;
  };
  if (read.host.find('@') != std::string::npos) return refuse("a host name holds an \"@\"");
  for (std::size_t at = 0; at <= read.port.size();) {
    std::size_t end = std::min(read.port.find(',', at), read.port.size());
    std::string_view port(read.port.data() + at, end - at);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return refuse("a port is not a number");
    }
    at = end + 1;
  }
  if (uri) {
    std::string_view rest = std::string_view(setting).substr(setting.find("://") + 3);
    rest = rest.substr(0, rest.find('?'));
    std::size_t path = rest.find('/');
    if (path != std::string_view::npos && rest.find('@', path) != std::string_view::npos) {
      return refuse("an \"@\" follows the \"/\" that begins the database name");
    }
  }
  return read;
}

}  // namespace

bool isPostgresUri(std::string_view location) {
  for (std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (location.size() >= scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), location.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      return true;
    }
  }
  return false;
}

// An open connection: the role's statements, the waits with their deadlines,
// the page read ahead, and the failures as cloud errors.
class PostgresSession {
 public:
  // What a page statement asks for. `rows` is the LIMIT: the page's limit
  // plus one (to learn whether more is coming); nothing for all.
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
                                                            const std::string& role);

  PostgresSession(ConnectionHandle connection, std::string location,
                  const PostgresTimeouts& timeouts)
      : connection_(std::move(connection)),
        location_(std::move(location)),
        statementTimeout_(timeouts.statement),
        importTimeout_(timeouts.import) {}

  const std::string& location() const { return location_; }
  bool broken() const { return broken_; }
  bool commitSent() const { return commitSent_; }
  milliseconds importTimeout() const { return importTimeout_; }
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
  // ends it.

  // Whether `request` is the next page of the open read.
  bool continuesRead(const PageRequest& request) const {
    return openRead_ && !broken_ && openRead_->next == request &&
           Clock::now() - openRead_->at <= kPrefetchLifetime;
  }
  // Begins a read transaction.
  CloudResult<Done> beginRead() {
    endRead();
    auto begun =
        script(std::string("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; ") + localSettings_);
    if (!begun.ok()) return begun;
    inRead_ = true;
    return Done{};
  }
  // Keeps the read open for `next`, its next page.
  void keepRead(const PageRequest& next) { openRead_ = OpenRead{next, Clock::now()}; }
  // Ends the read transaction, if one is open.
  void endRead() {
    openRead_.reset();
    if (!inRead_) return;
    inRead_ = false;
    if (broken_) return;
    discardPending();
    if (!execText("ROLLBACK", Params(), 0).ok()) broken_ = true;
  }

  const std::string& sql(Sql statement) const { return sql_[statement]; }
  const std::string& schemaScript() const { return schemaScript_; }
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
  CloudResult<ResultHandle> exec(Sql statement, const Params& params = Params(),
                                 int resultFormat = 1);
  CloudResult<ResultHandle> execText(const std::string& text, const Params& params,
                                     int resultFormat);
  // Runs statements without parameters, several at once.
  CloudResult<Done> script(const std::string& text);
  // Runs COPY ... FROM STDIN, with the data that `produce` appends to its
  // buffer each time it is called until it returns false.
  CloudResult<Done> copyIn(const std::string& text,
                           const std::function<bool(std::string&)>& produce);

  // The result of a page statement: the one read ahead if it is this one,
  // else a new one.
  CloudResult<ResultHandle> page(const PageRequest& request);
  // Sends the page statement for `request` without waiting for it. A
  // failure only marks the session broken; the next call finds out.
  void readAhead(const PageRequest& request);

  CloudResult<Done> commit() {
    commitSent_ = true;
    auto done = exec(kCommit);
    if (!done.ok()) return fail(std::move(done).error());
    return Done{};
  }
  void rollback() {
    auto done = execText("ROLLBACK", Params(), 0);
    if (!done.ok()) broken_ = true;
  }

  // The failure of the statement whose (error) result is `result`.
  CloudError statementError(const PGresult* result);
  // The SQLSTATE of the latest statement that failed on the server.
  const std::string& lastSqlState() const { return lastSqlState_; }
  CloudError lostError(std::string detail);

  // Sets up a new connection: timeouts, search path, the role's schema;
  // with `actingRole`, every transaction runs as that role.
  CloudResult<Done> setUp(const PostgresTimeouts& timeouts, const std::string& actingRole);

  // Statement names used only inside the session.
  static constexpr Sql kCommit = kSqlCount;

 private:
  struct Pending {
    PageRequest request;
    Clock::time_point sentAt;
  };

  Clock::time_point deadline() const { return Clock::now() + statementTimeout_ + kGrace; }
  bool waitFor(bool writing, Clock::time_point deadline);
  CloudResult<Done> flush(Clock::time_point deadline);
  // Collects the results of the statement sent last: its error, or its
  // last result.
  CloudResult<ResultHandle> collect(Clock::time_point deadline);
  bool send(const std::string& text, const Params& params, int resultFormat);
  // Sends with `sender` and waits for the result.
  CloudResult<ResultHandle> execute(const std::function<bool()>& sender);
  void discardPending();

  static Params pageParams(const PageRequest& request);
  static Sql pageStatement(const PageRequest& request) {
    return request.payload ? (request.updatedAt ? kPageAll : kPagePayload)
                           : (request.updatedAt ? kPageUpdatedAt : kPageBare);
  }

  ConnectionHandle connection_;
  std::string location_;
  milliseconds statementTimeout_;
  milliseconds importTimeout_;
  std::array<std::string, kSqlCount + 1> sql_;
  std::string schemaScript_;
  std::string formatTable_;
  std::string role_;
  // Set when each transaction runs as a person's role, not the connecting
  // one: statements outside a transaction then get one of their own.
  bool actingAsRole_ = false;
  std::string localSettings_;
  bool libraryVerified_ = false;
  std::optional<Pending> pending_;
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
    if (socket >= 0) {
      pollfd wanted{socket, static_cast<short>(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT),
                    0};
      int ready = 0;
      while (ready == 0) {
        const long long left =
            deadline == Clock::time_point::max()
                ? 1 << 30
                : std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        ready = ::poll(&wanted, 1, static_cast<int>(std::min<long long>(left + 1, 1 << 30)));
        if (ready < 0 && errno == EINTR) ready = 0;
      }
      if (ready == 0) {
        timedOut = true;
        break;
      }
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
    ParsedMessage message = parseConnectionMessage(pq().PQerrorMessage(conn));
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
                           "Cannot connect to the Orvane library: " + loaded.error()});
  }
  ConnectionSetting setting = readConnectionSetting(uri);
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
  sql_[kSetup] = kSqlText[kSetup];
  sql_[kEffectiveStatementTimeout] = kSqlText[kEffectiveStatementTimeout];
  auto setup = exec(kSetup, Params(), 0);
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

  auto effective = exec(kEffectiveStatementTimeout, Params(), 0);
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
  for (int i = 0; i < kSqlCount; ++i) sql_[i] = replaceSchema(kSqlText[i], schema);
  sql_[kCommit] = "COMMIT";
  schemaScript_ = replaceSchema(kSchemaScript, schema);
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
  pollfd wanted{socket, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    int ready =
        ::poll(&wanted, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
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
      // COPY IN waits for data: there is no further result until it ends.
      if (status == PGRES_COPY_IN) break;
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
  if (!actingAsRole_ || statement == kCommit ||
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

void PostgresSession::discardPending() {
  if (!pending_) return;
  pending_.reset();
  if (broken_) return;
  // Its error, if any, is of no interest; a broken connection is noted.
  (void)collect(deadline());
}

CloudResult<ResultHandle> PostgresSession::execText(const std::string& text, const Params& params,
                                                    int resultFormat) {
  return execute([&] { return send(text, params, resultFormat); });
}

CloudResult<ResultHandle> PostgresSession::execute(const std::function<bool()>& sender) {
  discardPending();
  lastSqlState_.clear();
  if (broken_) return fail(lostError("the connection broke while a page was read ahead"));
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
  discardPending();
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

Params PostgresSession::pageParams(const PageRequest& request) {
  Params params;
  params.text(request.zone.zoneName).text(request.zone.ownerName).int8(request.after);
  if (request.rows) {
    params.int8(*request.rows);
  } else {
    params.null(kInt8Oid);
  }
  return params;
}

CloudResult<ResultHandle> PostgresSession::page(const PageRequest& request) {
  if (pending_ && pending_->request == request &&
      Clock::now() - pending_->sentAt <= kPrefetchLifetime && !broken_) {
    pending_.reset();
    auto result = collect(deadline());
    // A read ahead that failed on the server is simply done again now.
    if (result.ok() || broken_) return result;
  }
  return exec(pageStatement(request), pageParams(request), 1);
}

void PostgresSession::readAhead(const PageRequest& request) {
  discardPending();
  if (broken_) return;
  // libpq copies the parameters into its buffer as the statement is sent.
  const Params params = pageParams(request);
  if (!send(sql_[pageStatement(request)], params, 1) || !flush(deadline()).ok()) {
    broken_ = true;
    return;
  }
  pending_ = Pending{request, Clock::now()};
}

namespace {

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

  CloudResult<Done> begin() {
    auto begun = session_.script(std::string(statement_) + "; " + session_.localSettings());
    if (!begun.ok()) return fail(std::move(begun).error());
    open_ = true;
    return Done{};
  }
  // Rolls back (after a failed statement) and begins anew.
  CloudResult<Done> restart() {
    open_ = false;
    session_.rollback();
    return begin();
  }
  CloudResult<Done> end() {
    open_ = false;
    if (writes_) return session_.commit();
    auto ended = session_.execText("COMMIT", Params(), 0);
    if (!ended.ok()) return fail(std::move(ended).error());
    return Done{};
  }

 private:
  PostgresSession& session_;
  const char* statement_;
  bool writes_;
  bool open_ = false;
};

// Neither says READ WRITE: a role or database set read-only stays so.
constexpr char kBeginWrite[] = "BEGIN ISOLATION LEVEL READ COMMITTED";
constexpr char kBeginSnapshot[] = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

// Whether a failure with `sqlstate` means that the role has no library:
// no schema, or no tables in it.
bool meansNoLibrary(std::string_view sqlstate) {
  return sqlstate == "42P01" || sqlstate == "3F000";
}

CloudError missingVersion(const PostgresSession& session) {
  return postgresDamagedError(session.location(), "its format version is missing");
}

CloudError unexpectedColumns(const PostgresSession& session) {
  return postgresDamagedError(session.location(), "its tables do not have the expected columns");
}

// Whether the role's library is there: none (no schema, or a schema
// without any of the library's tables), or all of it.
enum class LibraryPresence { none, complete };

// The refusal of a schema or table that is not the role's own.
CloudError foreignOwnerError(const PostgresSession& session, const std::string& object,
                             const std::string& owner) {
  const std::string& role = session.role();
  const bool schema = object.empty();
  const std::string what =
      schema ? "schema \"" + role + "\"" : "table \"" + role + "." + object + "\"";
  return {
      ErrorCode::permissionFailure,
      "The Orvane library, " + session.location() + ", is not safe to use: its " + what +
          " belongs to the role \"" + owner + "\", not to \"" + role +
          "\", so that role can read and change every memory in it. Nothing was read or "
          "written. Ask the database administrator to remove it" +
          (schema ? ", and to create the schema with CREATE SCHEMA \"" + role +
                        "\" AUTHORIZATION \"" + role + "\""
                  : " or to make it this role's own (ALTER TABLE ... OWNER TO \"" + role + "\")") +
          "."};
}

// Checks that the role's schema and the library's tables in it are the
// role's own, before anything is read or written: another role that made
// them (a schema made before the role's first write, look-alike tables
// granted to it) could read every memory or remove them. A schema holding
// some of the tables but not all is a damaged library, never an empty one.
// Once all of it is found the role's own, no one else can change that, and
// later calls on the connection skip the check.
CloudResult<LibraryPresence> inspectLibrary(PostgresSession& session) {
  if (session.libraryVerified()) return LibraryPresence::complete;
  auto result = session.exec(kInspect, Params(), 0);
  if (!result.ok()) return fail(std::move(result).error());
  const PGresult* rows = result->get();
  if (pq().PQnfields(rows) != 2) return fail(unexpectedColumns(session));
  bool schema = false;
  std::set<std::string> tables;
  for (int row = 0; row < pq().PQntuples(rows); ++row) {
    const std::string object = pq().PQgetvalue(rows, row, 0);
    const std::string owner = pq().PQgetvalue(rows, row, 1);
    if (owner != session.role()) return fail(foreignOwnerError(session, object, owner));
    if (object.empty()) {
      schema = true;
    } else {
      tables.insert(object);
    }
  }
  if (!schema || tables.empty()) return LibraryPresence::none;
  for (const char* table : {"orvane_format", "orvane_zones", "orvane_records"}) {
    if (tables.count(table) == 0) {
      return fail(postgresDamagedError(
          session.location(),
          "its table " + std::string(table) +
              " is missing. Export what is still readable with \"orvane-library export\", "
              "then remove the schema \"" +
              session.role() + "\" and import the export"));
    }
  }
  session.markLibraryVerified();
  return LibraryPresence::complete;
}

// Whether the role has a library, of a format this program reads: true,
// false when it has none (the failed statement then aborted an open
// transaction), or the error.
CloudResult<bool> checkFormat(PostgresSession& session) {
  auto result = session.exec(kFormatVersion);
  if (!result.ok()) {
    if (meansNoLibrary(session.lastSqlState())) return false;
    return fail(std::move(result).error());
  }
  Rows rows(result->get());
  if (!rows.shaped({kInt4Oid})) return fail(unexpectedColumns(session));
  if (rows.count() != 1 || rows.isNull(0, 0)) return fail(missingVersion(session));
  if (rows.int4(0, 0) > PostgresRecordDatabase::kSchemaVersion) {
    return fail(postgresNewerFormatError(session.location(), rows.int4(0, 0),
                                         PostgresRecordDatabase::kSchemaVersion));
  }
  return true;
}

// Inside `transaction`, just begun for writing: makes sure the role has a
// library of a format this program reads, creating its tables when it has
// none. Two first writers take turns on an advisory lock, and the second
// finds the tables made.
CloudResult<Done> prepareLibrary(PostgresSession& session, Transaction& transaction) {
  auto presence = inspectLibrary(session);
  if (!presence.ok()) return fail(std::move(presence).error());
  if (*presence == LibraryPresence::complete) {
    auto format = checkFormat(session);
    if (!format.ok()) return fail(std::move(format).error());
    if (*format) return Done{};
    if (auto begun = transaction.restart(); !begun.ok()) return begun;
  }
  auto locked = session.exec(kCreationLock, Params(), 0);
  if (!locked.ok()) return fail(std::move(locked).error());
  auto exists = session.exec(kTableExists, Params().text(session.formatTableName()));
  if (!exists.ok()) return fail(std::move(exists).error());
  Rows rows(exists->get());
  if (!rows.shaped({kBoolOid}) || rows.count() != 1) return fail(unexpectedColumns(session));
  if (!rows.boolean(0, 0)) {
    if (auto created = session.script(session.schemaScript()); !created.ok()) return created;
  }
  // Made in this transaction, or by another first writer meanwhile: the
  // schema may still be someone else's, made between the check and now.
  presence = inspectLibrary(session);
  if (!presence.ok()) return fail(std::move(presence).error());
  if (*presence != LibraryPresence::complete) return fail(missingVersion(session));
  auto format = checkFormat(session);
  if (!format.ok()) return fail(std::move(format).error());
  if (!*format) return fail(missingVersion(session));
  return Done{};
}

// A zone whose row the write transaction holds: its id, and its last change
// sequence as found and as the transaction has taken them since.
struct LockedZone {
  RecordZoneID zone;
  std::int64_t id = 0;
  ChangeSequence found = 0;
  ChangeSequence last = 0;
};

// Locks the row of `zone` for the rest of the transaction, first creating
// the zone when `create`; nothing when it does not exist.
CloudResult<std::optional<LockedZone>> lockZone(PostgresSession& session, const RecordZoneID& zone,
                                                bool create) {
  for (int round = 0;; ++round) {
    auto result = session.exec(kLockZone, Params().text(zone.zoneName).text(zone.ownerName));
    if (!result.ok()) return fail(std::move(result).error());
    Rows rows(result->get());
    if (!rows.shaped({kInt8Oid, kInt8Oid})) return fail(unexpectedColumns(session));
    if (rows.count() == 1) {
      ChangeSequence last = rows.int8(0, 1);
      return std::optional<LockedZone>(LockedZone{zone, rows.int8(0, 0), last, last});
    }
    if (!create) return std::optional<LockedZone>();
    if (round > 0) {
      return fail(postgresDamagedError(session.location(), "a new zone could not be found"));
    }
    auto inserted = session.exec(kInsertZone, Params().text(zone.zoneName).text(zone.ownerName), 0);
    if (!inserted.ok()) return fail(std::move(inserted).error());
  }
}

// The zones one write transaction has locked, each locked at its first use.
class ZoneLocks {
 public:
  explicit ZoneLocks(PostgresSession& session) : session_(session) {}

  CloudResult<LockedZone*> zone(const RecordZoneID& zone) {
    for (auto& locked : zones_) {
      if (locked.zone == zone) return &locked;
    }
    auto locked = lockZone(session_, zone, /*create=*/true);
    if (!locked.ok()) return fail(std::move(locked).error());
    zones_.push_back(**locked);
    return &zones_.back();
  }

  // Locks the rows of `all` zones, in one order for every writer, so that two
  // writers of the same zones never wait for each other in a circle.
  CloudResult<Done> lockAll(std::vector<RecordZoneID> all) {
    auto key = [](const RecordZoneID& zone) { return std::tie(zone.zoneName, zone.ownerName); };
    std::sort(all.begin(), all.end(),
              [&](const auto& a, const auto& b) { return key(a) < key(b); });
    all.erase(std::unique(all.begin(), all.end()), all.end());
    for (const auto& each : all) {
      if (auto locked = zone(each); !locked.ok()) return fail(std::move(locked).error());
    }
    return Done{};
  }

  // Stores the sequences taken, before the commit.
  CloudResult<Done> store() {
    for (const auto& locked : zones_) {
      if (locked.last == locked.found) continue;
      auto set = session_.exec(kSetLastChange, Params().int8(locked.id).int8(locked.last), 0);
      if (!set.ok()) return fail(std::move(set).error());
    }
    return Done{};
  }

 private:
  PostgresSession& session_;
  std::deque<LockedZone> zones_;
};

CloudResult<std::optional<ChangeSequence>> storedSequence(PostgresSession& session,
                                                          std::int64_t zoneId,
                                                          const std::string& name) {
  auto result = session.exec(kStoredSequence, Params().int8(zoneId).text(name));
  if (!result.ok()) return fail(std::move(result).error());
  Rows rows(result->get());
  if (!rows.shaped({kInt8Oid})) return fail(unexpectedColumns(session));
  if (rows.count() == 0) return std::optional<ChangeSequence>();
  return std::optional<ChangeSequence>(rows.int8(0, 0));
}

// What fillPage() delivered: records, whether the result held more than the
// limit, and the sequence of the last record delivered.
struct PageFill {
  std::size_t records = 0;
  bool more = false;
  ChangeSequence last = 0;
};

// Puts the records of a page result into `page` from index `delivered` on,
// at most `limit` of them (nothing: all), reusing the records already there.
// `beforeCopy` learns what will be delivered before the records are copied,
// so that the next page can be asked for meanwhile.
CloudResult<PageFill> fillPage(const PostgresSession& session, const PGresult* result,
                               const PageRequest& request, std::optional<std::int64_t> limit,
                               ZoneChangesPage& page, std::size_t delivered,
                               const std::function<void(const PageFill&)>& beforeCopy = {}) {
  Rows rows(result);
  if (!rows.shaped({kInt4Oid, kInt8Oid, kInt8Oid, kTextOid, kTextOid, kByteaOid, kFloat8Oid})) {
    return fail(unexpectedColumns(session));
  }
  // The row that describes the library, and the records.
  int described = -1;
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(rows.count()));
  for (int row = 0; row < rows.count(); ++row) {
    if (!rows.isNull(row, kPageSequence)) {
      order.push_back(row);
    } else if (described < 0) {
      described = row;
    }
  }
  if (described < 0 || rows.isNull(described, kPageVersion)) {
    return fail(missingVersion(session));
  }
  if (rows.int4(described, kPageVersion) > PostgresRecordDatabase::kSchemaVersion) {
    return fail(postgresNewerFormatError(session.location(), rows.int4(described, kPageVersion),
                                         PostgresRecordDatabase::kSchemaVersion));
  }
  if (rows.isNull(described, kPageLastChange))
    return fail(zoneNotFoundError(request.zone.zoneName));
  if (request.after > rows.int8(described, kPageLastChange)) {
    return fail(foreignTokenError());
  }
  auto bySequence = [&](int a, int b) {
    return rows.int8(a, kPageSequence) < rows.int8(b, kPageSequence);
  };
  // The plan delivers the index order; should it ever not, sort.
  if (!std::is_sorted(order.begin(), order.end(), bySequence)) {
    std::sort(order.begin(), order.end(), bySequence);
  }

  PageFill fill;
  fill.last = request.after;
  fill.records = order.size();
  if (limit && order.size() > static_cast<std::size_t>(*limit)) {
    fill.more = true;
    fill.records = static_cast<std::size_t>(*limit);
  }
  if (fill.records > 0) fill.last = rows.int8(order[fill.records - 1], kPageSequence);
  if (beforeCopy) beforeCopy(fill);

  std::vector<RecordResult>& results = page.modificationResults;
  for (std::size_t i = 0; i < fill.records; ++i) {
    const int row = order[i];
    const std::size_t at = delivered + i;
    if (at == results.size()) results.emplace_back();
    RecordResult& entry = results[at];
    rows.assignText(row, kPageName, entry.recordID.recordName);
    entry.recordID.zoneID = request.zone;
    auto* record = std::get_if<Record>(&entry.outcome);
    if (record == nullptr) record = &entry.outcome.emplace<Record>();
    record->recordID = entry.recordID;
    rows.assignText(row, kPageType, record->recordType);
    if (request.payload) {
      rows.assignPayload(row, kPagePayloadColumn, record->payload);
    } else {
      record->payload.reset();
    }
    record->updatedAt = request.updatedAt ? rows.float8(row, kPageUpdatedAtColumn) : std::nullopt;
    record->changeTag = changeTagFor(rows.int8(row, kPageSequence));
  }
  return fill;
}

// The binary COPY rows of `records[indices[i]]` with `sequences[i]`, fed to
// copyIn() a chunk at a time.
class CopyRows {
 public:
  CopyRows(const std::vector<Record>& records, const std::vector<std::size_t>& indices,
           const std::vector<std::int64_t>& zoneIds, const std::vector<ChangeSequence>& sequences)
      : records_(records), indices_(indices), zoneIds_(zoneIds), sequences_(sequences) {}

  // Appends the next chunk to `out`; false after the last one.
  bool next(std::string& out) {
    if (next_ == 0 && !headerSent_) {
      out.append("PGCOPY\n\xff\r\n\0", 11);
      appendUint(out, 0, 4);  // flags
      appendUint(out, 0, 4);  // header extension
      headerSent_ = true;
    }
    while (next_ < indices_.size() && out.size() < kCopyChunk) {
      const Record& record = records_[indices_[next_]];
      appendUint(out, 6, 2);
      appendInt8(out, zoneIds_[next_]);
      appendBytes(out, record.recordID.recordName);
      appendInt8(out, sequences_[next_]);
      appendBytes(out, record.recordType);
      if (record.payload) {
        appendBytes(out, *record.payload);
      } else {
        appendUint(out, 0xffffffffu, 4);  // null
      }
      if (record.updatedAt) {
        appendUint(out, 8, 4);
        appendUint(out, doubleBits(*record.updatedAt), 8);
      } else {
        appendUint(out, 0xffffffffu, 4);
      }
      ++next_;
    }
    if (next_ < indices_.size()) return true;
    appendUint(out, 0xffff, 2);  // trailer
    return false;
  }

 private:
  static void appendInt8(std::string& out, std::int64_t value) {
    appendUint(out, 8, 4);
    appendUint(out, static_cast<std::uint64_t>(value), 8);
  }
  static void appendBytes(std::string& out, std::string_view bytes) {
    appendUint(out, bytes.size(), 4);
    out.append(bytes);
  }

  const std::vector<Record>& records_;
  const std::vector<std::size_t>& indices_;
  const std::vector<std::int64_t>& zoneIds_;
  const std::vector<ChangeSequence>& sequences_;
  std::size_t next_ = 0;
  bool headerSent_ = false;
};

// Writes `records` under `policy` in one transaction; `results` holds an
// entry for each record already, the refusal of those not `savable`.
CloudResult<std::vector<RecordResult>> writeRecords(PostgresSession& session,
                                                    const std::vector<Record>& records,
                                                    const std::vector<bool>& savable,
                                                    std::vector<RecordResult> results,
                                                    SavePolicy policy) {
  Transaction transaction(session, kBeginWrite, /*writes=*/true);
  if (auto begun = transaction.begin(); !begun.ok()) return fail(std::move(begun).error());
  if (auto ready = prepareLibrary(session, transaction); !ready.ok()) {
    return fail(std::move(ready).error());
  }
  ZoneLocks zones(session);
  std::vector<RecordZoneID> touched;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (savable[i]) touched.push_back(records[i].recordID.zoneID);
  }
  if (auto locked = zones.lockAll(std::move(touched)); !locked.ok()) {
    return fail(std::move(locked).error());
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!savable[i]) continue;
    const Record& record = records[i];
    auto zone = zones.zone(record.recordID.zoneID);
    if (!zone.ok()) return fail(std::move(zone).error());
    auto stored = storedSequence(session, (*zone)->id, record.recordID.recordName);
    if (!stored.ok()) return fail(std::move(stored).error());
    if (auto refused = checkSave(record, *stored, policy)) {
      results[i] = RecordResult{record.recordID, std::move(*refused)};
      continue;
    }
    const ChangeSequence sequence = ++(*zone)->last;
    auto written = session.exec(kUpsertRecord,
                                Params()
                                    .int8((*zone)->id)
                                    .text(record.recordID.recordName)
                                    .int8(sequence)
                                    .text(record.recordType)
                                    .bytes(record.payload)
                                    .float8(record.updatedAt),
                                0);
    if (!written.ok()) return fail(std::move(written).error());
    Record saved = record;
    saved.changeTag = changeTagFor(sequence);
    results[i] = RecordResult{record.recordID, std::move(saved)};
  }
  if (auto stored = zones.store(); !stored.ok()) return fail(std::move(stored).error());
  if (auto committed = transaction.end(); !committed.ok()) {
    return fail(std::move(committed).error());
  }
  return results;
}

bool wantsKey(const std::optional<std::vector<std::string>>& desiredKeys, std::string_view key) {
  if (!desiredKeys) return true;
  return std::find(desiredKeys->begin(), desiredKeys->end(), key) != desiredKeys->end();
}

}  // namespace

// --- The database.

PostgresRecordDatabase::PostgresRecordDatabase(std::string uri, PostgresTimeouts timeouts,
                                               std::string role)
    : uri_(std::move(uri)), timeouts_(timeouts), role_(std::move(role)) {}

PostgresRecordDatabase::~PostgresRecordDatabase() = default;

std::string PostgresRecordDatabase::location() const {
  if (session_) return session_->location();
  if (!libPq().ok()) return "the PostgreSQL server that the library setting names";
  ConnectionSetting setting = readConnectionSetting(uri_);
  if (setting.refusal) return "the PostgreSQL server that the library setting names";
  std::string host = std::move(setting.host), port = std::move(setting.port),
              database = std::move(setting.database), user = std::move(setting.user);
  auto fromEnvironment = [](std::string& value, const char* name, const char* fallback) {
    if (!value.empty()) return;
    const char* set = std::getenv(name);
    value = set != nullptr && *set != '\0' ? set : fallback;
  };
  fromEnvironment(host, "PGHOST", "/var/run/postgresql");
  fromEnvironment(port, "PGPORT", "5432");
  fromEnvironment(user, "PGUSER", "");
  fromEnvironment(database, "PGDATABASE", user.c_str());
  return postgresLocation(host, port, database);
}

CloudResult<PostgresSession*> PostgresRecordDatabase::session() {
  if (session_ && !session_->broken()) return session_.get();
  session_.reset();
  auto opened = PostgresSession::open(uri_, timeouts_, role_);
  if (!opened.ok()) return fail(std::move(opened).error());
  session_ = std::move(*opened);
  return session_.get();
}

template <class T, class Attempt>
CloudResult<T> PostgresRecordDatabase::withSession(Attempt attempt, bool continuesRead) {
  for (int round = 0;; ++round) {
    auto opened = session();
    if (!opened.ok()) return fail(std::move(opened).error());
    PostgresSession& session = **opened;
    session.startCall(continuesRead);
    CloudResult<T> result = attempt(session);
    if (!session.broken()) return result;
    const bool repeat = round == 0 && !result.ok() && !session.commitSent();
    session_.reset();
    if (!repeat) return result;
  }
}

CloudResult<AccountStatus> PostgresRecordDatabase::accountStatus() {
  return withSession<AccountStatus>([](PostgresSession& session) -> CloudResult<AccountStatus> {
    auto presence = inspectLibrary(session);
    if (!presence.ok()) return fail(std::move(presence).error());
    if (*presence == LibraryPresence::none) return AccountStatus::available;
    auto format = checkFormat(session);
    if (!format.ok()) return fail(std::move(format).error());
    return AccountStatus::available;
  });
}

CloudResult<bool> PostgresRecordDatabase::hasLibrary() {
  return withSession<bool>([](PostgresSession& session) -> CloudResult<bool> {
    auto presence = inspectLibrary(session);
    if (!presence.ok()) return fail(std::move(presence).error());
    if (*presence == LibraryPresence::none) return false;
    auto format = checkFormat(session);
    if (!format.ok()) return fail(std::move(format).error());
    return *format;
  });
}

CloudResult<Done> PostgresRecordDatabase::recordZoneChangesInto(
    const RecordZoneID& zone, const std::optional<std::string>& since,
    const std::optional<std::vector<std::string>>& desiredKeys, int resultsLimit,
    ZoneChangesPage& page) {
  auto start = pageStart(since, resultsLimit);
  if (!start.ok()) return fail(start.error());
  const ChangeSequence after = *start;
  PageRequest request{zone, after, wantsKey(desiredKeys, kPayloadKey),
                      wantsKey(desiredKeys, kUpdatedAtKey), std::nullopt};

  if (resultsLimit == kNoResultsLimit) {
    // Everything in one page, read in chunks within one snapshot, so that
    // no statement runs long however large the library.
    return withSession<Done>([&](PostgresSession& session) -> CloudResult<Done> {
      Transaction snapshot(session, kBeginSnapshot, /*writes=*/false);
      if (auto begun = snapshot.begin(); !begun.ok()) return begun;
      auto presence = inspectLibrary(session);
      if (!presence.ok()) return fail(std::move(presence).error());
      if (*presence == LibraryPresence::none) return fail(zoneNotFoundError(zone.zoneName));
      PageRequest chunk = request;
      chunk.rows = kChunkRows + 1;
      std::size_t delivered = 0;
      for (;;) {
        auto result = session.page(chunk);
        if (!result.ok()) {
          if (meansNoLibrary(session.lastSqlState())) return fail(zoneNotFoundError(zone.zoneName));
          return fail(std::move(result).error());
        }
        auto fill = fillPage(session, result->get(), chunk, kChunkRows, page, delivered,
                             [&](const PageFill& coming) {
                               if (!coming.more) return;
                               PageRequest next = chunk;
                               next.after = coming.last;
                               session.readAhead(next);
                             });
        if (!fill.ok()) return fail(std::move(fill).error());
        delivered += fill->records;
        chunk.after = fill->last;
        if (!fill->more) break;
      }
      page.modificationResults.resize(delivered);
      page.moreComing = false;
      page.changeToken = encodeChangeToken(chunk.after);
      return snapshot.end();
    });
  }

  request.rows = std::int64_t{resultsLimit} + 1;
  const bool continues = session_ && session_->continuesRead(request);
  return withSession<Done>(
      [&](PostgresSession& session) -> CloudResult<Done> {
        auto read = [&]() -> CloudResult<PageFill> {
          if (!session.continuesRead(request)) {
            if (auto begun = session.beginRead(); !begun.ok())
              return fail(std::move(begun).error());
          }
          auto presence = inspectLibrary(session);
          if (!presence.ok()) return fail(std::move(presence).error());
          if (*presence == LibraryPresence::none) return fail(zoneNotFoundError(zone.zoneName));
          auto result = session.page(request);
          if (!result.ok()) {
            if (meansNoLibrary(session.lastSqlState())) {
              return fail(zoneNotFoundError(zone.zoneName));
            }
            return fail(std::move(result).error());
          }
          // The next page is asked for before this one is copied, so the
          // server works on it meanwhile, in the same snapshot.
          return fillPage(session, result->get(), request, resultsLimit, page, 0,
                          [&](const PageFill& coming) {
                            if (!coming.more) return;
                            PageRequest next = request;
                            next.after = coming.last;
                            session.readAhead(next);
                            session.keepRead(next);
                          });
        };
        auto fill = read();
        if (!fill.ok() || !fill->more) session.endRead();
        if (!fill.ok()) return fail(std::move(fill).error());
        page.modificationResults.resize(fill->records);
        page.moreComing = fill->more;
        page.changeToken = encodeChangeToken(fill->last);
        return Done{};
      },
      continues);
}

void PostgresRecordDatabase::releaseSnapshot() {
  if (session_ && !session_->broken()) session_->endRead();
}

CloudResult<Record> PostgresRecordDatabase::fetchRecord(const RecordID& id) {
  return withSession<Record>([&](PostgresSession& session) -> CloudResult<Record> {
    auto presence = inspectLibrary(session);
    if (!presence.ok()) return fail(std::move(presence).error());
    if (*presence == LibraryPresence::none) return fail(zoneNotFoundError(id.zoneID.zoneName));
    auto result = session.exec(
        kFetchRecord,
        Params().text(id.zoneID.zoneName).text(id.zoneID.ownerName).text(id.recordName));
    if (!result.ok()) {
      if (meansNoLibrary(session.lastSqlState()))
        return fail(zoneNotFoundError(id.zoneID.zoneName));
      return fail(std::move(result).error());
    }
    Rows rows(result->get());
    if (!rows.shaped({kInt4Oid, kInt8Oid, kInt8Oid, kTextOid, kByteaOid, kFloat8Oid})) {
      return fail(unexpectedColumns(session));
    }
    if (rows.count() != 1 || rows.isNull(0, kFetchVersion)) return fail(missingVersion(session));
    if (rows.int4(0, kFetchVersion) > kSchemaVersion) {
      return fail(postgresNewerFormatError(session.location(), rows.int4(0, kFetchVersion),
                                           kSchemaVersion));
    }
    if (rows.isNull(0, kFetchZone)) return fail(zoneNotFoundError(id.zoneID.zoneName));
    if (rows.isNull(0, kFetchSequence)) return fail(recordNotFoundError(id.recordName));
    Record record;
    record.recordID = id;
    record.changeTag = changeTagFor(rows.int8(0, kFetchSequence));
    rows.assignText(0, kFetchType, record.recordType);
    if (!rows.isNull(0, kFetchPayload)) record.payload = std::string(rows.bytes(0, kFetchPayload));
    record.updatedAt = rows.float8(0, kFetchUpdatedAt);
    return record;
  });
}

CloudResult<Record> PostgresRecordDatabase::saveRecord(const Record& record) {
  auto modified = modifyRecords({record}, SavePolicy::ifServerRecordUnchanged);
  if (!modified.ok()) return fail(std::move(modified).error());
  RecordResult& result = modified->saveResults.front();
  if (!result.ok()) return fail(std::get<CloudError>(std::move(result.outcome)));
  return std::get<Record>(std::move(result.outcome));
}

CloudResult<ModifyResult> PostgresRecordDatabase::modifyRecords(const std::vector<Record>& saving,
                                                                SavePolicy policy) {
  // Records that cannot be stored at all are refused before the database is
  // touched, so that a refused write never creates a library.
  std::vector<RecordResult> results;
  std::vector<bool> savable;
  bool anySavable = false;
  for (const Record& record : saving) {
    auto unusable = checkSavable(record);
    savable.push_back(!unusable);
    anySavable = anySavable || !unusable;
    results.push_back(
        RecordResult{record.recordID, unusable ? std::move(*unusable) : CloudError{}});
  }
  if (!anySavable) return ModifyResult{std::move(results)};
  auto written = withSession<std::vector<RecordResult>>([&](PostgresSession& session) {
    return writeRecords(session, saving, savable, results, policy);
  });
  if (!written.ok()) return fail(std::move(written).error());
  return ModifyResult{std::move(*written)};
}

CloudResult<Done> PostgresRecordDatabase::importRecords(const std::vector<Record>& records) {
  for (const Record& record : records) {
    if (auto unusable = checkSavable(record)) return fail(std::move(*unusable));
    for (std::string_view text :
         {std::string_view(record.recordID.recordName), std::string_view(record.recordType)}) {
      if (text.find('\0') != std::string_view::npos) {
        return fail(invalidArgumentsError("a record name or type cannot hold a NUL character"));
      }
    }
  }
  if (records.empty()) return Done{};
  // Only the last record of each name is written: the earlier ones would be
  // replaced within the same transaction.
  std::map<std::pair<std::pair<std::string, std::string>, std::string>, std::size_t> lastOfName;
  auto nameOf = [&](const Record& record) {
    return std::make_pair(
        std::make_pair(record.recordID.zoneID.zoneName, record.recordID.zoneID.ownerName),
        record.recordID.recordName);
  };
  for (std::size_t i = 0; i < records.size(); ++i) lastOfName[nameOf(records[i])] = i;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (lastOfName[nameOf(records[i])] == i) kept.push_back(i);
  }

  return withSession<Done>([&](PostgresSession& session) -> CloudResult<Done> {
    Transaction transaction(session, kBeginWrite, /*writes=*/true);
    if (auto begun = transaction.begin(); !begun.ok()) return begun;
    if (auto ready = prepareLibrary(session, transaction); !ready.ok()) return ready;
    ZoneLocks zones(session);
    std::vector<RecordZoneID> touched;
    for (std::size_t i : kept) touched.push_back(records[i].recordID.zoneID);
    if (auto locked = zones.lockAll(std::move(touched)); !locked.ok()) return locked;
    std::vector<LockedZone*> zoneOf;
    std::map<LockedZone*, std::vector<std::string>> namesOf;
    for (std::size_t i : kept) {
      auto zone = zones.zone(records[i].recordID.zoneID);
      if (!zone.ok()) return fail(std::move(zone).error());
      zoneOf.push_back(*zone);
      namesOf[*zone].push_back(records[i].recordID.recordName);
    }
    for (const auto& [zone, names] : namesOf) {
      auto removed = session.exec(kDeleteNamed, Params().int8(zone->id).textArray(names), 0);
      if (!removed.ok()) return fail(std::move(removed).error());
    }
    std::vector<std::int64_t> zoneIds;
    std::vector<ChangeSequence> sequences;
    for (LockedZone* zone : zoneOf) {
      zoneIds.push_back(zone->id);
      sequences.push_back(++zone->last);
    }
    // One COPY carries the whole library, which may take longer than any
    // statement should, yet not without end; the client still gives up on
    // a server that stops taking data.
    if (auto bounded =
            session.execText("SELECT set_config('statement_timeout', $1, true)",
                             Params().text(std::to_string(session.importTimeout().count())), 0);
        !bounded.ok()) {
      return fail(std::move(bounded).error());
    }
    CopyRows rows(records, kept, zoneIds, sequences);
    auto copied =
        session.copyIn(session.sql(kCopyRecords), [&](std::string& out) { return rows.next(out); });
    if (!copied.ok()) return copied;
    if (auto stored = zones.store(); !stored.ok()) return stored;
    if (auto committed = transaction.end(); !committed.ok()) return committed;
    // Statistics for the planner after many rows at once; best effort.
    (void)session.exec(kAnalyzeRecords, Params(), 0);
    return Done{};
  });
}

CloudResult<Done> PostgresRecordDatabase::deleteRecords(
    const RecordZoneID& zone, const std::vector<std::string>& recordNames) {
  if (zone.zoneName.empty()) return fail(invalidArgumentsError("a record zone needs a name"));
  if (zone.ownerName.empty())
    return fail(invalidArgumentsError("a record zone needs an owner name"));
  if (recordNames.empty()) return Done{};
  for (const auto& name : recordNames) {
    // No record can carry such a name.
    if (name.find('\0') != std::string::npos) return fail(recordNotFoundError(name));
  }
  return withSession<Done>([&](PostgresSession& session) -> CloudResult<Done> {
    Transaction transaction(session, kBeginWrite, /*writes=*/true);
    if (auto begun = transaction.begin(); !begun.ok()) return begun;
    auto presence = inspectLibrary(session);
    if (!presence.ok()) return fail(std::move(presence).error());
    // No library, or no such zone: no record of the zone carries the names.
    if (*presence == LibraryPresence::none) return fail(recordNotFoundError(recordNames.front()));
    auto format = checkFormat(session);
    if (!format.ok()) return fail(std::move(format).error());
    if (!*format) return fail(recordNotFoundError(recordNames.front()));
    auto locked = lockZone(session, zone, /*create=*/false);
    if (!locked.ok()) return fail(std::move(locked).error());
    if (!*locked) return fail(recordNotFoundError(recordNames.front()));
    auto deleted =
        session.exec(kDeleteReturning, Params().int8((*locked)->id).textArray(recordNames), 0);
    if (!deleted.ok()) return fail(std::move(deleted).error());
    std::set<std::string> gone;
    for (int row = 0; row < pq().PQntuples(deleted->get()); ++row) {
      gone.insert(std::string(pq().PQgetvalue(deleted->get(), row, 0),
                              static_cast<std::size_t>(pq().PQgetlength(deleted->get(), row, 0))));
    }
    for (const auto& name : recordNames) {
      // The transaction rolls back: nothing is removed.
      if (gone.count(name) == 0) return fail(recordNotFoundError(name));
    }
    return transaction.end();
  });
}

}  // namespace orvane::cloud
