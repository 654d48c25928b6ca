/*
 * Reads parsed values as wanted types and compares two values by content. A kept number sits in
 * the tree as a string, so the readers of numbers try keptNumberText() first, while readText() and
 * sameValue() go by kindOf(), which makes the same test. A reading that does not fit gives nothing
 * or nullptr instead of throwing. Returned views and pointers refer into the value that was read,
 * so they hold only while it lives unchanged.
 */
#include "common/json_read.h"

#include <cmath>
#include <limits>
#include <string>

#include "common/json_number.h"

namespace orvane::json {
namespace {

// The JSON text of a number value, with its exact value.
std::string numberText(const boost::json::value& value) {
  // The value must be of Kind::number: the default branch calls get_double(), which fails on
  // anything but a double.
  if (auto kept = keptNumberText(value)) return std::string(*kept);
  switch (value.kind()) {
    case boost::json::kind::int64:
      return std::to_string(value.get_int64());
    case boost::json::kind::uint64:
      return std::to_string(value.get_uint64());
    default: {
      std::string text;
      appendNumber(value.get_double(), text);
      return text;
    }
  }
}

}  // namespace

Kind kindOf(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return Kind::null;
    case boost::json::kind::bool_:
      return Kind::boolean;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return Kind::number;
    case boost::json::kind::string:
      // Boost calls a kept number a string too; only its bytes tell the two apart.
      return keptNumberText(value) ? Kind::number : Kind::text;
    case boost::json::kind::array:
      return Kind::array;
    case boost::json::kind::object:
      return Kind::object;
  }
  return Kind::null;
}

std::optional<std::string_view> readText(const boost::json::value& value) {
  if (kindOf(value) != Kind::text) return std::nullopt;
  return std::string_view(value.get_string());
}

std::optional<bool> readBoolean(const boost::json::value& value) {
  if (const auto* b = value.if_bool()) return *b;
  if (kindOf(value) != Kind::number) return std::nullopt;
  // Exactly 0 or 1: 0.99999999999999999999 is neither, though its nearest
  // double is 1.
  if (auto kept = keptNumberText(value)) {
    auto n = exactInteger(*kept);
    if (n && (*n == 0 || *n == 1)) return *n == 1;
    return std::nullopt;
  }
  // Only int64, uint64 and double get here, so readNumber() has a value. Converting a large
  // integer may round it, but never to 0 or 1.
  double n = *readNumber(value);
  if (n == 0) return false;
  if (n == 1) return true;
  return std::nullopt;
}

std::optional<std::int64_t> readInteger(const boost::json::value& value) {
  if (auto kept = keptNumberText(value)) return exactInteger(*kept);
  switch (value.kind()) {
    case boost::json::kind::int64:
      return value.get_int64();
    case boost::json::kind::uint64: {
      auto u = value.get_uint64();
      // A uint64 can also hold a small number such as 7, so only values above 9223372036854775807
      // are refused.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(u);
    }
    case boost::json::kind::double_: {
      double d = value.get_double();
      // 2^63 itself is out of range; every double below it with no fraction fits.
      constexpr double kTwo63 = 9223372036854775808.0;
      // The range is tested before the cast because casting NaN, an infinity or an out-of-range
      // double is undefined. -2^63 passes, being the smallest int64; 7.5 fails because trunc gives
      // 7.
      if (!std::isfinite(d) || std::trunc(d) != d || d < -kTwo63 || d >= kTwo63) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(d);
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> readNumber(const boost::json::value& value) {
  if (auto kept = keptNumberText(value)) return nearestDouble(*kept);
  switch (value.kind()) {
    case boost::json::kind::int64:
      // Beyond 2^53 this may round: 9007199254740993 gives 9007199254740992. Callers that need
      // every digit use readInteger().
      return static_cast<double>(value.get_int64());
    case boost::json::kind::uint64:
      return static_cast<double>(value.get_uint64());
    case boost::json::kind::double_:
      return value.get_double();
    default:
      return std::nullopt;
  }
}

// An empty array gives an empty vector, which is a successful read. A kept number among the
// elements fails it, as readText() refuses numbers.
std::optional<std::vector<std::string_view>> readStringArray(const boost::json::value& value) {
  const auto* array = value.if_array();
  if (array == nullptr) return std::nullopt;
  std::vector<std::string_view> strings;
  strings.reserve(array->size());
  for (const auto& element : *array) {
    auto text = readText(element);
    if (!text) return std::nullopt;
    strings.push_back(*text);
  }
  return strings;
}

const boost::json::object* readObject(const boost::json::value& value) { return value.if_object(); }

bool sameValue(const boost::json::value& a, const boost::json::value& b) {
  const Kind kind = kindOf(a);
  if (kind != kindOf(b)) return false;
  switch (kind) {
    case Kind::null:
      return true;
    case Kind::boolean:
      return a.get_bool() == b.get_bool();
    case Kind::number:
      if (a.is_double() && b.is_double()) return a.get_double() == b.get_double();
      // Mixed forms are compared by their text, not as doubles, which could merge different
      // numbers: the integer 9007199254740993 and the double 9007199254740992.0 would both become
      // 9007199254740992.
      return sameNumber(numberText(a), numberText(b));
    case Kind::text:
      return a.get_string() == b.get_string();
    case Kind::array: {
      const auto& x = a.get_array();
      const auto& y = b.get_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!sameValue(x[i], y[i])) return false;
      }
      return true;
    }
    case Kind::object: {
      const auto& x = a.get_object();
      const auto& y = b.get_object();
      // Keys are unique within an object, so with equal sizes a one-way lookup is enough: for
      // {"a":1,"b":2} and {"a":1,"c":2} the sizes match, but "b" is not found.
      if (x.size() != y.size()) return false;
      for (const auto& member : x) {
        const auto* other = y.if_contains(member.key());
        if (other == nullptr || !sameValue(member.value(), *other)) return false;
      }
      return true;
    }
  }
  return false;
}

const boost::json::value* member(const boost::json::object& object, std::string_view key) {
  return object.if_contains(key);
}

// An absent member and one that is not text both give nothing; a caller that must tell them apart
// uses member().
std::optional<std::string_view> textMember(const boost::json::object& object,
                                           std::string_view key) {
  const auto* value = member(object, key);
  return value ? readText(*value) : std::nullopt;
}

// A member holding 0 or false gives an optional that contains false, which is not the same as an
// empty one.
std::optional<bool> booleanMember(const boost::json::object& object, std::string_view key) {
  const auto* value = member(object, key);
  return value ? readBoolean(*value) : std::nullopt;
}

}  // namespace orvane::json
