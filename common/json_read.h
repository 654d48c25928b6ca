// Reading a JSON value as a wanted type.
//
// Every place that reads a tool argument or a payload key uses these, so the
// rules are the same everywhere:
//   text             - only a JSON string;
//   boolean          - JSON true or false, and also the numbers 0 and 1 (any
//                      numeric form with exactly that value). Flags written by
//                      other software as 0/1 then count: a memory stored with
//                      "isLocked": 1 stays hidden rather than leaking;
//   integer          - a JSON number with an exact integer value in the signed
//                      64-bit range (7 and 7.0 both give 7). Booleans are not
//                      numbers: "limit": true counts as missing;
//   number           - any JSON number (booleans excluded, as above), as the
//                      double nearest to its value;
//   array of strings - an array whose elements are all strings (one element
//                      of another kind fails the whole read);
//   object           - a JSON object.
// JSON null reads as none of these. A failed read returns nothing; the caller
// decides whether that means "missing" or an error. Every rule goes by the
// exact value of a number, whatever its size or precision (json_number.h):
// 9223372036854775807.0 reads as an integer, 2.0000000000000001 does not.
//
// Code outside this layer never asks a value for its kind directly: kindOf()
// is the one place that tells a number from a string.
#ifndef ORVANE_COMMON_JSON_READ_H_
#define ORVANE_COMMON_JSON_READ_H_

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::json {

// What a JSON value is, as the document it came from had it.
enum class Kind { null, boolean, number, text, array, object };
Kind kindOf(const boost::json::value& value);

std::optional<std::string_view> readText(const boost::json::value& value);
std::optional<bool> readBoolean(const boost::json::value& value);
std::optional<std::int64_t> readInteger(const boost::json::value& value);
std::optional<double> readNumber(const boost::json::value& value);
std::optional<std::vector<std::string_view>> readStringArray(const boost::json::value& value);
const boost::json::object* readObject(const boost::json::value& value);

// Whether `a` and `b` are the same JSON value: the same kind, numbers of the
// same exact value (1, 1.0 and 1E0 are the same), strings of the same bytes,
// arrays of the same values in order, objects with the same keys holding
// the same values (in any order).
bool sameValue(const boost::json::value& a, const boost::json::value& b);

// The member `key` of `object`, or nullptr when absent.
const boost::json::value* member(const boost::json::object& object, std::string_view key);

// Shorthands: read member `key` of `object`; an absent member reads as nothing.
std::optional<std::string_view> textMember(const boost::json::object& object, std::string_view key);
std::optional<bool> booleanMember(const boost::json::object& object, std::string_view key);

}  // namespace orvane::json

#endif  // ORVANE_COMMON_JSON_READ_H_
