#include "server/message_loop.h"

#include <new>
#include <optional>
#include <string>

#include "server/json_rpc.h"
#include "server/line_reader.h"
#include "server/message_dispatch.h"
#include "server/reply_writer.h"
#include "server/tool_dispatcher.h"

namespace orvane::server {
namespace {

// Answers `line` on `outFd` when it is a request.
void answerLine(std::string_view line, RequestHandler& handler, int outFd) {
  MessageOutcome outcome = answerMessage(line, handler);
  if (!outcome.reply) return;
  try {
    // A failed write loses only this reply; see writeReply.
    writeReply(outFd, *outcome.reply);
    return;
  } catch (const std::bad_alloc&) {
    // The reply's text on the wire did not fit in the memory left. It is
    // gone by now; the request still gets its answer.
  }
  writeReply(outFd,
             resultResponse(outcome.reply->at("id"), toolResult(kResultTooLargeForMemory, true)));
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
