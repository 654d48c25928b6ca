// Serving "tools/call": from tool name and arguments to a store operation,
// and from its outcome to an MCP tool result.
#ifndef ORVANE_SERVER_TOOL_DISPATCHER_H_
#define ORVANE_SERVER_TOOL_DISPATCHER_H_

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <string_view>

#include "store/cloudkit_memory_store.h"

namespace orvane::server {

// The messages of MCPToolError.invalidArguments.
inline constexpr char kMemoryIdRequired[] = "memory_id is required";
inline constexpr char kTitleAndTextRequired[] = "title and text are required";

// {"content": [{"type": "text", "text": text}], "isError": isError}.
boost::json::object toolResult(std::string_view text, bool isError);

class ToolDispatcher {
 public:
  // Gives the one store of the process, creating it on the first call; the
  // store must live as long as the dispatcher.
  using StoreProvider = std::function<store::CloudKitMemoryStore&()>;

  explicit ToolDispatcher(StoreProvider store) : store_(std::move(store)) {}

  // callTool: the complete reply to a "tools/call" request. A missing or
  // unknown tool name is a JSON-RPC error (-32602); every failure inside a
  // tool (bad arguments, store errors) is a result reply whose tool result
  // has "isError" true and the error's text. The store is asked for only
  // once the call's arguments have passed their checks. Never fails.
  boost::json::object callTool(const boost::json::value& id, const boost::json::object& params);

 private:
  StoreProvider store_;
};

}  // namespace orvane::server

#endif  // ORVANE_SERVER_TOOL_DISPATCHER_H_
