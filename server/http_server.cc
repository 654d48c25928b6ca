/*
 * Serves JSON-RPC messages over HTTP or HTTPS, with one accepting thread and several workers.
 * Server::run binds, starts the workers, each with an event loop and a session of its own, and
 * then accepts on the calling thread. Sockets are dealt to the workers in turn; there a
 * StreamConnection reads a request, answers it and writes the reply, over and over until it
 * closes. A connection lives on one thread and needs no lock; what threads share is atomic, behind
 * a mutex or fixed before they start. A stop signal ends accepting, then the workers get a grace
 * period.
 */
#include "server/http_server.h"

#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "server/access_token.h"
#include "server/http_rules.h"
#include "server/json_rpc.h"
#include "server/message_dispatch.h"
#include "server/protected_resource.h"
#include "server/request_handler.h"

namespace orvane::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// JSON-RPC's code for an invalid request, used here for refusals at the HTTP level too, whatever
// their status.
constexpr std::int64_t kInvalidRequest = -32600;
constexpr std::int64_t kServerError = -32000;
constexpr char kMcpPath[] = "/mcp";
constexpr char kHealthPath[] = "/healthz";

// One line of the access log or of the server's own messages, written to
// standard error in one write so that lines of several threads never mix.
void writeLine(std::string line) {
  // Added before the write, so that text and line end go out together.
  line += '\n';
  std::size_t written = 0;
  while (written < line.size()) {
    ssize_t n = ::write(2, line.data() + written, line.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

std::string utcNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm parts{};
  // gmtime_r fills a tm of the caller's; plain gmtime shares one between threads, and several
  // workers log at once.
  gmtime_r(&seconds, &parts);
  char text[40];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  // strftime has written 19 characters; the milliseconds go right behind them, as ".007Z" for 7.
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis.count()));
  return text;
}

// The TLS settings, replaced whole when SIGHUP reloads the files; each
// connection keeps the context it started with.
class TlsFiles {
 public:
  TlsFiles(std::string certificate, std::string key)
      : certificate_(std::move(certificate)), key_(std::move(key)) {}

  // Loads the files; on failure the context in use stays.
  Result<Done, std::string> load() {
    // Filled apart from the one in use, so every early return below leaves context_ as it was.
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                         ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    boost::system::error_code error;
    // The file must start with the server's own certificate, followed by any intermediate ones, in
    // PEM.
    context->use_certificate_chain_file(certificate_, error);
    if (error)
      return fail("cannot load the TLS certificate " + certificate_ + ": " + error.message());
    context->use_private_key_file(key_, ssl::context::pem, error);
    if (error) return fail("cannot load the TLS key " + key_ + ": " + error.message());
    if (SSL_CTX_check_private_key(context->native_handle()) != 1) {
      return fail("the TLS key " + key_ + " does not belong to the certificate " + certificate_);
    }
    // Taken only for the swap: workers that call current() do not wait while files are read.
    std::lock_guard lock(mutex_);
    context_ = std::move(context);
    return Done{};
  }

  // Hands out a share in the ownership, so the context outlives a reload for as long as a
  // connection uses it.
  std::shared_ptr<ssl::context> current() {
    std::lock_guard lock(mutex_);
    return context_;
  }

 private:
  const std::string certificate_;
  const std::string key_;
  std::mutex mutex_;
  std::shared_ptr<ssl::context> context_;
};

class Connection;

// What every connection reads; fixed once the server runs, apart from the
// counters.
struct Shared {
  const HttpOptions& options;
  // Called from all workers, possibly at the same moment.
  Authenticator& authenticator;
  // With sign-in: what the server tells clients about it.
  std::optional<ProtectedResource> resource;
  // Completed in Server::run before the first worker starts, and therefore read without a lock.
  std::vector<std::string> origins;
  bool loopback = false;
  // Raised in Server::admit on the accepting thread, lowered by the connection's destructor.
  std::atomic<std::size_t> connections{0};
  std::atomic<bool> stopping{false};
};

