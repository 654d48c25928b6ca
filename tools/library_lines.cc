#include "tools/library_lines.h"

#include <algorithm>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <charconv>
#include <cmath>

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
constexpr std::string_view kUpdatedAt = "updatedAt";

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

// How deep arrays and objects nest in the JSON text `bytes` (0 for a bare
// scalar). Brackets inside strings do not count.
std::size_t nestingDepth(std::string_view bytes) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::string hexBytes(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

constexpr char kOneObjectALine[] =
    "orvane-library reads one record a line, each a JSON object on a line of its own";

// Why a line that is no JSON object was refused, with a hint at the usual
// cause where one can be seen.
std::string notAnObjectReason(std::string_view line) {
  // The UTF-8 byte-order mark, and UTF-16's, which editors on some systems
  // put at the start of a file.
  for (std::string_view mark : {std::string_view("\xEF\xBB\xBF"), std::string_view("\xFF\xFE"),
                                std::string_view("\xFE\xFF")}) {
    if (line.starts_with(mark)) {
      return "the line starts with a byte-order mark (bytes " + hexBytes(mark) +
             "); save the file as UTF-8 without a byte-order mark";
    }
  }
  if (const std::size_t valid = text::validUtf8Length(line); valid < line.size()) {
    return "byte " + std::to_string(valid + 1) + " of the line (" +
           hexBytes(line.substr(valid, 1)) + ") is not UTF-8; save the file as UTF-8";
  }
  // Parsed again with no practical bound on nesting (the parser keeps its
  // own stack), to tell a line nested too deeply from one that is no JSON.
  boost::system::error_code ec;
  boost::json::parse_options options;
  options.max_depth = line.size() + 1;
  boost::json::value value = boost::json::parse(line, ec, boost::json::storage_ptr(), options);
  if (!ec && nestingDepth(line) > json::kMaxDepth) {
    return "nested too deeply: its arrays and objects go more than " +
           std::to_string(json::kMaxDepth) +
           " levels deep; give a payload that deep as a string in \"payloadText\"";
  }
  if (!ec && !value.is_object()) {
    if (value.is_array()) {
      return std::string("not a JSON object but a JSON array; ") + kOneObjectALine;
    }
    const char* kind = value.is_string() ? "a string"
                       : value.is_null() ? "null"
                       : value.is_bool() ? "a boolean"
                                         : "a number";
    return std::string("not a JSON object: the line holds ") + kind;
  }
  std::string_view trimmed = line;
  trimmed.remove_prefix(std::min(trimmed.size(), trimmed.find_first_not_of(" \t")));
  trimmed.remove_suffix(trimmed.size() - (trimmed.find_last_not_of(" \t\r") + 1));
  if (trimmed.starts_with("[")) {
    return std::string("not valid JSON; this looks like a JSON array spread over lines: ") +
           kOneObjectALine + " (jq -c '.[]' FILE writes an array so)";
  }
  // An opening or closing brace alone, or a member on a line of its own.
  if (trimmed == "{" || trimmed.starts_with("}") || trimmed.starts_with("]") ||
      (trimmed.starts_with("\"") && trimmed.find("\":") != std::string_view::npos)) {
    return std::string("not valid JSON; this looks like pretty-printed JSON: ") + kOneObjectALine +
           " (jq -c . FILE writes records so)";
  }
  return "not valid JSON";
}

// The shortest text that reads back as `value` exactly.
std::string numberText(double value) {
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, written.ptr);
}

// A line refused for `reason`.
Failure<ErrorMessage> refuse(std::string reason) { return fail(ErrorMessage{std::move(reason)}); }

}  // namespace

Result<cloud::Record, ErrorMessage> recordFromLine(std::string_view line,
                                                   const cloud::RecordZoneID& zone) {
  auto document = json::parseDocument(line);
  if (!document || !document->is_object()) return refuse(notAnObjectReason(line));
  const boost::json::object& object = document->get_object();

  for (const auto& member : object) {
    std::string_view key = member.key();
    if (key != kRecordName && key != kRecordType && key != kPayload && key != kPayloadText &&
        key != kUpdatedAt) {
      return refuse("unknown member " + quoted(key));
    }
  }

  cloud::Record record;
  record.recordID.zoneID = zone;
  const boost::json::value* name = object.if_contains(kRecordName);
  if (name == nullptr) return refuse(std::string("\"recordName\" is missing"));
  auto nameText = json::readText(*name);
  if (!nameText || nameText->empty()) {
    return refuse(std::string("\"recordName\" must be a non-empty string"));
  }
  record.recordID.recordName = *nameText;

  record.recordType = cloud::kMemoryRecordType;
  if (const boost::json::value* type = object.if_contains(kRecordType)) {
    auto typeText = json::readText(*type);
    if (!typeText || typeText->empty()) {
      return refuse(std::string("\"recordType\" must be a non-empty string"));
    }
    record.recordType = *typeText;
  }

  if (const boost::json::value* updatedAt = object.if_contains(kUpdatedAt)) {
    auto seconds = json::readNumber(*updatedAt);
    if (!seconds || !std::isfinite(*seconds)) {
      return refuse(
          std::string("\"updatedAt\" must be a number: seconds since 2001-01-01 00:00:00 UTC"));
    }
    record.updatedAt = *seconds;
  }

  const boost::json::value* payload = object.if_contains(kPayload);
  const boost::json::value* payloadText = object.if_contains(kPayloadText);
  if (payload != nullptr && payloadText != nullptr) {
    return refuse(std::string("a line may have \"payload\" or \"payloadText\", not both"));
  }
  if (payload != nullptr) {
    // Parsed numbers are finite, so writing cannot fail; report it anyway.
    auto written = json::write(*payload, json::Style::stored);
    if (!written.ok()) return refuse("\"payload\" cannot be stored: " + written.error().text);
    record.payload = std::move(*written);
  }
  if (payloadText != nullptr) {
    auto text = json::readText(*payloadText);
    if (!text) return refuse(std::string("\"payloadText\" must be a string"));
    record.payload = std::string(*text);
  }
  return record;
}

Result<std::string, ErrorMessage> lineFromRecord(const cloud::Record& record) {
  const std::string& name = record.recordID.recordName;
  if (!text::isValidUtf8(name)) {
    return refuse("the record named " + quoted(text::repairUtf8(name)) +
                  " cannot be exported: its name is not valid UTF-8");
  }
  if (!text::isValidUtf8(record.recordType)) {
    return refuse("the record named " + quoted(name) +
                  " cannot be exported: its record type is not valid UTF-8");
  }
  if (record.payload && !text::isValidUtf8(*record.payload)) {
    return refuse("the record named " + quoted(name) +
                  " cannot be exported: its payload is not valid UTF-8 text");
  }

  std::string line = "{\"recordName\":";
  json::appendQuoted(name, line);
  line += ",\"recordType\":";
  json::appendQuoted(record.recordType, line);
  if (record.updatedAt) {
    if (!std::isfinite(*record.updatedAt)) {
      return refuse("the record named " + quoted(name) +
                    " cannot be exported: its updatedAt is not a finite number");
    }
    line += ",\"updatedAt\":";
    line += numberText(*record.updatedAt);
  }
  if (record.payload) {
    // Inline, the payload is one level deeper than it is: one that nests
    // as deep as any document may is written as text, so that the line
    // reads back.
    if (isCanonicalJson(*record.payload) && nestingDepth(*record.payload) < json::kMaxDepth) {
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
