#include "common/json_parse.h"

#include <boost/json/parser.hpp>

namespace orvane::json {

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
    return document;
  } catch (const std::exception&) {
    // Allocation failure on an enormous document: unusable, like any other.
    return std::nullopt;
  }
}

}  // namespace orvane::json
