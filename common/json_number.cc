#include "common/json_number.h"

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

namespace orvane::json {
namespace {

constexpr char kKeptNumberMark = '\xFF';

// Exponents beyond this are held at it: such numbers lie far outside every
// range a reading cares about, and position arithmetic cannot overflow.
constexpr std::int64_t kExponentCap = 100'000'000'000'000'000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The exact value of a JSON number: 0.DIGITS x 10^point, negated when
// `negative`. `digits` has no leading and no trailing zeros; zero has none
// at all and is never negative.
struct Decimal {
  bool negative = false;
  std::string digits;
  std::int64_t point = 0;

  friend bool operator==(const Decimal&, const Decimal&) = default;
};

// Reads a valid JSON number, or the scientific form of std::to_chars
// ("1.5e+07"), which differs only in the sign of its exponent.
Decimal decimalOf(std::string_view token) {
  Decimal decimal;
  std::size_t i = 0;
  if (i < token.size() && token[i] == '-') {
    decimal.negative = true;
    ++i;
  }
  std::int64_t integerDigits = 0;
  for (; i < token.size() && isDigit(token[i]); ++i, ++integerDigits) decimal.digits += token[i];
  if (i < token.size() && token[i] == '.') {
    for (++i; i < token.size() && isDigit(token[i]); ++i) decimal.digits += token[i];
  }
  std::int64_t exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
      negativeExponent = token[i] == '-';
      ++i;
    }
    for (; i < token.size() && isDigit(token[i]); ++i) {
      exponent = std::min(kExponentCap, exponent * 10 + (token[i] - '0'));
    }
    if (negativeExponent) exponent = -exponent;
  }
  std::size_t leading = decimal.digits.find_first_not_of('0');
  if (leading == std::string::npos) return Decimal{};  // zero, -0 included
  std::size_t trailing = decimal.digits.find_last_not_of('0');
  decimal.digits = decimal.digits.substr(leading, trailing + 1 - leading);
  decimal.point = integerDigits - static_cast<std::int64_t>(leading) + exponent;
  return decimal;
}

// The significant digits of a JSON number's text, leading zeros not counted.
std::size_t significantDigits(std::string_view token) {
  std::size_t count = 0;
  bool started = false;
  for (char c : token) {
    if (c == 'e' || c == 'E') break;
    if (!isDigit(c)) continue;
    started = started || c != '0';
    if (started) ++count;
  }
  return count;
}

// The value of a plain decimal token of at most 15 digits ("745123456.25",
// "-3"): the digits read as an integer (exact in a double), divided by the
// power of ten of the fraction (exact too), one correctly rounded step, so
// the double nearest to the token. Nothing for any other token. Much
// quicker than a general conversion, and most numbers of payloads are such.
std::optional<double> plainDecimal(std::string_view token) {
  constexpr std::size_t kMaxDigits = 15;
  constexpr double kPowersOfTen[kMaxDigits + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::size_t i = 0;
  const bool negative = i < token.size() && token[i] == '-';
  if (negative) ++i;
  auto digitAt = [&](std::size_t at) { return at < token.size() && isDigit(token[at]); };
  if (!digitAt(i)) return std::nullopt;
  std::uint64_t digits = 0;
  std::size_t count = 0;
  std::size_t fraction = 0;
  for (; digitAt(i) && count <= kMaxDigits; ++i, ++count) {
    digits = digits * 10 + static_cast<std::uint64_t>(token[i] - '0');
  }
  if (i < token.size() && token[i] == '.') {
    for (++i; digitAt(i) && count <= kMaxDigits; ++i, ++count, ++fraction) {
      digits = digits * 10 + static_cast<std::uint64_t>(token[i] - '0');
    }
  }
  if (i != token.size() || count > kMaxDigits) return std::nullopt;
  double value = static_cast<double>(digits);
  if (negative) value = -value;
  return value / kPowersOfTen[fraction];
}

// The shortest scientific digits that read back as `value` (finite).
std::string_view shortestScientific(double value, std::array<char, 32>& buffer) {
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific);
  return {buffer.data(), static_cast<std::size_t>(end - buffer.data())};
}

}  // namespace

