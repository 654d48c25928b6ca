// Reading the members of the JSON documents an authorization server sends
// (its metadata, its keys, its answers about tokens), where a member that is
// missing or of another type counts as absent.
#ifndef ORVANE_SERVER_JSON_MEMBERS_H_
#define ORVANE_SERVER_JSON_MEMBERS_H_

#include <boost/json.hpp>
#include <string>
#include <string_view>

namespace orvane::server {

// The string member `name` of `object`; empty when it is missing or not a
// string.
inline std::string stringMember(const boost::json::object& object, std::string_view name) {
  const auto* value = object.if_contains(name);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(value->get_string());
}

}  // namespace orvane::server

#endif  // ORVANE_SERVER_JSON_MEMBERS_H_
