// JSON-RPC 2.0 reply envelopes and the error codes the server uses.
#ifndef ORVANE_SERVER_JSON_RPC_H_
#define ORVANE_SERVER_JSON_RPC_H_

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <string_view>

namespace orvane::server {

inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;

// {"jsonrpc": "2.0", "id": id, "result": result}. The id is carried unchanged.
boost::json::object resultResponse(const boost::json::value& id, boost::json::object result);

// {"jsonrpc": "2.0", "id": id, "error": {"code": code, "message": message}}.
boost::json::object errorResponse(const boost::json::value& id, std::int64_t code,
                                  std::string_view message);

}  // namespace orvane::server

#endif  // ORVANE_SERVER_JSON_RPC_H_
