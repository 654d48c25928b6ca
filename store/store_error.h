// The errors of the memory store.
#ifndef ORVANE_STORE_STORE_ERROR_H_
#define ORVANE_STORE_STORE_ERROR_H_

#include <string>
#include <utility>
#include <variant>

#include "cloud/cloud_error.h"
#include "common/result.h"

namespace orvane::store {

// The store's own error: a case and the fixed English message the tool
// caller sees (for invalidInput, the message it was given).
class StoreError {
 public:
  enum class Kind { invalidInput, iCloudUnavailable, notFound, invalidRecord, conflict };

  static StoreError invalidInput(std::string message) {
    return StoreError(Kind::invalidInput, std::move(message));
  }
  static StoreError iCloudUnavailable() {
    return StoreError(Kind::iCloudUnavailable,
                      "iCloud is unavailable. Sign in to the same Apple Account used by Orvane "
                      "and enable Orvane iCloud sync.");
  }
  static StoreError notFound() {
    return StoreError(Kind::notFound,
                      "That unlocked memory was not found in the synced Orvane library.");
  }
  static StoreError invalidRecord() {
    return StoreError(Kind::invalidRecord,
                      "CloudKit returned a memory record the connector could not read.");
  }
  static StoreError conflict() {
    return StoreError(Kind::conflict,
                      "This memory changed at the same time. Read it again and retry the "
                      "requested edit.");
  }

  Kind kind() const { return kind_; }
  // The user-facing description, exactly as shown.
  const std::string& message() const { return message_; }

  friend bool operator==(const StoreError&, const StoreError&) = default;

 private:
  StoreError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

// The JSON writer could not write a value (a number that is not finite).
struct JsonWriterError {
  std::string message;
};

// Every failure a store operation reports: its own error, or an error of the
// record database or of the JSON writer, passed on unchanged.
using OperationError = std::variant<StoreError, cloud::CloudError, JsonWriterError>;

// The text a tool shows for `error`: each error's own description.
std::string errorText(const OperationError& error);

template <class T>
using StoreResult = Result<T, OperationError>;

}  // namespace orvane::store

#endif  // ORVANE_STORE_STORE_ERROR_H_
