#include "cloud/cloud_error.h"

#include <string>

namespace orvane::cloud {

CloudError recordNotFoundError(std::string_view recordName) {
  return {ErrorCode::unknownItem, "Record not found: " + std::string(recordName) + "."};
}

CloudError zoneNotFoundError(std::string_view zoneName) {
  return {ErrorCode::zoneNotFound, "Zone not found: " + std::string(zoneName) + "."};
}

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

}  // namespace orvane::cloud