// A worker thread: its event loop, its library session and its connections
// (touched only on its own thread).
struct Worker {
  // Declared first so that it goes last: the connections that the event
  // loop still holds when it is destroyed take themselves out of it.
  std::unordered_set<Connection*> connections;
  // Made and destroyed in Server::runWorker, on the worker's own thread.
  std::unique_ptr<LibrarySession> session;
  // The 1 tells Asio that a single thread runs this loop; other threads may still post to it.
  net::io_context context{1};
};

using Response = http::response<http::string_body>;

std::optional<ProtectedResource> resourceOf(const HttpOptions& options) {
  if (!options.oauth) return std::nullopt;
  return ProtectedResource(options.oauth->resource, options.oauth->issuer);
}

// The scope a message needs beyond being let in: that of the tool a
// tools/call names; none for every other message (and for what is not
// JSON, which is refused later).
std::string_view scopeNeeded(std::string_view body) {
  // The error code keeps a malformed body from throwing; it counts as needing no scope.
  boost::system::error_code error;
  const boost::json::value message = boost::json::parse(body, error);
  if (error || !message.is_object()) return {};
  const auto* method = message.get_object().if_contains("method");
  if (method == nullptr || !method->is_string() || method->get_string() != "tools/call") return {};
  const auto* params = message.get_object().if_contains("params");
  // A tools/call without a usable name still asks for the read scope, so a token that grants
  // nothing gets no further with a malformed call.
  if (params == nullptr || !params->is_object()) return kReadScope;
  const auto* name = params->get_object().if_contains("name");
  if (name == nullptr || !name->is_string()) return kReadScope;
  // `message` is gone once this returns, so the view handed back must not point into the name.
  return scopeForTool(name->get_string());
}

Response jsonResponse(http::status status, unsigned version, const boost::json::object& body) {
  Response response(status, version);
  response.set(http::field::content_type, "application/json");
  // If the object cannot be written as text, the body is still valid JSON.
  response.body() = replyText(body).value_or("{}");
  return response;
}

Response httpError(http::status status, unsigned version, std::int64_t code,
                   const std::string& message) {
  return jsonResponse(status, version, server::errorResponse(nullptr, code, message));
}

bool isGetOrHead(const http::request<http::string_body>& request) {
  return request.method() == http::verb::get || request.method() == http::verb::head;
}

// The answer to another method on a path that is only read.
Response onlyGetOrHead(unsigned version) {
  Response response =
      httpError(http::status::method_not_allowed, version, kInvalidRequest, "Method Not Allowed");
  // HTTP requires an Allow header with status 405.
  response.set(http::field::allow, "GET, HEAD");
  return response;
}

// The base without a template parameter: it lets a Worker keep plain and TLS connections in one
// set and stop them alike.
class Connection {
 public:
  virtual ~Connection() = default;
  // Closes the connection unless a request is being answered or has begun
  // to arrive; called on the worker's thread when the server stops.
  virtual void stop() = 0;
};

