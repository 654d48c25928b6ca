// The MCP methods: "initialize", "ping", "tools/list" and "tools/call".
#ifndef ORVANE_SERVER_REQUEST_HANDLER_H_
#define ORVANE_SERVER_REQUEST_HANDLER_H_

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <string_view>

#include "server/tool_dispatcher.h"

namespace orvane::server {

inline constexpr char kProtocolVersion[] = "2025-11-25";
inline constexpr char kServerName[] = "orvane";
// The version of project() in CMakeLists.txt, given by the build.
inline constexpr char kServerVersion[] = ORVANE_VERSION;

class RequestHandler {
 public:
  // `tools` must outlive the handler.
  explicit RequestHandler(ToolDispatcher& tools) : tools_(tools) {}

  // handleRequest: the reply to one request (method and non-null id). The
  // four methods are matched by exact, case-sensitive name; every other
  // method gets error -32601 "Method not found: <method>". Params are read
  // only by "tools/call". Always returns a reply.
  boost::json::object handleRequest(std::string_view method, const boost::json::value& id,
                                    const boost::json::object& params);

 private:
  ToolDispatcher& tools_;
};

}  // namespace orvane::server

#endif  // ORVANE_SERVER_REQUEST_HANDLER_H_