std::string keptNumberBytes(std::string_view token) {
  std::string bytes;
  bytes.reserve(token.size() + 1);
  bytes += kKeptNumberMark;
  bytes += token;
  return bytes;
}

boost::json::value keptNumber(std::string_view token) {
  return boost::json::value(keptNumberBytes(token));
}

std::optional<std::string_view> keptNumberText(const boost::json::value& value) {
  const auto* text = value.if_string();
  if (text == nullptr || text->empty() || (*text)[0] != kKeptNumberMark) return std::nullopt;
  return std::string_view(*text).substr(1);
}

bool writesBackExactly(double nearest, std::string_view token) {
  if (!std::isfinite(nearest)) return false;
  // Up to 15 significant digits, a decimal is the one the nearest normal
  // double rounds back to, and so the shortest that reads back as it.
  if (significantDigits(token) <= 15 && (nearest == 0 || std::fabs(nearest) >= DBL_MIN)) {
    return nearest != 0 || decimalOf(token).digits.empty();
  }
  std::array<char, 32> buffer;
  return decimalOf(shortestScientific(nearest, buffer)) == decimalOf(token);
}

double nearestDouble(std::string_view token) {
  if (std::optional<double> value = plainDecimal(token)) return *value;
  double value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec == std::errc::result_out_of_range) {
    const Decimal decimal = decimalOf(token);
    value = decimal.point > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return token.starts_with('-') ? -value : value;
  }
  return value;
}

std::optional<bool> exactBoolean(std::string_view token) {
  const double nearest = nearestDouble(token);
  // A value of exactly 0 or 1 is written back as itself by its double.
  if ((nearest != 0 && nearest != 1) || !writesBackExactly(nearest, token)) return std::nullopt;
  return nearest == 1;
}

bool isCommonNumber(std::string_view token) {
  constexpr std::size_t kMaxBytes = 1000;
  constexpr std::size_t kMaxExponentDigits = 9;
  if (token.size() > kMaxBytes) return false;
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < token.size() && isDigit(token[i])) ++i;
    return i - start;
  };
  if (i < token.size() && token[i] == '-') ++i;
  // No leading zeros; digits on both sides of a point.
  const std::size_t first = i;
  const std::size_t integer = digits();
  if (integer == 0 || (integer > 1 && token[first] == '0')) return false;
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    const std::size_t exponent = digits();
    if (exponent == 0 || exponent > kMaxExponentDigits) return false;
  }
  return i == token.size();
}

std::optional<std::int64_t> exactInteger(std::string_view token) {
  const Decimal decimal = decimalOf(token);
  const auto size = static_cast<std::int64_t>(decimal.digits.size());
  constexpr std::int64_t kMaxDigits = 19;  // 9223372036854775807
  if (decimal.point < size || decimal.point > kMaxDigits) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (std::int64_t i = 0; i < decimal.point; ++i) {
    const std::uint64_t digit = i < size ? static_cast<std::uint64_t>(decimal.digits[i] - '0') : 0;
    // 19 digits never overflow 64 unsigned bits.
    magnitude = magnitude * 10 + digit;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (decimal.negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return static_cast<std::int64_t>(0 - magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

bool sameNumber(std::string_view a, std::string_view b) { return decimalOf(a) == decimalOf(b); }

void appendNumber(double value, std::string& out) {
  if (value == 0) {
    out += '0';
    return;
  }
  std::array<char, 32> buffer;
  std::string_view scientific = shortestScientific(value, buffer);
  if (scientific.starts_with('-')) {
    out += '-';
    scientific.remove_prefix(1);
  }
  // "d.ddde+XX": the digits, and n, the position of the decimal point.
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponentText = scientific.substr(e + 1);
  if (exponentText.starts_with('+')) exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += n - 1 >= 0 ? "e+" : "e-";
    out += std::to_string(std::abs(n - 1));
  }
}

}  // namespace orvane::json
