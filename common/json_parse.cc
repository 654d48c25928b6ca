#include "common/json_parse.h"

#include <boost/json/parser.hpp>
#include <cmath>
#include <vector>

namespace orvane::json {
namespace {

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
  boost::json::parser parser({}, options);
  boost::system::error_code ec;
  try {
    parser.write(text.data(), text.size(), ec);
    if (ec) return std::nullopt;
    boost::json::value document = parser.release();
    if (!document.is_object() && !document.is_array()) return std::nullopt;
    if (!allNumbersFinite(document)) return std::nullopt;
    return document;
  } catch (const std::exception&) {
    // Allocation failure on an enormous document: unusable, like any other.
    return std::nullopt;
  }
}

}  // namespace orvane::json
