#include "server/message_loop.h"

#include <optional>
#include <string>

#include "common/json_parse.h"
#include "common/json_read.h"
#include "common/utf8.h"
#include "server/line_reader.h"
#include "server/reply_writer.h"

namespace orvane::server {
namespace {

std::optional<boost::json::object> handleLine(std::string_view line, RequestHandler& handler) {
  std::string repaired;
  if (!text::isValidUtf8(line)) {
    repaired = text::repairUtf8(line);
    line = repaired;
  }
  auto document = json::parseDocument(line);
  if (!document || !document->is_object()) return std::nullopt;
  const boost::json::object& message = document->get_object();

  auto method = json::textMember(message, "method");
  if (!method) return std::nullopt;
  const boost::json::value* id = json::member(message, "id");
  if (id == nullptr || id->is_null()) return std::nullopt;

  static const boost::json::object kNoParams;
  const boost::json::value* params = json::member(message, "params");
  const boost::json::object* paramsObject = params ? json::readObject(*params) : nullptr;
  return handler.handleRequest(*method, *id, paramsObject ? *paramsObject : kNoParams);
}

}  // namespace

void runMessageLoop(int inFd, int outFd, RequestHandler& handler) {
  LineReader lines(inFd);
  while (auto line = lines.next()) {
    try {
      if (auto reply = handleLine(*line, handler)) {
        // A failed write loses only this reply; see writeReply.
        writeReply(outFd, *reply);
      }
    } catch (const std::exception&) {
      // Only memory exhaustion on an enormous line gets here: that line is
      // dropped like any other unusable one, and the loop goes on.
    }
  }
}

}  // namespace orvane::server
