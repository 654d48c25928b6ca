// The JSON-RPC core both transports share: one message's text in, what kind
// of message it was and, for a request, its reply out.
#ifndef ORVANE_SERVER_MESSAGE_DISPATCH_H_
#define ORVANE_SERVER_MESSAGE_DISPATCH_H_

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/request_handler.h"

namespace orvane::server {

enum class MessageKind {
  request,       // a JSON object with a string "method" and an "id" that is not null
  notification,  // a string "method" without an "id" (or with a null one)
  response,      // no "method", an "id" and a "result" or an "error": a client's reply
  notJson,       // text that does not parse as a JSON object or array (a bare scalar included)
  batch,         // a JSON array
  notMessage,    // a JSON object, but none of the above
};

struct MessageOutcome {
  MessageKind kind;
  // The reply, for a request only.
  std::optional<boost::json::object> reply;
};

// answerMessage: reads `text` (repaired to valid UTF-8 first, U+FFFD for bad
// bytes) as one JSON-RPC message and answers it when it is a request
// ("params" defaults to {} when not an object). A request whose reply cannot
// be made for want of memory gets the tool error kResultTooLargeForMemory
// instead.
MessageOutcome answerMessage(std::string_view text, RequestHandler& handler);

// The wire form of a reply: compact JSON with sorted keys, without a line
// feed. Nothing for a reply that cannot be written as JSON (a number that is
// not finite).
std::optional<std::string> replyText(const boost::json::object& reply);

// The reply to a message that cannot be answered as a request, for
// transports that must say why: {"jsonrpc": "2.0", "id": null, "error":
// {...}} with -32700 "Parse error" for notJson, -32600 and a sentence for a
// batch or a non-message. Nothing for the other kinds.
std::optional<boost::json::object> refusalOf(MessageKind kind);

}  // namespace orvane::server

#endif  // ORVANE_SERVER_MESSAGE_DISPATCH_H_
