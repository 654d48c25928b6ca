// The network server: MCP's Streamable HTTP transport (revision 2025-11-25)
// at /mcp, over HTTP/1.1 or HTTPS, on Boost.Beast and Boost.Asio.
//
// Stateless: every POST carries one JSON-RPC message and gets its whole
// answer back (200 with the reply, 202 for a notification or a response);
// no session id is issued or needed, so any instance answers any request.
// The server sends nothing unprompted: GET and DELETE get 405.
//
// Requests are served on a fixed pool of worker threads. Each connection
// belongs to one worker, which reads the library through a session of its
// own (server/library_session.h). Slow or oversized requests are answered
// (408, 413, 431) instead of holding a worker, and connections past the cap
// get 503 with Retry-After. SIGTERM and SIGINT stop accepting and let the
// requests in flight finish within the grace time; SIGHUP reloads the TLS
// certificate and key.
#ifndef ORVANE_SERVER_HTTP_SERVER_H_
#define ORVANE_SERVER_HTTP_SERVER_H_

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "server/authenticator.h"
#include "server/http_options.h"
#include "server/library_session.h"

namespace orvane::server {

// Makes a worker's session; called once on each worker thread.
using SessionFactory = std::function<std::unique_ptr<LibrarySession>()>;

// Serves until SIGTERM or SIGINT (which the call blocks and takes over), then
// returns after the requests in flight finished or the grace time ran out.
// Fails, with a sentence for standard error, when it cannot start: the
// address cannot be bound, the TLS files cannot be loaded. Writes one line
// on standard error when it listens ("orvane-mcp: serving URL"), the access
// log unless quiet, and nothing on standard output.
Result<Done, std::string> serveHttp(const HttpOptions& options, Authenticator& authenticator,
                                    const SessionFactory& sessions);

}  // namespace orvane::server

#endif  // ORVANE_SERVER_HTTP_SERVER_H_
