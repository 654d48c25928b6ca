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

// The tool error for a call whose work or reply did not fit in the memory
// available; the server goes on with the next request.
inline constexpr char kResultTooLargeForMemory[] =
    "The result was too large for the memory available. For a search, try a smaller limit.";

// {"content": [{"type": "text", "text": text}], "isError": isError}. Bytes of
// `text` that are not UTF-8 (a file name, a message quoted from a damaged
// file) are replaced by U+FFFD, so that every reply is valid UTF-8.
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
  // once the call's arguments have passed their checks. Memory running out
  // during the call (std::bad_alloc) gives the tool error
  // kResultTooLargeForMemory. Never fails.
  boost::json::object callTool(const boost::json::value& id, const boost::json::object& params);

 private:
  // callTool() once the name is known, without the memory guard.
  boost::json::object callNamedTool(const boost::json::value& id, std::string_view name,
                                    const boost::json::object& arguments);

  StoreProvider store_;
};

}  // namespace orvane::server

#endif  // ORVANE_SERVER_TOOL_DISPATCHER_H_
