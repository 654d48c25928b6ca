/*
 * Turns an OperationError into text by visiting the variant, so an alternative added there needs
 * an overload here before this compiles.
 */
#include "store/store_error.h"

namespace orvane::store {

std::string errorText(const OperationError& error) {
  struct Describe {
    std::string operator()(const StoreError& e) const { return e.message(); }
    std::string operator()(const cloud::CloudError& e) const { return e.description; }
    std::string operator()(const JsonWriterError& e) const { return e.message; }
  };
  return std::visit(Describe{}, error);
}

}  // namespace orvane::store
