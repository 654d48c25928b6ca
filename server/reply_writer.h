// Writing replies to the output stream.
#ifndef ORVANE_SERVER_REPLY_WRITER_H_
#define ORVANE_SERVER_REPLY_WRITER_H_

#include <boost/json/object.hpp>

namespace orvane::server {

// writeReply: writes `reply` to `fd` as one line of compact JSON with sorted
// keys, then a line feed, in unbuffered writes that complete before it
// returns; on a descriptor in non-blocking mode it waits whenever the
// reader is behind, so a reply is never cut short. A reply that cannot be
// written as JSON (a number that is not finite) is dropped whole: nothing
// is written.
//
// Returns false when the descriptor refused the bytes (the reader has gone
// away, or the write failed); what was not written is dropped. The caller
// goes on either way: the server keeps serving its input to the end, so
// requests that change the library are still carried out after the client
// stopped listening. SIGPIPE must be ignored by the process for a vanished
// reader to surface here as a failed write instead of killing it.
bool writeReply(int fd, const boost::json::object& reply);

}  // namespace orvane::server

#endif  // ORVANE_SERVER_REPLY_WRITER_H_