// One client connection over Stream: beast::tcp_stream, or an SSL stream
// over one.
template <class Stream>
class StreamConnection final : public Connection,
                               public std::enable_shared_from_this<StreamConnection<Stream>> {
 public:
  // Must run on the worker's thread, because it changes worker.connections. The caller has already
  // counted the connection; the destructor takes that count back.
  StreamConnection(Shared& shared, Worker& worker, Stream stream, std::string peer,
                   std::shared_ptr<ssl::context> tls)
      : shared_(shared),
        worker_(worker),
        tls_(std::move(tls)),
        stream_(std::move(stream)),
        peer_(std::move(peer)),
        readTimer_(worker.context) {
    worker_.connections.insert(this);
  }
  // Runs when the last handler holding `self` is gone: after close(), or when the event loop is
  // destroyed with handlers still in it.
  ~StreamConnection() override {
    worker_.connections.erase(this);
    shared_.connections.fetch_sub(1);
  }

  // Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
  // object.
  void start() {
    if constexpr (kTls) {
      // Bounds the handshake, so a client that never finishes it cannot keep its place. The
      // handler lifts the limit again, as reads have a timer of their own.
      lowest().expires_after(shared_.options.readTimeout);
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code error) {
                                self->lowest().expires_never();
                                if (error) return self->close();
                                self->readRequest();
                              });
    } else {
      readRequest();
    }
  }

  void stop() override {
    // Closes only while a read is waiting and has no byte yet. A request that is arriving or being
    // answered goes on, and its reply then ends the connection. During a TLS handshake reading_ is
    // false; readRequest() closes afterwards.
    if (reading_ && !(parser_ && parser_->got_some())) close();
  }

 private:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void readRequest() {
    if (shared_.stopping.load()) return close();
    // A parser serves one message, so each request gets a new one. buffer_ stays, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(shared_.options.maxHeader));
    parser_->body_limit(shared_.options.maxBody);
    timedOut_ = false;
    reading_ = true;
    // Numbers the read for its timer. cancel() cannot call back a handler that is already queued:
    // if the timer of read 1 runs when read 2 has begun, 1 differs from 2 and it does nothing.
    const unsigned read = ++reads_;
    // Not the deadline of tcp_stream, which would close the socket when it passes; cancelling only
    // the read leaves the socket open for a 408 reply.
    readTimer_.expires_after(shared_.options.readTimeout);
    readTimer_.async_wait([self = this->shared_from_this(), read](beast::error_code error) {
      // Cancelled, or come too late: the read it was for is over.
      if (error || !self->reading_ || read != self->reads_) return;
      self->timedOut_ = true;
      beast::error_code ignored;
      self->lowest().socket().cancel(ignored);
    });
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       self->onRead(error);
                     });
  }

  void onRead(beast::error_code error) {
    // Cleared first, so a timer handler already queued sees that the read is over.
    reading_ = false;
    readTimer_.cancel();
    // Taken once the request has arrived, so the logged duration leaves out the time the client
    // took to send it.
    started_ = Clock::now();
    const bool begun = parser_->got_some();
    // Has to come before the checks below: the cancelled read ends with operation_aborted, which
    // they answer by just closing. If the request was complete when the timer fired, there is no
    // error and it is answered as usual.
    if (timedOut_ && error) {
      if (!begun) return close();  // an idle kept-alive connection
      return answerFault(http::status::request_timeout,
                         "Request Timeout: the request did not arrive in time");
    }
    if (error == http::error::header_limit) {
      return answerFault(http::status::request_header_fields_too_large,
                         "Request Header Fields Too Large: the headers exceed " +
                             std::to_string(shared_.options.maxHeader) + " bytes");
    }
    if (error == http::error::body_limit) {
      return answerFault(http::status::payload_too_large,
                         "Payload Too Large: the body exceeds " +
                             std::to_string(shared_.options.maxBody) + " bytes");
    }
    // The client has gone, or no byte of a request came: nobody is waiting for a reply.
    if (error == http::error::end_of_stream || error == net::error::operation_aborted ||
        error == net::error::eof || !begun) {
      return close();
    }
    if (error) {
      // Not HTTP, or a message cut short by the client closing its side.
      return answerFault(http::status::bad_request, "Bad Request: " + error.message());
    }
    auto& request = parser_->get();
    // Method, path and caller are kept for the log line, which is written after the reply.
    method_ = std::string(request.method_string());
    path_ = std::string(targetPath(request.target()));
    caller_ = "-";
    head_ = request.method() == http::verb::head;
    // Runs to its end on the event loop, so the other connections of this worker wait meanwhile.
    Response response = answer(request);
    response.keep_alive(request.keep_alive() && !shared_.stopping.load());
    send(std::move(response));
  }

  // The answer to a request that cannot be read: sent, then the connection
  // closes.
  void answerFault(http::status status, const std::string& message) {
    // A body over the limit fails after the headers, so method and path are known; with the
    // headers unfinished the log shows "-".
    if (parser_->is_header_done()) {
      method_ = std::string(parser_->get().method_string());
      path_ = std::string(targetPath(parser_->get().target()));
    } else {
      method_ = "-";
      path_ = "-";
    }
    caller_ = "-";
    // Left over from an earlier HEAD request, a true here would strip the message from this reply.
    head_ = false;
    // 11 is Beast's number for HTTP/1.1; the request's own version may not have been read.
    Response response = httpError(status, 11, kInvalidRequest, message);
    // After a broken or unfinished request there is no telling where the next one starts.
    response.keep_alive(false);
    send(std::move(response));
  }

  // Each check returns its refusal at once, so their order decides what a caller learns. Health
  // and metadata come first and need no key; on the MCP path follow Host, Origin, the caller, the
  // method, the headers and the scope. The message reaches the session only after all of them.
  Response answer(const http::request<http::string_body>& request) {
    const unsigned version = request.version();
    if (path_ == kHealthPath) {
      if (!isGetOrHead(request)) return onlyGetOrHead(version);
      Response response(http::status::ok, version);
      response.set(http::field::content_type, "text/plain");
      response.body() = "ok\n";
      return response;
    }
    if (shared_.resource && shared_.resource->isMetadataPath(path_)) {
      return resourceMetadata(request);
    }
    if (path_ != kMcpPath) {
      return httpError(http::status::not_found, version, kInvalidRequest, "Not Found");
    }
    // DNS rebinding: a page of another site must not reach a server on this
    // machine through a name that points here.
    auto host = request.find(http::field::host);
    // Asked only on a loopback address, where a missing Host header is refused as well.
    if (shared_.loopback && (host == request.end() || !isLoopbackHostHeader(host->value()))) {
      return httpError(http::status::forbidden, version, kInvalidRequest,
                       "Forbidden: the Host header does not name this server");
    }
    auto origin = request.find(http::field::origin);
    // A request without an Origin passes, as clients other than browsers usually send none.
    if (origin != request.end() && !isAllowedOrigin(origin->value(), shared_.origins)) {
      return httpError(http::status::forbidden, version, kInvalidRequest,
                       "Forbidden: origin not allowed");
    }
    // Without the header the subscript gives an empty text, so the authenticator decides about
    // callers without credentials too.
    CallerCheck check = shared_.authenticator.check(request[http::field::authorization]);
    caller_ = check.caller;
    if (!check.allowed) {
      Response response = httpError(static_cast<http::status>(check.status), version,
                                    kInvalidRequest, check.message);
      if (!check.challenge.empty()) response.set(http::field::www_authenticate, check.challenge);
      return response;
    }
    // Comes after the caller check, so a GET without valid credentials is told about those and not
    // about the method.
    if (request.method() != http::verb::post) {
      Response response = httpError(
          http::status::method_not_allowed, version, kInvalidRequest,
          "Method Not Allowed: this server sends nothing unprompted and keeps no sessions; "
          "POST one JSON-RPC message");
      response.set(http::field::allow, "POST");
      return response;
    }
    auto protocol = request.find("MCP-Protocol-Version");
    // The header may be left out; only a different version is refused.
    if (protocol != request.end() && protocol->value() != kProtocolVersion) {
      return httpError(http::status::bad_request, version, kInvalidRequest,
                       "Bad Request: unsupported MCP-Protocol-Version " +
                           std::string(protocol->value()) + " (supported: " + kProtocolVersion +
                           ")");
    }
    if (!acceptsJsonAndEventStream(request[http::field::accept])) {
      return httpError(
          http::status::not_acceptable, version, kInvalidRequest,
          "Not Acceptable: the Accept header must list application/json and text/event-stream");
    }
    if (!isJsonContentType(request[http::field::content_type])) {
      return httpError(http::status::unsupported_media_type, version, kInvalidRequest,
                       "Unsupported Media Type: the Content-Type must be application/json");
    }
    // Only a limited token makes the body worth parsing here; a caller with both scopes skips
    // that.
    if (!check.mayRead || !check.mayWrite) {
      const std::string_view needed = scopeNeeded(request.body());
      // Every scope but the write scope is judged by mayRead. With a read-only token, a tool that
      // needs kWriteScope gives false and ends in the 403 below.
      const bool granted = needed == kWriteScope ? check.mayWrite : check.mayRead;
      if (!needed.empty() && !granted) {
        Response response = httpError(http::status::forbidden, version, kInvalidRequest,
                                      "Forbidden: this tool needs the scope " +
                                          std::string(needed) + ", which the token does not grant");
        response.set(http::field::www_authenticate, shared_.authenticator.scopeChallenge(needed));
        return response;
      }
    }
    // The session belongs to this worker, so no other thread uses it meanwhile.
    MessageOutcome outcome = answerMessage(request.body(), worker_.session->handler(check.role));
    if (outcome.reply) {
      std::optional<std::string> text;
      try {
        text = replyText(*outcome.reply);
      } catch (const std::bad_alloc&) {
        // A reply too large to be written out is replaced by a short tool result with the same id,
        // so the client can still match it to its call.
        text = replyText(
            resultResponse(outcome.reply->at("id"), toolResult(kResultTooLargeForMemory, true)));
      }
      if (!text) {
        return httpError(http::status::internal_server_error, version, kServerError,
                         "the reply cannot be written as JSON");
      }
      Response response(http::status::ok, version);
      response.set(http::field::content_type, "application/json");
      response.body() = std::move(*text);
      return response;
    }
    // Without a reply the message was either refused, which gives 400, or needs no answer, which
    // gives 202 and an empty body.
    if (auto refusal = refusalOf(outcome.kind)) {
      return jsonResponse(http::status::bad_request, version, *refusal);
    }
    return Response(http::status::accepted, version);
  }

  // The protected resource metadata (RFC 9728): public, and readable by a
  // page of any origin, as a browser assistant reads it.
  Response resourceMetadata(const http::request<http::string_body>& request) {
    const unsigned version = request.version();
    if (!isGetOrHead(request)) return onlyGetOrHead(version);
    Response response(http::status::ok, version);
    response.set(http::field::content_type, "application/json");
    response.set(http::field::access_control_allow_origin, "*");
    // Relies on answer() having checked that shared_.resource is set.
    response.body() = shared_.resource->metadataDocument();
    return response;
  }

  void send(Response response) {
    // Has to come before the body is cleared, since it takes Content-Length from the body: HEAD on
    // /healthz still reports the 3 bytes of "ok\n".
    response.prepare_payload();
    // The answer to HEAD has the headers of the answer to GET, no body.
    if (head_) response.body().clear();
    status_ = response.result_int();
    // async_write keeps only a reference, so the response must live in the object until
    // onWritten().
    response_ = std::make_unique<Response>(std::move(response));
    // A client that does not take its reply is cut off: tcp_stream closes the socket when this
    // passes.
    lowest().expires_after(shared_.options.readTimeout);
    http::async_write(stream_, *response_,
                      [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                        self->onWritten(error);
                      });
  }

  void onWritten(beast::error_code error) {
    // Otherwise the deadline of this write would also hit the next read.
    lowest().expires_never();
    if (!shared_.options.quiet) {
      auto micros =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_).count();
      char duration[32];
      // Dividing microseconds by 1000 keeps three decimals: 1234 is logged as "1.234ms".
      std::snprintf(duration, sizeof duration, "%.3fms", static_cast<double>(micros) / 1000.0);
      writeLine(utcNow() + " " + peer_ + " " + method_ + " " + path_ + " " +
                std::to_string(status_) + " " + duration + " " + caller_);
    }
    // Read before the response is released in the next step.
    const bool keepAlive = response_->keep_alive();
    response_.reset();
    if (error || !keepAlive) return close();
    readRequest();
  }

  void close() {
    // Can be reached twice: stop() closes, and the read this aborts comes back through onRead() to
    // close again.
    if (closed_) return;
    closed_ = true;
    readTimer_.cancel();
    beast::error_code ignored;
    if constexpr (kTls) {
      // No close_notify exchange: the peer may be gone, and nothing waits
      // for its answer.
      lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    } else {
      lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
    // Aborts whatever is still pending; as those handlers finish they let go of `self`, and the
    // object is destroyed.
    lowest().close();
  }

  Shared& shared_;
  Worker& worker_;
  std::shared_ptr<ssl::context> tls_;  // kept alive for the stream
  // Declared after tls_ and so destroyed before it, while its context still exists.
  Stream stream_;
  std::string peer_;
  net::steady_timer readTimer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::unique_ptr<Response> response_;
  Clock::time_point started_;
  std::string method_;
  std::string path_;
  std::string caller_;
  unsigned status_ = 0;
  unsigned reads_ = 0;
  bool head_ = false;
  bool timedOut_ = false;
  bool reading_ = false;
  bool closed_ = false;
};

