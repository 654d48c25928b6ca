/*
 * Decodes record payloads at two levels of strictness and tests what was decoded. readPayload()
 * takes any record with a JSON object as payload, and readMemoryRecord() adds the rules of a
 * memory: a UUID as name and an "id" that matches it. decodePayload() and memoryPayload() wrap the
 * two for callers that do not need the reason of a failure.
 */
#include "store/memory_record.h"

#include "common/json_parse.h"
#include "common/json_read.h"
#include "common/text.h"
#include "common/uuid.h"

namespace orvane::store {

std::variant<boost::json::object, PayloadFault> readPayload(const cloud::Record& record) {
  if (!record.payload) return PayloadFault::missing;
  auto document = json::parseDocument(*record.payload);
  if (!document) return PayloadFault::notJson;
  if (!document->is_object()) return PayloadFault::notAnObject;
  return std::move(document->get_object());
}

std::variant<boost::json::object, MemoryRecordFault> readMemoryRecord(const cloud::Record& record) {
  // Tested before the payload, so a record named "categories" is turned away without parsing its
  // JSON.
  auto uuid = Uuid::parse(record.recordID.recordName);
  if (!uuid) return MemoryRecordFault::nameNotUuid;
  auto payload = readPayload(record);
  if (const auto* fault = std::get_if<PayloadFault>(&payload)) {
    switch (*fault) {
      case PayloadFault::missing:
        return MemoryRecordFault::payloadMissing;
      case PayloadFault::notJson:
        return MemoryRecordFault::payloadNotJson;
      case PayloadFault::notAnObject:
        return MemoryRecordFault::payloadNotAnObject;
    }
  }
  // Each fault has returned above, so the variant holds the object here.
  auto& object = std::get<boost::json::object>(payload);
  auto id = json::textMember(object, "id");
  if (!id) return MemoryRecordFault::idMissing;
  if (!idNamesRecord(*id, record.recordID.recordName)) return MemoryRecordFault::idNotItsName;
  return std::move(object);
}

std::optional<boost::json::object> decodePayload(const cloud::Record& record) {
  auto payload = readPayload(record);
  if (auto* object = std::get_if<boost::json::object>(&payload)) return std::move(*object);
  return std::nullopt;
}

std::optional<boost::json::object> memoryPayload(const cloud::Record& record) {
  auto payload = readMemoryRecord(record);
  if (auto* object = std::get_if<boost::json::object>(&payload)) return std::move(*object);
  return std::nullopt;
}

bool idNamesRecord(std::string_view id, std::string_view recordName) {
  return text::equalsIgnoringAsciiCase(id, recordName);
}

bool carriesId(const boost::json::object& payload, std::string_view lowerId) {
  auto id = json::textMember(payload, "id");
  return id && text::equalsIgnoringAsciiCase(*id, lowerId);
}

bool isLockedMemory(const boost::json::object& payload) {
  // A missing "isLocked" does not equal true, so such a memory counts as unlocked.
  return json::booleanMember(payload, "isLocked") == true;
}

}  // namespace orvane::store
