/*
 * Builds each reply as an object of its own: the id is copied in, the result or error moved.
 */
#include "server/json_rpc.h"

#include <utility>

namespace orvane::server {

boost::json::object resultResponse(const boost::json::value& id, boost::json::object result) {
  boost::json::object reply;
  reply.reserve(3);
  reply.emplace("jsonrpc", "2.0");
  reply.emplace("id", id);
  // Moved to spare a deep copy of a large result; Boost.JSON still copies when the two objects use
  // different memory resources.
  reply.emplace("result", std::move(result));
  return reply;
}

boost::json::object errorResponse(const boost::json::value& id, std::int64_t code,
                                  std::string_view message) {
  boost::json::object error;
  error.emplace("code", code);
  error.emplace("message", message);
  boost::json::object reply;
  reply.reserve(3);
  reply.emplace("jsonrpc", "2.0");
  reply.emplace("id", id);
  reply.emplace("error", std::move(error));
  return reply;
}

}  // namespace orvane::server