std::string peerOf(const tcp::socket& socket) {
  // The peer may already have disconnected; the error code turns that into "-" instead of an
  // exception.
  beast::error_code error;
  auto endpoint = socket.remote_endpoint(error);
  if (error) return "-";
  return endpoint.address().to_string();
}

// Its own loop, context_, handles only accepting and signals, on the thread that calls run();
// requests are answered on the workers.
class Server {
 public:
  // The signals are registered here already: one that arrives before waitForSignal() is held by
  // the set until then.
  Server(const HttpOptions& options, Authenticator& authenticator, const SessionFactory& sessions)
      : shared_{options, authenticator, resourceOf(options), {}, isLoopbackHost(options.host)},
        sessions_(sessions),
        acceptor_(context_),
        signals_(context_, SIGTERM, SIGINT, SIGHUP),
        retry_(context_) {}

  Result<Done, std::string> run() {
    const HttpOptions& options = shared_.options;
    if (options.tlsCertificate) {
      // Files and port come before any thread starts, so a failure can simply return.
      tls_.emplace(*options.tlsCertificate, *options.tlsKey);
      auto loaded = tls_->load();
      if (!loaded.ok()) return loaded;
    }
    auto bound = bind();
    if (!bound.ok()) return bound;
    // Asked of the socket, because with port 0 the system has chosen one and the origins must name
    // it.
    const std::uint16_t port = acceptor_.local_endpoint().port();
    shared_.origins = ownOrigins(shared_.loopback, tls_.has_value(), port);
    shared_.origins.insert(shared_.origins.end(), options.allowedOrigins.begin(),
                           options.allowedOrigins.end());

    unsigned count = options.workers;
    // hardware_concurrency() may give 0 when it does not know, and one worker is the least.
    if (count == 0) count = std::max(1U, std::thread::hardware_concurrency());
    workers_.reserve(count);
    // Set before the threads start, as each of them counts it down when it ends.
    running_ = count;
    for (unsigned i = 0; i < count; ++i) workers_.push_back(std::make_unique<Worker>());
    std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
    // Without a guard run() would return at once in a worker that has no connection yet.
    for (auto& worker : workers_) guards.push_back(net::make_work_guard(worker->context));
    std::vector<std::thread> threads;
    for (auto& worker : workers_) {
      threads.emplace_back([this, &worker = *worker] { runWorker(worker); });
    }

    std::string host = acceptor_.local_endpoint().address().is_v6()
                           ? "[" + acceptor_.local_endpoint().address().to_string() + "]"
                           : acceptor_.local_endpoint().address().to_string();
    writeLine(std::string("orvane-mcp: serving ") + (tls_ ? "https://" : "http://") + host + ":" +
              std::to_string(port) + kMcpPath);
    // Both waits must be queued before run(), which returns as soon as the loop has nothing left
    // to do.
    waitForSignal();
    accept();
    context_.run();

    // Stopping: no new connections; idle ones close, requests in flight
    // finish and their connections close after the reply.
    shared_.stopping.store(true);
    for (auto& worker : workers_) {
      net::post(worker->context, [&worker = *worker] {
        // Copied, because a connection's destructor erases from the set.
        std::vector<Connection*> open(worker.connections.begin(), worker.connections.end());
        for (Connection* connection : open) connection->stop();
      });
    }
    // From here on a worker's loop ends by itself once its last connection is done.
    guards.clear();
    {
      std::unique_lock lock(doneMutex_);
      // False means that the grace period is over and workers still run; with a grace of 0 that is
      // known at once. stop() does not interrupt a handler, so the joins below still wait for an
      // answer being worked out.
      if (!doneChanged_.wait_for(lock, options.grace, [&] { return running_ == 0; })) {
        for (auto& worker : workers_) worker->context.stop();
      }
    }
    for (auto& thread : threads) thread.join();
    return Done{};
  }

