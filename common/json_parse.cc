#include "common/json_parse.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace orvane::json {
namespace {

// Builds the value tree like Boost.JSON's own parser, except that a number
// with a fraction or an exponent is read again from its text: Boost's fast
// conversion sometimes lands one unit in the last place away from the
// nearest double ("-1.0e+36", one full-precision timestamp in ten or so), so
// a payload written back after an update would no longer hold the numbers it
// was read with. std::from_chars rounds correctly.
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
  bool on_double(double d, string_view s, error_code&) {
    number_.append(s.data(), s.size());
    double exact;
    auto [end, error] = std::from_chars(number_.data(), number_.data() + number_.size(), exact);
    // Out of range keeps the parser's value (infinity or zero).
    if (error == std::errc() && end == number_.data() + number_.size()) d = exact;
    number_.clear();
    stack.push_double(d);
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

// True when every number in `document` is finite. The parser turns a number
// beyond the range of a double (1e400) into infinity, which JSON cannot
// write back: such a document is treated as malformed, so nothing acts on a
// value that could never be answered or stored again.
bool allNumbersFinite(const boost::json::value& document) {
  std::vector<const boost::json::value*> pending{&document};
  while (!pending.empty()) {
    const boost::json::value* value = pending.back();
    pending.pop_back();
    switch (value->kind()) {
      case boost::json::kind::double_:
        if (!std::isfinite(value->get_double())) return false;
        break;
      case boost::json::kind::array:
        for (const auto& element : value->get_array()) {
          if (element.is_structured() || element.is_double()) pending.push_back(&element);
        }
        break;
      case boost::json::kind::object:
        for (const auto& member : value->get_object()) {
          const auto& element = member.value();
          if (element.is_structured() || element.is_double()) pending.push_back(&element);
        }
        break;
      default:
        break;
    }
  }
  return true;
}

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
    if (!allNumbersFinite(document)) return std::nullopt;
    return document;
  } catch (const std::exception&) {
    // Allocation failure on an enormous document: unusable, like any other.
    return std::nullopt;
  }
}

}  // namespace orvane::json
