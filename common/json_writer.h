// Writing JSON text in the three forms the system uses.
#ifndef ORVANE_COMMON_JSON_WRITER_H_
#define ORVANE_COMMON_JSON_WRITER_H_

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string>

#include "common/result.h"

namespace orvane::json {

enum class Style {
  // One line, no blanks, object members sorted by key bytes at every depth.
  // The form of every reply on the wire.
  wire,
  // Line breaks and two-space indentation, `"key" : value`, members sorted.
  // The form of tool result texts.
  pretty,
  // One line, no blanks, members in the value's own order. The form of
  // stored payloads.
  stored,
};

// Error text when a value cannot be written as JSON (a number that is not
// finite: JSON has no form for it).
inline constexpr char kInvalidNumberMessage[] =
    "The data couldn't be written because it isn't in the correct format: "
    "JSON cannot represent a number that is not finite.";

// Writes `value` in `style`. In every style: "/" is never escaped; quote,
// backslash and every control character (U+0000 to U+001F) are escaped, with
// \b \f \n \r \t where they exist and \u00XX otherwise, so no text ever spans
// two lines; other text is written as its UTF-8 bytes. Numbers are written
// with their exact value: integers as their digits, doubles as JSON.stringify
// writes them (800000000, 0.1, 1e+21; json_number.h), kept numbers as their
// own text. Fails, writing nothing, only for a double that is not finite,
// with kInvalidNumberMessage.
Result<std::string, ErrorMessage> write(const boost::json::value& value, Style style);
Result<std::string, ErrorMessage> write(const boost::json::object& object, Style style);
Result<std::string, ErrorMessage> write(const boost::json::array& array, Style style);

// Appends `text` as a JSON string literal (quotes included) to `out`.
void appendQuoted(std::string_view text, std::string& out);

}  // namespace orvane::json

#endif  // ORVANE_COMMON_JSON_WRITER_H_