 private:
  Result<Done, std::string> bind() {
    const HttpOptions& options = shared_.options;
    beast::error_code error;
    std::vector<tcp::endpoint> endpoints;
    if (options.host == "localhost") {
      // "localhost" means IPv4 here: ::1 is not listened on.
      endpoints.emplace_back(net::ip::make_address("127.0.0.1"), options.port);
    } else {
      endpoints.emplace_back(net::ip::make_address(options.host, error), options.port);
    }
    const tcp::endpoint& endpoint = endpoints.front();
    // Captures `error` by reference, so it reports the step that has just failed.
    auto failed = [&](const char* step) {
      return fail("cannot " + std::string(step) + " " + options.host + ":" +
                  std::to_string(options.port) + ": " + error.message());
    };
    acceptor_.open(endpoint.protocol(), error);
    if (error) return failed("listen on");
    // Lets a restarted server bind while old connections linger in TIME_WAIT. A failure here is
    // passed over, as bind() sets `error` anew.
    acceptor_.set_option(net::socket_base::reuse_address(true), error);
    acceptor_.bind(endpoint, error);
    if (error) return failed("bind");
    acceptor_.listen(net::socket_base::max_listen_connections, error);
    if (error) return failed("listen on");
    return Done{};
  }

  void runWorker(Worker& worker) {
    worker.session = sessions_();
    // Asio allows run() to be called again after a handler has thrown, without a restart().
    for (;;) {
      try {
        worker.context.run();
        break;
      } catch (const std::exception& error) {
        // A handler that ran out of memory: the connection it served is
        // dropped, the worker goes on.
        writeLine(std::string("orvane-mcp: ") + error.what());
      }
    }
    // The session's connections close on the thread that used them.
    worker.session.reset();
    // running_ changes under the mutex, so the wait in run() cannot miss the last worker.
    std::lock_guard lock(doneMutex_);
    --running_;
    doneChanged_.notify_all();
  }

