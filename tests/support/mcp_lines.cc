/*
 * Writes JSON-RPC 2.0 request lines and picks the tool result out of a parsed reply. Requests are
 * either joined as text, which lets a test send arguments that are not valid JSON, or serialized
 * from an object.
 */
#include "tests/support/mcp_lines.h"

#include <boost/json/serialize.hpp>

namespace orvane::testing {

// `tool` is not escaped, so a quote or backslash in it changes the JSON around it.
std::string toolCallLine(std::int64_t id, std::string_view tool, std::string_view argumentsJson) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + std::string(tool) + R"(","arguments":)" +
         std::string(argumentsJson) + "}}\n";
}

std::string toolCallLine(std::int64_t id, std::string_view tool,
                         const boost::json::object& arguments) {
  boost::json::object request{
      {"jsonrpc", "2.0"},
      {"id", id},
      {"method", "tools/call"},
      {"params", {{"name", tool}, {"arguments", arguments}}},
  };
  // The serializer escapes line feeds inside strings, so the one added here is the only one in the
  // line.
  return boost::json::serialize(request) + "\n";
}

std::string pingLine(std::int64_t id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" + "\n";
}

std::optional<ToolOutcome> toolOutcome(const boost::json::object& reply) {
  const auto* result = reply.if_contains("result");
  if (result == nullptr || !result->is_object()) return std::nullopt;
  const auto* content = result->get_object().if_contains("content");
  const auto* isError = result->get_object().if_contains("isError");
  // Refusing an empty array here is what makes index 0 valid below; content after the first item
  // is ignored.
  if (content == nullptr || !content->is_array() || content->get_array().empty() ||
      isError == nullptr || !isError->is_bool()) {
    return std::nullopt;
  }
  const auto* first = content->get_array()[0].if_object();
  if (first == nullptr || !first->contains("text") || !first->at("text").is_string()) {
    return std::nullopt;
  }
  return ToolOutcome{std::string(first->at("text").get_string()), isError->get_bool()};
}

}  // namespace orvane::testing
