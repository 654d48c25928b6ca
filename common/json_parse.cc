#include "common/json_parse.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <string>

#include "common/json_number.h"
#include "common/json_read.h"

namespace orvane::json {
namespace {

// Builds the value tree like Boost.JSON's own parser, except for numbers
// with a fraction, an exponent, or beyond the 64-bit integers. Such a number
// is read again from its text by nearestDouble(), the conversion that the
// payload scanner uses too: Boost's fast conversion sometimes lands one unit
// in the last place away from the nearest double ("-1.0e+36", and one time
// in six between 1e8 and 2e8). It becomes that double when the double is
// written back with the number's value, and a kept number otherwise
// (json_number.h), so that no number ever changes its value.
class PreciseHandler {
 public:
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  using error_code = boost::system::error_code;
  using string_view = boost::json::string_view;

  boost::json::value_stack stack;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t n, error_code&) {
    stack.push_object(n);
    return true;
  }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t n, error_code&) {
    stack.push_array(n);
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    stack.push_key(s);
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    stack.push_chars(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    stack.push_string(s);
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    number_.clear();
    stack.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    number_.clear();
    stack.push_uint64(u);
    return true;
  }
  bool on_double(double, string_view s, error_code&) {
    number_.append(s.data(), s.size());
    const double nearest = nearestDouble(number_);
    if (writesBackExactly(nearest, number_)) {
      stack.push_double(nearest);
    } else {
      stack.push_string(keptNumberBytes(number_));
    }
    number_.clear();
    return true;
  }
  bool on_bool(bool b, error_code&) {
    stack.push_bool(b);
    return true;
  }
  bool on_null(error_code&) {
    stack.push_null();
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  std::string number_;  // the text of the number being read
};

}  // namespace

std::optional<boost::json::value> parseDocument(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  boost::json::basic_parser<PreciseHandler> parser(options);
  boost::system::error_code ec;
  try {
    parser.handler().stack.reset();
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec || used != text.size()) return std::nullopt;
    boost::json::value document = parser.handler().stack.release();
    if (!document.is_object() && !document.is_array()) return std::nullopt;
    return document;
  } catch (const std::exception&) {
    // Allocation failure on an enormous document: unusable, like any other.
    return std::nullopt;
  }
}

std::optional<boost::json::value> parseNumber(std::string_view token) {
  boost::json::basic_parser<PreciseHandler> parser({});
  boost::system::error_code ec;
  try {
    parser.handler().stack.reset();
    std::size_t used = parser.write_some(false, token.data(), token.size(), ec);
    if (ec || used != token.size()) return std::nullopt;
    boost::json::value number = parser.handler().stack.release();
    if (kindOf(number) != Kind::number) return std::nullopt;
    return number;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace orvane::json