  void waitForSignal() {
    signals_.async_wait([this](beast::error_code error, int signal) {
      if (error) return;
      if (signal == SIGHUP) {
        // Without TLS a SIGHUP does nothing, whereas its default action would end the process.
        if (tls_) {
          auto loaded = tls_->load();
          writeLine(loaded.ok() ? "orvane-mcp: reloaded the TLS certificate and key"
                                : "orvane-mcp: " + loaded.error() + "; keeping the previous ones");
        }
        // One async_wait delivers one signal, so it must be asked for again.
        return waitForSignal();
      }
      writeLine("orvane-mcp: stopping");
      beast::error_code ignored;
      // With the acceptor closed and no new wait for signals, context_ runs out of work and run()
      // goes on to the shutdown.
      acceptor_.close(ignored);
      signals_.cancel(ignored);
      retry_.cancel();
    });
  }

  void accept() {
    // Strictly in turn, whatever the load: with three workers 0, 1, 2, 0. The worker is chosen
    // before the client arrives, as the socket needs its loop.
    Worker& worker = *workers_[next_];
    next_ = (next_ + 1) % workers_.size();
    // The new socket is tied to the worker's loop, but this handler runs on the accepting thread.
    acceptor_.async_accept(worker.context,
                           [this, &worker](beast::error_code error, tcp::socket socket) {
                             // A connection may have been accepted just before the acceptor
                             // closed; its handler then comes without an error, and the socket
                             // closes as it goes out of scope.
                             if (error == net::error::operation_aborted || !acceptor_.is_open())
                               return;
                             if (!error) admit(worker, std::move(socket));
                             accept();
                           });
  }

