/*
 * Sorts one JSON-RPC message by its shape and answers it if it is a request. answerMessage repairs
 * and parses the text, lets kindOf classify the object, and calls the handler for requests alone;
 * other kinds come back without a reply. A transport can then pass the reply to replyText, or the
 * kind to refusalOf for an error object.
 */
#include "server/message_dispatch.h"

#include <new>

#include "common/json_parse.h"
#include "common/json_read.h"
#include "common/json_writer.h"
#include "common/utf8.h"
#include "server/json_rpc.h"
#include "server/tool_dispatcher.h"

namespace orvane::server {
namespace {

constexpr std::int64_t kParseError = -32700;
constexpr std::int64_t kInvalidRequest = -32600;

MessageKind kindOf(const boost::json::object& message) {
  const boost::json::value* id = json::member(message, "id");
  const bool hasId = id != nullptr && !id->is_null();
  if (json::textMember(message, "method")) {
    return hasId ? MessageKind::request : MessageKind::notification;
  }
  // A "method" that is not a string rules out a response too: {"method": 5, "id": 1, "result": {}}
  // is notMessage.
  if (json::member(message, "method") != nullptr) return MessageKind::notMessage;
  const bool answers =
      json::member(message, "result") != nullptr || json::member(message, "error") != nullptr;
  // Here the id need only be present, so {"id": null, "error": {}} counts as a response, while a
  // null id beside a method makes a notification.
  return id != nullptr && answers ? MessageKind::response : MessageKind::notMessage;
}

}  // namespace

MessageOutcome answerMessage(std::string_view text, RequestHandler& handler) {
  // Declared outside the if because `text` may view it until parsing is done.
  std::string repaired;
  if (!orvane::text::isValidUtf8(text)) {
    repaired = orvane::text::repairUtf8(text);
    text = repaired;
  }
  auto document = json::parseDocument(text);
  if (!document) return {MessageKind::notJson, std::nullopt};
  if (document->is_array()) return {MessageKind::batch, std::nullopt};
  if (!document->is_object()) return {MessageKind::notMessage, std::nullopt};
  const boost::json::object& message = document->get_object();
  const MessageKind kind = kindOf(message);
  if (kind != MessageKind::request) return {kind, std::nullopt};

  // Both dereferences rely on kindOf: it returns request only with a string "method" and an id
  // that is present.
  const std::string_view method = *json::textMember(message, "method");
  const boost::json::value& id = *json::member(message, "id");
  static const boost::json::object kNoParams;
  const boost::json::value* params = json::member(message, "params");
  const boost::json::object* paramsObject = params ? json::readObject(*params) : nullptr;
  try {
    return {kind, handler.handleRequest(method, id, paramsObject ? *paramsObject : kNoParams)};
  } catch (const std::bad_alloc&) {
    // The reply did not fit in the memory left; it is gone by now, and the
    // request still gets its answer.
  }
  // Built outside the try, so running out of memory again here throws to the caller.
  return {kind, resultResponse(id, toolResult(kResultTooLargeForMemory, true))};
}

std::optional<std::string> replyText(const boost::json::object& reply) {
  auto text = json::write(reply, json::Style::wire);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

std::optional<boost::json::object> refusalOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::notJson:
      return errorResponse(nullptr, kParseError, "Parse error");
    case MessageKind::batch:
      return errorResponse(nullptr, kInvalidRequest,
                           "Invalid Request: batches are not supported, send one message");
    case MessageKind::notMessage:
      return errorResponse(nullptr, kInvalidRequest,
                           "Invalid Request: not a JSON-RPC request, notification or response");
    default:
      return std::nullopt;
  }
}

}  // namespace orvane::server
