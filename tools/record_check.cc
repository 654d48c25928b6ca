/*
 * Sorts a record by its name first, as categories, list or otherwise memory, then lets the store's
 * reader for that kind decide whether it is usable. A reader that accepts it sets the kind;
 * otherwise the kind stays invisible and the failure is turned into a reason. The two helpers hold
 * the wording, and memory payload faults reuse the payload texts so that the kinds read alike.
 */
#include "tools/record_check.h"

#include <boost/json/object.hpp>
#include <variant>

#include "common/uuid.h"
#include "store/categories_and_lists.h"
#include "store/memory_record.h"

namespace orvane::tools {
namespace {

std::string payloadReason(store::PayloadFault fault) {
  switch (fault) {
    case store::PayloadFault::missing:
      return "it has no payload";
    case store::PayloadFault::notJson:
      return "its payload is not valid JSON";
    case store::PayloadFault::notAnObject:
      return "its payload is not a JSON object";
  }
  return {};
}

std::string memoryReason(store::MemoryRecordFault fault, std::string_view name) {
  using Fault = store::MemoryRecordFault;
  switch (fault) {
    case Fault::nameNotUuid: {
      std::string reason =
          "its \"recordName\" is not a memory's UUID, \"categories\" or a name that starts with "
          "\"list-\"";
      // Folds only ASCII letters, whatever the locale, to spot a name that misses a reserved one
      // by case alone: "Categories" becomes "categories" and gets the hint.
      std::string lower(name);
      for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      if (lower == store::kCategoriesRecordName || lower.starts_with(store::kListRecordPrefix)) {
        reason += " (letter case counts)";
      }
      return reason;
    }
    case Fault::payloadMissing:
      return payloadReason(store::PayloadFault::missing);
    case Fault::payloadNotJson:
      return payloadReason(store::PayloadFault::notJson);
    case Fault::payloadNotAnObject:
      return payloadReason(store::PayloadFault::notAnObject);
    case Fault::idMissing:
      return "its payload has no \"id\" string (a memory's \"id\" is its \"recordName\")";
    case Fault::idNotItsName:
      return "its payload's \"id\" is not its \"recordName\" (both must be the same UUID)";
  }
  return {};
}

}  // namespace

RecordCheck checkRecord(const cloud::Record& record) {
  const std::string& name = record.recordID.recordName;
  RecordCheck check;
  if (store::isCategoriesRecord(name)) {
    if (auto names = store::readCategoryNames(record)) {
      check.kind = RecordKind::categories;
      check.categoryCount = names->size();
      return check;
    }
    // The reader above gives no cause, so the payload is read again to tell a payload fault from
    // wrong contents.
    auto payload = store::readPayload(record);
    if (const auto* fault = std::get_if<store::PayloadFault>(&payload)) {
      check.reason = payloadReason(*fault);
    } else {
      check.reason = "its payload has no \"categories\" array of strings";
    }
    return check;
  }
  if (store::isListRecord(name)) {
    if (store::listSummary(record)) {
      check.kind = RecordKind::list;
      return check;
    }
    auto payload = store::readPayload(record);
    if (const auto* fault = std::get_if<store::PayloadFault>(&payload)) {
      check.reason = payloadReason(*fault);
    } else {
      // The payload itself was readable here, so what the list summary needs must be what is
      // lacking.
      check.reason = "its payload lacks an \"id\" or a \"name\" string";
    }
    return check;
  }
  auto memory = store::readMemoryRecord(record);
  if (const auto* fault = std::get_if<store::MemoryRecordFault>(&memory)) {
    check.reason = memoryReason(*fault, name);
    return check;
  }
  const auto& payload = std::get<boost::json::object>(memory);
  check.kind = store::isLockedMemory(payload) ? RecordKind::lockedMemory : RecordKind::memory;
  // Dereferencing the parse result relies on readMemoryRecord() having already turned away names
  // that are not UUIDs. Comparing with the upper-case text makes a single lower-case hex digit
  // enough to clear the flag.
  check.updatable = Uuid::parse(name)->upperText() == name;
  return check;
}

}  // namespace orvane::tools