  void admit(Worker& worker, tcp::socket socket) {
    // fetch_add gives the count before the addition: with a cap of 512 the 512th connection sees
    // 511 and passes, the 513th sees 512 and is refused.
    if (shared_.connections.fetch_add(1) >= shared_.options.maxConnections) {
      shared_.connections.fetch_sub(1);
      refuse(std::move(socket));
      return;
    }
    std::string peer = peerOf(socket);
    beast::error_code ignored;
    // Sends small replies at once instead of holding them back to be merged.
    socket.set_option(tcp::no_delay(true), ignored);
    // The connection has to be made on the worker's thread, where worker.connections may be
    // changed.
    net::post(worker.context, [this, &worker, peer = std::move(peer),
                               socket = std::move(socket)]() mutable {
      if (tls_) {
        // The stream refers to the context without owning it, so the same pointer also goes to the
        // connection, which keeps it alive across a reload.
        auto context = tls_->current();
        auto connection = std::make_shared<StreamConnection<ssl::stream<beast::tcp_stream>>>(
            shared_, worker, ssl::stream<beast::tcp_stream>(std::move(socket), *context),
            std::move(peer), context);
        connection->start();
      } else {
        auto connection = std::make_shared<StreamConnection<beast::tcp_stream>>(
            shared_, worker, beast::tcp_stream(std::move(socket)), std::move(peer), nullptr);
        connection->start();
      }
    });
  }

