// Errors of the record database, shaped like the cloud service's own: a
// numeric code from a fixed table and the description that users see.
#ifndef ORVANE_CLOUD_CLOUD_ERROR_H_
#define ORVANE_CLOUD_CLOUD_ERROR_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace orvane::cloud {

// The codes a record database may report. The numbers are the cloud
// service's, so that a description or a test that names a code means the same
// thing for every implementation.
enum class ErrorCode : int {
  internalError = 1,         // storage I/O failure or an unexpected engine error
  networkUnavailable = 3,    // the library's server cannot be reached at all
  networkFailure = 4,        // the connection to the server failed or was lost
  badContainer = 5,          // the library (file or database) cannot be opened as a library
  serviceUnavailable = 6,    // the server is shutting down, starting or too slow to answer
  requestRateLimited = 7,    // the server takes no more connections for now
  notAuthenticated = 9,      // the server refused the login (user, password, TLS policy)
  permissionFailure = 10,    // the library (or its folder) may not be written
  unknownItem = 11,          // the record does not exist
  invalidArguments = 12,     // a malformed change token or request
  serverRecordChanged = 14,  // the server's copy is not the one the write was based on
  zoneBusy = 23,             // another process held the library for too long
  badDatabase = 24,          // the library file is corrupt or not a library at all
  quotaExceeded = 25,        // no space left to write the library
  zoneNotFound = 26,         // the zone (or the whole library) does not exist yet
  limitExceeded = 27,        // a record too large for the database to store
};

struct CloudError {
  ErrorCode code;
  // Complete sentence(s) for the user: what failed and where. Shown unchanged
  // by the tools when the store passes the error on.
  std::string description;

  int numericCode() const { return static_cast<int>(code); }
};

template <class T>
using CloudResult = Result<T, CloudError>;

// The errors whose wording does not depend on where the records are kept, so
// that every implementation describes them alike.

// unknownItem: "Record not found: NAME."
CloudError recordNotFoundError(std::string_view recordName);
// zoneNotFound: "Zone not found: NAME."
CloudError zoneNotFoundError(std::string_view zoneName);
// serverRecordChanged, for a save based on a copy the server no longer has.
CloudError recordChangedError(std::string_view recordName);
// serverRecordChanged, for a new record whose name is taken.
CloudError recordExistsError(std::string_view recordName);
// invalidArguments, with `what` saying what was wrong.
CloudError invalidArgumentsError(std::string_view what);
// invalidArguments, for a change token that the database did not issue.
CloudError foreignTokenError();
// invalidArguments, for a negative results limit.
CloudError negativeLimitError();
// badDatabase, for a library written by a newer version of this program in
// format `version`, where this program reads `readableVersion`. `library`
// names the library as the subject of the sentence ("The Orvane library at
// /home/a/library.sqlite3").
CloudError newerFormatError(std::string_view library, std::int64_t version, int readableVersion);

}  // namespace orvane::cloud

#endif  // ORVANE_CLOUD_CLOUD_ERROR_H_
