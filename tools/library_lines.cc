#include "tools/library_lines.h"

#include <boost/json/object.hpp>

#include "cloud/library_zone.h"
#include "common/json_parse.h"
#include "common/json_read.h"
#include "common/json_writer.h"
#include "common/utf8.h"

namespace orvane::tools {
namespace {

constexpr std::string_view kRecordName = "recordName";
constexpr std::string_view kRecordType = "recordType";
constexpr std::string_view kPayload = "payload";
constexpr std::string_view kPayloadText = "payloadText";

std::string quoted(std::string_view text) {
  std::string out;
  json::appendQuoted(text, out);
  return out;
}

// The stored bytes, when they are exactly what import would store for a
// "payload" member: the compact JSON text of an object or array.
bool isCanonicalJson(const std::string& bytes) {
  auto document = json::parseDocument(bytes);
  if (!document) return false;
  auto written = json::write(*document, json::Style::stored);
  return written.ok() && *written == bytes;
}

}  // namespace

Result<cloud::Record, std::string> recordFromLine(std::string_view line,
                                                  const cloud::RecordZoneID& zone) {
  auto document = json::parseDocument(line);
  if (!document) return fail(std::string("not valid JSON"));
  if (!document->is_object()) return fail(std::string("not a JSON object"));
  const boost::json::object& object = document->get_object();

  for (const auto& member : object) {
    std::string_view key = member.key();
    if (key != kRecordName && key != kRecordType && key != kPayload && key != kPayloadText) {
      return fail("unknown member " + quoted(key));
    }
  }

  cloud::Record record;
  record.recordID.zoneID = zone;
  const boost::json::value* name = object.if_contains(kRecordName);
  if (name == nullptr) return fail(std::string("\"recordName\" is missing"));
  auto nameText = json::readText(*name);
  if (!nameText || nameText->empty()) {
    return fail(std::string("\"recordName\" must be a non-empty string"));
  }
  record.recordID.recordName = *nameText;

  record.recordType = cloud::kMemoryRecordType;
  if (const boost::json::value* type = object.if_contains(kRecordType)) {
    auto typeText = json::readText(*type);
    if (!typeText || typeText->empty()) {
      return fail(std::string("\"recordType\" must be a non-empty string"));
    }
    record.recordType = *typeText;
  }

  const boost::json::value* payload = object.if_contains(kPayload);
  const boost::json::value* payloadText = object.if_contains(kPayloadText);
  if (payload != nullptr && payloadText != nullptr) {
    return fail(std::string("a line may have \"payload\" or \"payloadText\", not both"));
  }
  if (payload != nullptr) {
    // Parsed numbers are finite, so writing cannot fail; report it anyway.
    auto written = json::write(*payload, json::Style::stored);
    if (!written.ok()) return fail("\"payload\" cannot be stored: " + written.error());
    record.payload = std::move(*written);
  }
  if (payloadText != nullptr) {
    auto text = json::readText(*payloadText);
    if (!text) return fail(std::string("\"payloadText\" must be a string"));
    record.payload = std::string(*text);
  }
  return record;
}

Result<std::string, std::string> lineFromRecord(const cloud::Record& record) {
  const std::string& name = record.recordID.recordName;
  if (!text::isValidUtf8(name)) {
    return fail("the record named " + quoted(text::repairUtf8(name)) +
                " cannot be exported: its name is not valid UTF-8");
  }
  if (!text::isValidUtf8(record.recordType)) {
    return fail("the record named " + quoted(name) +
                " cannot be exported: its record type is not valid UTF-8");
  }
  if (record.payload && !text::isValidUtf8(*record.payload)) {
    return fail("the record named " + quoted(name) +
                " cannot be exported: its payload is not valid UTF-8 text");
  }

  std::string line = "{\"recordName\":";
  json::appendQuoted(name, line);
  line += ",\"recordType\":";
  json::appendQuoted(record.recordType, line);
  if (record.payload) {
    if (isCanonicalJson(*record.payload)) {
      line += ",\"payload\":";
      line += *record.payload;
    } else {
      line += ",\"payloadText\":";
      json::appendQuoted(*record.payload, line);
    }
  }
  line += '}';
  return line;
}

bool isBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace orvane::tools