  // Past the cap: a short 503 written at once (plain HTTP; under TLS the
  // connection is closed, as answering would need a handshake first).
  void refuse(tcp::socket socket) {
    beast::error_code ignored;
    if (!tls_) {
      // Content-Length counts the JSON text, 105 bytes; a change to the message must change the
      // number too.
      static constexpr char kBusy[] =
          "HTTP/1.1 503 Service Unavailable\r\n"
          "Retry-After: 1\r\n"
          "Content-Type: application/json\r\n"
          "Connection: close\r\n"
          "Content-Length: 105\r\n"
          "\r\n"
          "{\"error\":{\"code\":-32000,\"message\":\"Service Unavailable: too many "
          "connections\"},\"id\":null,\"jsonrpc\":\"2.0\"}";
      // This runs on the accepting thread, which must not wait for a slow client.
      socket.non_blocking(true, ignored);
      // One less than the array, to leave out the closing null character.
      socket.write_some(net::buffer(kBusy, sizeof kBusy - 1), ignored);
      if (!shared_.options.quiet) {
        writeLine(utcNow() + " " + peerOf(socket) + " - - 503 0.000ms -");
      }
    }
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  Shared shared_;
  const SessionFactory& sessions_;
  std::optional<TlsFiles> tls_;
  // Declared before the acceptor, the signals and the timer, which use it and must be destroyed
  // first.
  net::io_context context_{1};
  tcp::acceptor acceptor_;
  net::signal_set signals_;
  net::steady_timer retry_;
  // Declared after shared_ and so destroyed before it: connections left over in a stopped loop
  // still lower its counter as they go.
  std::vector<std::unique_ptr<Worker>> workers_;
  // Used only on the thread in run(), so it needs no lock.
  std::size_t next_ = 0;
  // Guards running_.
  std::mutex doneMutex_;
  std::condition_variable doneChanged_;
  unsigned running_ = 0;
};

}  // namespace

// Blocks until a stop signal has been handled, or returns early when the TLS files or the address
// fail. All three arguments are held by reference and must last until then.
Result<Done, std::string> serveHttp(const HttpOptions& options, Authenticator& authenticator,
                                    const SessionFactory& sessions) {
  Server server(options, authenticator, sessions);
  return server.run();
}

}  // namespace orvane::server
