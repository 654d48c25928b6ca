// JSON numbers that keep their exact value.
//
// The value tree (boost::json::value) has three kinds of number: int64,
// uint64 and double. The parser gives a number one of them whenever that
// kind writes back with the number's value: an integer of either 64-bit
// range as that integer, any other number as the nearest double when the
// writer's form of that double has the number's value (0.1, 1.0, 1E5,
// 745123456.25, 1e300). Every other number keeps its own JSON text
// (12345678901234567890123, 0.10000000000000001, 1e400, 1e-400): it is a
// kept number.
//
// A kept number is held as a string value: the byte 0xFF, then the number's
// JSON text. A parsed string is valid UTF-8, in which 0xFF never occurs, so
// no string can be taken for a number. Only json_read.h and the writer look
// at values through this: everything else reads values through json_read.h
// (kindOf, readText, readNumber, ...), to which a kept number is a number
// and never text.
#ifndef ORVANE_COMMON_JSON_NUMBER_H_
#define ORVANE_COMMON_JSON_NUMBER_H_

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::json {

// The value holding the number whose JSON text is `token` as a kept number,
// and the bytes of its string (for parsers that build strings themselves).
// `token` must be a valid JSON number (no blanks around it).
boost::json::value keptNumber(std::string_view token);
std::string keptNumberBytes(std::string_view token);

// The JSON text of a kept number; nothing for every other value.
std::optional<std::string_view> keptNumberText(const boost::json::value& value);

// Whether `nearest`, the double nearest to the value of the JSON number
// `token`, is written (appendNumber) with exactly that value, so that the
// number may be held as this double.
bool writesBackExactly(double nearest, std::string_view token);

// Exact readings of a valid JSON number `token`:
// the double nearest to its value (an infinity beyond the range of doubles,
// a zero below it). The one conversion of number text to a double in this
// system: the decoder holds this double, readNumber() of a kept number gives
// it, and the payload scanner reads it without building a value, so all of
// them agree to the last bit;
double nearestDouble(std::string_view token);
// readBoolean() of it: true when its exact value is 1, false when it is 0
// (-0 and 0.0e5 included), nothing for every other value;
std::optional<bool> exactBoolean(std::string_view token);
// its value when that is whole and in the signed 64-bit range;
std::optional<std::int64_t> exactInteger(std::string_view token);
// whether two tokens have the same value (1.0, 1 and 10e-1 do; -0 and 0 do).
bool sameNumber(std::string_view a, std::string_view b);

// Whether `token` is a JSON number that the parser accepts, told from its
// text alone: the JSON grammar (no blanks around it), at most 1,000 bytes,
// an exponent of at most nine digits. The parser accepts some numbers
// beyond these too; only it can tell which (parseNumber() in json_parse.h).
bool isCommonNumber(std::string_view token);

// Appends a finite double in the form JSON.stringify writes it (ECMAScript
// Number::toString): the shortest digits that read back as the same double,
// plain for magnitudes from 1e-6 up to below 1e21 (800000000, 0.000001,
// 123.5), otherwise with an exponent (1e+21, 1.5e-7); zero as 0.
void appendNumber(double value, std::string& out);

}  // namespace orvane::json

#endif  // ORVANE_COMMON_JSON_NUMBER_H_
