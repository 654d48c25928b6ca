// The transport: JSON-RPC messages, one a line, in and out.
#ifndef ORVANE_SERVER_MESSAGE_LOOP_H_
#define ORVANE_SERVER_MESSAGE_LOOP_H_

#include "server/request_handler.h"

namespace orvane::server {

// runMessageLoop: reads lines from `inFd` until its end and answers each
// request on `outFd`, strictly one at a time and in order. A line is
// repaired to valid UTF-8 (U+FFFD for bad bytes), then parsed; it is a
// request when it is a JSON object with a string "method" and an "id" that
// is present and not null ("params" defaults to {} when not an object).
// Everything else (unparsable lines, bare scalars, batches, notifications,
// client responses) is dropped without a reply. A request whose reply cannot
// be made or written for want of memory is answered with the tool error
// kResultTooLargeForMemory instead; the loop goes on. Returns at end of input.
void runMessageLoop(int inFd, int outFd, RequestHandler& handler);

}  // namespace orvane::server

#endif  // ORVANE_SERVER_MESSAGE_LOOP_H_
