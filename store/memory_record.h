// Which records the tools can read, and why a record is left out: the rules
// every read of the library applies, kept here once. The store reads through
// them; orvane-library uses them to tell a user what the tools will see of
// the records it imports.
#ifndef ORVANE_STORE_MEMORY_RECORD_H_
#define ORVANE_STORE_MEMORY_RECORD_H_

#include <boost/json/object.hpp>
#include <optional>
#include <string_view>
#include <variant>

#include "cloud/record_database.h"

namespace orvane::store {

// Why a record's payload cannot be read as an object.
enum class PayloadFault {
  missing,      // the record has no payload
  notJson,      // the bytes are not one JSON object or array (or not UTF-8)
  notAnObject,  // the top level is an array
};

// Why a record is no readable memory.
enum class MemoryRecordFault {
  nameNotUuid,         // the record name is not a UUID in canonical form
  payloadMissing,      // as PayloadFault
  payloadNotJson,      //
  payloadNotAnObject,  //
  idMissing,           // the payload has no "id" string
  idNotItsName,        // the payload's "id" names another UUID than the record
};

// decodePayload: the record's payload as a JSON object, or why not.
std::variant<boost::json::object, PayloadFault> readPayload(const cloud::Record& record);

// The payload of a valid memory record (a UUID name, an object payload whose
// "id" names the same UUID in either letter case), or why the record is
// none. The record type is not looked at.
std::variant<boost::json::object, MemoryRecordFault> readMemoryRecord(const cloud::Record& record);

// decodePayload(record): readPayload() without the reason.
std::optional<boost::json::object> decodePayload(const cloud::Record& record);

// readMemoryRecord() without the reason: the payload of a valid memory
// record, or nothing.
std::optional<boost::json::object> memoryPayload(const cloud::Record& record);

// Whether `id`, a payload's "id", names the record `recordName`: the same
// text in either letter case. For a record name that is a canonical UUID,
// the test readMemoryRecord() applies.
bool idNamesRecord(std::string_view id, std::string_view recordName);

// Whether a memory's payload carries the id `lowerId` (a canonical UUID in
// lower case): its "id" is a string that, lower-cased, equals it.
bool carriesId(const boost::json::object& payload, std::string_view lowerId);

// Whether a memory's payload marks it locked ("isLocked" reads as true):
// locked memories are hidden from every tool.
bool isLockedMemory(const boost::json::object& payload);

}  // namespace orvane::store

#endif  // ORVANE_STORE_MEMORY_RECORD_H_
