/*
 * Builds the errors that record databases share, pairing each code with a finished sentence for
 * the user. The argument errors all pass through one function, which adds the opening words and
 * the full stop, so its callers supply a bare clause.
 */
#include "cloud/cloud_error.h"

#include <string>

namespace orvane::cloud {

CloudError recordNotFoundError(std::string_view recordName) {
  return {ErrorCode::unknownItem, "Record not found: " + std::string(recordName) + "."};
}

CloudError zoneNotFoundError(std::string_view zoneName) {
  return {ErrorCode::zoneNotFound, "Zone not found: " + std::string(zoneName) + "."};
}

// Carries the same code as recordExistsError(), so only the description tells a stale save from a
// taken name.
CloudError recordChangedError(std::string_view recordName) {
  return {ErrorCode::serverRecordChanged,
          "The record " + std::string(recordName) +
              " was changed by another writer after it was read; it was not saved."};
}

CloudError recordExistsError(std::string_view recordName) {
  return {ErrorCode::serverRecordChanged, "A record named " + std::string(recordName) +
                                              " already exists; the new record was not saved."};
}

CloudError invalidArgumentsError(std::string_view what) {
  return {ErrorCode::invalidArguments, "Invalid request: " + std::string(what) + "."};
}

CloudError foreignTokenError() {
  return invalidArgumentsError("the change token was not issued by this library");
}

CloudError negativeLimitError() { return invalidArgumentsError("the results limit is negative"); }

// The library text opens the sentence, so it needs a capital letter and no full stop. The version
// is 64 bits wide, so a stored number beyond int is still reported exactly.
CloudError newerFormatError(std::string_view library, std::int64_t version, int readableVersion) {
  return {ErrorCode::badDatabase,
          std::string(library) + " was written by a newer version of Orvane (library format " +
              std::to_string(version) + "; this program reads format " +
              std::to_string(readableVersion) + "). Update this program to use it."};
}

}  // namespace orvane::cloud
