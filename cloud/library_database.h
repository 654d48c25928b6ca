// The record database behind a library setting: the PostgreSQL library for a
// postgresql:// URI or a key=value connection string, the library file for
// an absolute path.
#ifndef ORVANE_CLOUD_LIBRARY_DATABASE_H_
#define ORVANE_CLOUD_LIBRARY_DATABASE_H_

#include <memory>
#include <string>

#include "cloud/record_database.h"

namespace orvane::cloud {

// The database for `location` (see libraryPath()), the value of
// ORVANE_LIBRARY. Touches nothing: the first call of the database connects
// to the server or opens the file. A setting that readLibrarySetting()
// refuses (a relative path among them) gives a database whose every call
// fails with that refusal, so that each tool answer says what to set.
//
// `role`, when not empty, is the PostgreSQL role whose library the database
// reads and writes: the connecting role, a member of it, runs each
// transaction as that role (SET LOCAL ROLE). A library file has no roles:
// with one, every call fails.
std::unique_ptr<RecordDatabase> openLibraryDatabase(const std::string& location,
                                                    const std::string& role = {});

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_LIBRARY_DATABASE_H_
