// The statements of the PostgreSQL library and the script that creates its
// tables, with the role's schema put in.
//
// Every statement is sent unnamed, with its parameters: nothing of it stays
// on the connection, which a transaction pooler may hand to another client.
#ifndef ORVANE_CLOUD_POSTGRES_STATEMENTS_H_
#define ORVANE_CLOUD_POSTGRES_STATEMENTS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::cloud::postgres {

// Every statement the database runs.
enum class Sql {
  setup,
  effectiveStatementTimeout,
  inspect,
  formatVersion,
  tableExists,
  creationLock,
  zoneState,
  fetchRecord,
  lockZone,
  insertZone,
  storedSequence,
  upsertRecord,
  setLastChange,
  deleteNamed,
  deleteReturning,
  copyRecords,
  analyzeRecords,
  commit,
};

inline constexpr std::size_t kSqlCount = static_cast<std::size_t>(Sql::commit) + 1;

// The columns of Sql::zoneState.
struct ZoneStateColumn {
  static constexpr int version = 0;
  static constexpr int zone = 1;
  static constexpr int lastChange = 2;
};

// The fields of a row of Statements::zoneCopy(), in order.
struct StreamField {
  static constexpr int sequence = 0;
  static constexpr int name = 1;
  static constexpr int type = 2;
  static constexpr int payload = 3;
  static constexpr int updatedAt = 4;
  static constexpr int count = 5;
};

// The columns of Sql::fetchRecord.
struct FetchColumn {
  static constexpr int version = 0;
  static constexpr int zone = 1;
  static constexpr int sequence = 2;
  static constexpr int type = 3;
  static constexpr int payload = 4;
  static constexpr int updatedAt = 5;
};

// `text` with each "{s}" replaced by `schema`.
std::string replaceSchema(std::string_view text, std::string_view schema);

// The statements and the schema script for the role whose quoted schema
// name is `schema`. Sql::setup and Sql::effectiveStatementTimeout name no
// schema: they serve before it is known (an empty `schema`).
class Statements {
 public:
  explicit Statements(std::string_view schema = {});

  const std::string& operator[](Sql statement) const {
    return text_[static_cast<std::size_t>(statement)];
  }
  // Creates the role's schema, when there is none, and the tables of the
  // current format, when they are not there; touches nothing else.
  const std::string& schemaScript() const { return schemaScript_; }

  // The binary COPY of the records of the zone numbered `zone` changed
  // after `after`, at most `rows` of them, in change order (the order of
  // the (zone, change sequence) index, which the plan follows without
  // sorting): the fields of StreamField, an unwanted payload or time as
  // NULL, which the server then never reads. COPY takes no parameters; the
  // numbers are written in.
  std::string zoneCopy(std::int64_t zone, std::int64_t after, std::int64_t rows, bool payload,
                       bool updatedAt) const;

 private:
  std::array<std::string, kSqlCount> text_;
  std::string schemaScript_;
  std::string recordsTable_;
};

}  // namespace orvane::cloud::postgres

#endif  // ORVANE_CLOUD_POSTGRES_STATEMENTS_H_
