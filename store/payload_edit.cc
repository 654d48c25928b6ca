#include "store/payload_edit.h"

#include <simdjson.h>

#include "common/json_writer.h"

namespace orvane::store {

namespace ondemand = simdjson::ondemand;

namespace {

bool isJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view withoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && isJsonBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The text of `value` in the document: for a scalar its token, for an array
// or object everything up to its closing bracket. The parser's views run on
// to the next token, so the blanks after the value are cut off.
bool rawValue(ondemand::value& value, std::string_view& raw) {
  ondemand::json_type type;
  if (value.type().get(type)) return false;
  switch (type) {
    case ondemand::json_type::array: {
      ondemand::array array;
      if (value.get_array().get(array) || array.raw_json().get(raw)) return false;
      break;
    }
    case ondemand::json_type::object: {
      ondemand::object object;
      if (value.get_object().get(object) || object.raw_json().get(raw)) return false;
      break;
    }
    default:
      raw = value.raw_json_token();
      break;
  }
  raw = withoutTrailingBlanks(raw);
  return !raw.empty();
}

struct Replacement {
  std::size_t begin;
  std::size_t end;
  const MemberEdit* edit;
};

}  // namespace

std::optional<std::string> editMembers(std::string_view payload,
                                       const std::vector<MemberEdit>& edits) {
  const simdjson::padded_string padded(payload);
  ondemand::parser parser;
  ondemand::document document;
  ondemand::object object;
  if (parser.iterate(padded).get(document) || document.get_object().get(object)) {
    return std::nullopt;
  }

  std::vector<Replacement> replacements;
  std::vector<bool> present(edits.size(), false);
  std::optional<std::size_t> lastValueEnd;
  for (auto member : object) {
    ondemand::field field;
    std::string_view key;
    if (std::move(member).get(field) || field.unescaped_key().get(key)) return std::nullopt;
    ondemand::value value = field.value();
    std::string_view raw;
    if (!rawValue(value, raw)) return std::nullopt;
    const auto begin = static_cast<std::size_t>(raw.data() - padded.data());
    const std::size_t end = begin + raw.size();
    if (end > payload.size() || (lastValueEnd && begin < *lastValueEnd)) return std::nullopt;
    lastValueEnd = end;
    for (std::size_t i = 0; i < edits.size(); ++i) {
      if (edits[i].key != key) continue;
      replacements.push_back({begin, end, &edits[i]});
      present[i] = true;
      break;
    }
  }

  // New members go after the last value, or inside the braces of an empty
  // object, so that the blanks before the closing brace stay where they are.
  const std::string_view trimmed = withoutTrailingBlanks(payload);
  if (!trimmed.ends_with('}')) return std::nullopt;
  const std::size_t closingBrace = trimmed.size() - 1;
  const std::size_t insertAt = lastValueEnd.value_or(closingBrace);
  if (insertAt > closingBrace) return std::nullopt;

  std::string out;
  out.reserve(payload.size() + 64);
  std::size_t at = 0;
  for (const Replacement& replacement : replacements) {
    out.append(payload, at, replacement.begin - at);
    out += replacement.edit->valueJson;
    at = replacement.end;
  }
  out.append(payload, at, insertAt - at);
  bool first = !lastValueEnd.has_value();
  for (std::size_t i = 0; i < edits.size(); ++i) {
    if (present[i]) continue;
    if (!first) out += ',';
    first = false;
    json::appendQuoted(edits[i].key, out);
    out += ':';
    out += edits[i].valueJson;
  }
  out.append(payload, insertAt);
  return out;
}

}  // namespace orvane::store
