#include "cloud/library_database.h"

#include "cloud/postgres_record_database.h"
#include "cloud/sqlite_record_database.h"

namespace orvane::cloud {

std::unique_ptr<RecordDatabase> openLibraryDatabase(const std::string& location) {
  if (isPostgresUri(location)) return std::make_unique<PostgresRecordDatabase>(location);
  return std::make_unique<SqliteRecordDatabase>(location);
}

}  // namespace orvane::cloud
