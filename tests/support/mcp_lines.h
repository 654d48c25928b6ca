// The lines a test sends to the server, and what it reads from a tool's
// reply.
#ifndef ORVANE_TESTS_SUPPORT_MCP_LINES_H_
#define ORVANE_TESTS_SUPPORT_MCP_LINES_H_

#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::testing {

// The request line (with its line feed) for a "tools/call" of `tool` with
// `argumentsJson` (JSON text, written as it is) or `arguments` as
// "arguments".
std::string toolCallLine(std::int64_t id, std::string_view tool, std::string_view argumentsJson);
std::string toolCallLine(std::int64_t id, std::string_view tool,
                         const boost::json::object& arguments);

// The "ping" request line (with its line feed).
std::string pingLine(std::int64_t id);

// What one tool call answered: the text of the tool result and its
// "isError".
struct ToolOutcome {
  std::string text;
  bool isError = false;
};

// The tool result inside a reply; nothing when the reply holds none.
std::optional<ToolOutcome> toolOutcome(const boost::json::object& reply);

}  // namespace orvane::testing

#endif  // ORVANE_TESTS_SUPPORT_MCP_LINES_H_
