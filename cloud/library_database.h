// The record database behind a library address: the PostgreSQL library for
// a postgresql:// or postgres:// URI, the library file for anything else.
#ifndef ORVANE_CLOUD_LIBRARY_DATABASE_H_
#define ORVANE_CLOUD_LIBRARY_DATABASE_H_

#include <memory>
#include <string>

#include "cloud/record_database.h"

namespace orvane::cloud {

// The database for `location` (see libraryPath()). Touches nothing: the
// first call of the database connects to the server or opens the file.
std::unique_ptr<RecordDatabase> openLibraryDatabase(const std::string& location);

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_LIBRARY_DATABASE_H_
