#include "server/message_loop.h"

#include <new>
#include <optional>
#include <string>

#include "common/json_parse.h"
#include "common/json_read.h"
#include "common/utf8.h"
#include "server/json_rpc.h"
#include "server/line_reader.h"
#include "server/reply_writer.h"
#include "server/tool_dispatcher.h"

namespace orvane::server {
namespace {

// Answers `line` on `outFd` when it is a request.
void answerLine(std::string_view line, RequestHandler& handler, int outFd) {
  std::string repaired;
  if (!text::isValidUtf8(line)) {
    repaired = text::repairUtf8(line);
    line = repaired;
  }
  auto document = json::parseDocument(line);
  if (!document || !document->is_object()) return;
  const boost::json::object& message = document->get_object();

  auto method = json::textMember(message, "method");
  if (!method) return;
  const boost::json::value* id = json::member(message, "id");
  if (id == nullptr || id->is_null()) return;

  static const boost::json::object kNoParams;
  const boost::json::value* params = json::member(message, "params");
  const boost::json::object* paramsObject = params ? json::readObject(*params) : nullptr;
  try {
    // A failed write loses only this reply; see writeReply.
    writeReply(outFd,
               handler.handleRequest(*method, *id, paramsObject ? *paramsObject : kNoParams));
    return;
  } catch (const std::bad_alloc&) {
    // The reply, or its text on the wire, did not fit in the memory left.
    // Both are gone by now; the request still gets its answer.
  }
  writeReply(outFd, resultResponse(*id, toolResult(kResultTooLargeForMemory, true)));
}

}  // namespace

void runMessageLoop(int inFd, int outFd, RequestHandler& handler) {
  LineReader lines(inFd);
  while (auto line = lines.next()) {
    try {
      answerLine(*line, handler, outFd);
    } catch (const std::exception&) {
      // Only memory exhaustion gets here: on an enormous line, which is
      // dropped like any other unusable one, or while even the short answer
      // to a request was written. The loop goes on.
    }
  }
}

}  // namespace orvane::server
