// Parsing JSON documents.
#ifndef ORVANE_COMMON_JSON_PARSE_H_
#define ORVANE_COMMON_JSON_PARSE_H_

#include <boost/json/value.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

namespace orvane::json {

// Deepest nesting of arrays and objects a document may have; anything deeper
// is not parsed at all (so no value we hold is deeper than this).
inline constexpr std::size_t kMaxDepth = 512;

// Parses `text` as one JSON document whose top level is an object or an
// array, as the request lines and the stored payloads are. Strict RFC 8259:
// no comments, no trailing commas, valid UTF-8 only. Returns nothing for
// anything else (malformed, empty, a bare scalar, too deep). Never throws.
// Numbers keep their exact value (json_number.h); no number is refused for
// its size.
std::optional<boost::json::value> parseDocument(std::string_view text);

// Parses `token`, one JSON number with blanks allowed around it, into the
// value parseDocument() holds for that number. Nothing for anything else.
std::optional<boost::json::value> parseNumber(std::string_view token);

}  // namespace orvane::json

#endif  // ORVANE_COMMON_JSON_PARSE_H_
