#include "common/json_read.h"

#include <cmath>
#include <limits>

namespace orvane::json {

std::optional<std::string_view> readText(const boost::json::value& value) {
  if (const auto* s = value.if_string()) return std::string_view(*s);
  return std::nullopt;
}

std::optional<bool> readBoolean(const boost::json::value& value) {
  if (const auto* b = value.if_bool()) return *b;
  if (auto n = readNumber(value)) {
    if (*n == 0) return false;
    if (*n == 1) return true;
  }
  return std::nullopt;
}

std::optional<std::int64_t> readInteger(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::int64:
      return value.get_int64();
    case boost::json::kind::uint64: {
      auto u = value.get_uint64();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(u);
    }
    case boost::json::kind::double_: {
      double d = value.get_double();
      // 2^63 itself is out of range; every double below it with no fraction fits.
      constexpr double kTwo63 = 9223372036854775808.0;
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
  switch (value.kind()) {
    case boost::json::kind::int64:
      return static_cast<double>(value.get_int64());
    case boost::json::kind::uint64:
      return static_cast<double>(value.get_uint64());
    case boost::json::kind::double_:
      return value.get_double();
    default:
      return std::nullopt;
  }
}

std::optional<std::vector<std::string_view>> readStringArray(const boost::json::value& value) {
  const auto* array = value.if_array();
  if (array == nullptr) return std::nullopt;
  std::vector<std::string_view> strings;
  strings.reserve(array->size());
  for (const auto& element : *array) {
    const auto* s = element.if_string();
    if (s == nullptr) return std::nullopt;
    strings.emplace_back(*s);
  }
  return strings;
}

const boost::json::object* readObject(const boost::json::value& value) { return value.if_object(); }

const boost::json::value* member(const boost::json::object& object, std::string_view key) {
  return object.if_contains(key);
}

std::optional<std::string_view> textMember(const boost::json::object& object,
                                           std::string_view key) {
  const auto* value = member(object, key);
  return value ? readText(*value) : std::nullopt;
}

std::optional<bool> booleanMember(const boost::json::object& object, std::string_view key) {
  const auto* value = member(object, key);
  return value ? readBoolean(*value) : std::nullopt;
}

}  // namespace orvane::json
