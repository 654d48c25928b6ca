/*
 * Sorts a library setting into one of three database objects. Trouble with the setting is not
 * returned as an error but wrapped in an object that reports it, so callers have a single path to
 * handle.
 */
#include "cloud/library_database.h"

#include "cloud/library_location.h"
#include "cloud/postgres_record_database.h"
#include "cloud/sqlite_record_database.h"
#include "cloud/unreachable_record_database.h"

namespace orvane::cloud {

std::unique_ptr<RecordDatabase> openLibraryDatabase(const std::string& location,
                                                    const std::string& role) {
  auto setting = readLibrarySetting(location, kLibraryEnvironmentVariable, RelativePaths::refuse);
  if (!setting.ok()) return std::make_unique<UnreachableRecordDatabase>(setting.error());
  if (setting->kind == LibraryKind::file) {
    if (!role.empty()) {
      return std::make_unique<UnreachableRecordDatabase>(
          CloudError{ErrorCode::badContainer,
                     "A library file serves one person; it has no role \"" + role + "\"."});
    }
    return std::make_unique<SqliteRecordDatabase>(setting->value);
  }
  // URIs and key=value strings both end here, with the setting's text passed on as it was written.
  return std::make_unique<PostgresRecordDatabase>(setting->value, PostgresTimeouts(), role);
}

}  // namespace orvane::cloud
