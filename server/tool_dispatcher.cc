/*
 * Carries a tool call from its JSON parameters to one store operation and back to a JSON-RPC
 * reply. callTool() settles the name and arguments and guards against memory running out;
 * callNamedTool() checks the arguments per tool and calls the store; toolResultOf() and
 * toolResult() shape the outcome. An unusable tool name becomes a protocol error, while failures
 * within a known tool become results marked as errors.
 */
#include "server/tool_dispatcher.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "common/json_read.h"
#include "common/json_writer.h"
#include "common/utf8.h"
#include "server/json_rpc.h"
#include "server/tool_catalogue.h"

namespace orvane::server {
namespace {

// These limits repeat those in the catalogue's search schema.
constexpr std::int64_t kDefaultLimit = 20;
constexpr std::int64_t kMinLimit = 1;
constexpr std::int64_t kMaxLimit = 100;

// The overloads let toolResultOf() treat every store result alike, whether it is an array, an
// object or a list of strings.
boost::json::value toJson(boost::json::array a) { return a; }
boost::json::value toJson(boost::json::object o) { return o; }
boost::json::value toJson(const std::vector<std::string>& strings) {
  boost::json::array a;
  a.reserve(strings.size());
  for (const auto& s : strings) a.emplace_back(s);
  return a;
}

// The tool result of a store operation's outcome: its value as pretty JSON
// text, or the text of its error.
template <class T>
boost::json::object toolResultOf(store::StoreResult<T> outcome) {
  if (!outcome.ok()) return toolResult(store::errorText(outcome.error()), true);
  auto text = json::write(toJson(std::move(outcome).value()), json::Style::pretty);
  // A value that cannot be written as JSON also becomes a tool error, so the client still gets a
  // reply.
  if (!text.ok()) return toolResult(text.error().text, true);
  return toolResult(text.value(), false);
}

}  // namespace

boost::json::object toolResult(std::string_view text, bool isError) {
  // Declared outside the branch because `text` may point into it until the content object below
  // has copied the bytes.
  std::string repaired;
  if (!orvane::text::isValidUtf8(text)) {
    repaired = orvane::text::repairUtf8(text);
    text = repaired;
  }
  boost::json::object content{{"type", "text"}, {"text", text}};
  return {{"content", boost::json::array{std::move(content)}}, {"isError", isError}};
}

boost::json::object ToolDispatcher::callTool(const boost::json::value& id,
                                             const boost::json::object& params) {
  auto name = json::textMember(params, "name");
  if (!name) return errorResponse(id, kInvalidParams, "Missing tool name");

  static const boost::json::object kNoArguments;
  const boost::json::value* argumentsValue = json::member(params, "arguments");
  // Arguments that are missing or not an object count as empty: get_memory then answers that
  // memory_id is required, while list_lists works as usual.
  const boost::json::object* found = argumentsValue ? json::readObject(*argumentsValue) : nullptr;
  const boost::json::object& arguments = found ? *found : kNoArguments;

  // The guard also covers turning the outcome into JSON, which happens after the store has
  // returned. The error therefore does not prove that a create or update left the store unchanged.
  try {
    return callNamedTool(id, *name, arguments);
  } catch (const std::bad_alloc&) {
    // What the call had allocated is freed by now: the small error fits.
    return resultResponse(id, toolResult(kResultTooLargeForMemory, true));
  }
}

boost::json::object ToolDispatcher::callNamedTool(const boost::json::value& id,
                                                  std::string_view name,
                                                  const boost::json::object& arguments) {
  auto reply = [&](boost::json::object result) { return resultResponse(id, std::move(result)); };
  auto invalidArguments = [&](const char* message) { return reply(toolResult(message, true)); };

  if (name == kSearchMemories) {
    std::string_view query = json::textMember(arguments, "query").value_or("");
    std::optional<std::string_view> category = json::textMember(arguments, "category");
    std::int64_t limit = kDefaultLimit;
    if (const auto* value = json::member(arguments, "limit")) {
      // A limit of 500 becomes 100 and 0 becomes 1; a value that readInteger() cannot read becomes
      // 20.
      limit = std::clamp(json::readInteger(*value).value_or(kDefaultLimit), kMinLimit, kMaxLimit);
    }
    // store_() is called here and not at the top, because the first call may have to create the
    // store.
    return reply(toolResultOf(store_().searchMemories(query, category, limit)));
  }
  if (name == kGetMemory) {
    auto memoryId = json::textMember(arguments, "memory_id");
    if (!memoryId) return invalidArguments(kMemoryIdRequired);
    return reply(toolResultOf(store_().getMemory(*memoryId)));
  }
  if (name == kCreateMemory) {
    auto title = json::textMember(arguments, "title");
    if (!title) return invalidArguments(kTitleAndTextRequired);
    auto text = json::textMember(arguments, "text");
    if (!text) return invalidArguments(kTitleAndTextRequired);
    std::string_view category = json::textMember(arguments, "category").value_or("Other");
    return reply(toolResultOf(store_().createMemory(*title, *text, category)));
  }
  if (name == kUpdateMemory) {
    auto memoryId = json::textMember(arguments, "memory_id");
    if (!memoryId) return invalidArguments(kMemoryIdRequired);
    // The whole object goes along, memory_id included; which fields to change is left to the
    // store.
    return reply(toolResultOf(store_().updateMemory(*memoryId, arguments)));
  }
  if (name == kListCategories) return reply(toolResultOf(store_().listCategories()));
  if (name == kListLists) return reply(toolResultOf(store_().listLists()));

  return errorResponse(id, kInvalidParams, "Unknown tool: " + std::string(name));
}

}  // namespace orvane::server
