// orvane-mcp --http as it is deployed: over TLS, with the certificate
// reloaded on SIGHUP, and two instances on one PostgreSQL library behind a
// load balancer (haproxy, started here on a free loopback port).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "http_server_process.h"
#include "tests/postgres/test_cluster.h"
#include "tests/support/http_client.h"
#include "tests/support/orvane_binaries.h"

namespace orvane::e2e {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

using testing::ChildProcess;
using testing::mcpHeaders;
using testing::postMcp;
using testing::ProcessOutcome;
using testing::TempFolder;

constexpr char kPing[] = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// A self-signed certificate for localhost whose subject is CN=`name`.
void makeCertificate(const TempFolder& folder, const std::string& name) {
  // The -nodes option leaves the key unencrypted, so that neither openssl nor the server has to
  // ask for a passphrase.
  ProcessOutcome made = testing::runProcess(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-days", "2", "-subj", "/CN=" + name, "-keyout", folder.file("key.pem.new").string(), "-out",
       folder.file("cert.pem.new").string()},
      {}, "");
  // ASSERT_TRUE returns from this helper only, not from the test that called it, and it compiles
  // here because the function returns void.
  ASSERT_TRUE(made.exitedWith(0)) << made.describe();
  // Both files are written under other names and then renamed, which replaces the old file in one
  // step, so a reader finds either the old or the new content and never half a file.
  std::filesystem::rename(folder.file("key.pem.new"), folder.file("key.pem"));
  std::filesystem::rename(folder.file("cert.pem.new"), folder.file("cert.pem"));
}

struct TlsReply {
  std::string subject;  // the common name the server presented
  unsigned status = 0;
  std::string body;
};

// One HTTPS POST of `body` to /mcp on 127.0.0.1:port, not verifying the
// (self-signed) certificate but reporting its common name.
TlsReply postOverTls(std::uint16_t port, const std::string& body, const std::string& key) {
  // Each call makes a connection and a TLS context of its own, so each goes through a new
  // handshake and sees the certificate in use at that moment.
  net::io_context context;
  ssl::context tls(ssl::context::tls_client);
  tls.set_verify_mode(ssl::verify_none);
  ssl::stream<beast::tcp_stream> stream(context, tls);
  beast::get_lowest_layer(stream).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  // The server name travels in the first message of the handshake, so it has to be set before
  // handshake() is called.
  SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
  stream.handshake(ssl::stream_base::client);
  TlsReply reply;
  // SSL_get1_peer_certificate hands over a reference of its own, which X509_free below gives back.
  X509* certificate = SSL_get1_peer_certificate(stream.native_handle());
  if (certificate != nullptr) {
    // Zeroed, so that a certificate without a common name gives an empty subject. A longer name
    // would be cut to 255 characters.
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name,
                              sizeof name);
    reply.subject = name;
    X509_free(certificate);
  }
  http::request<http::string_body> request(http::verb::post, "/mcp", 11);
  request.set(http::field::host, "localhost:" + std::to_string(port));
  for (const auto& [name, value] : mcpHeaders(key)) request.set(name, value);
  request.body() = body;
  // Works out Content-Length from the body, so it has to come after the body is set.
  request.prepare_payload();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  reply.status = response.result_int();
  reply.body = response.body();
  return reply;
}

TEST(HttpDeploymentTest, ServesHttpsAndReloadsTheCertificateOnSighup) {
  TempFolder folder;
  makeCertificate(folder, "first.localhost");
  // With --quiet no access lines are written, so each nextLine() below reads what the server says
  // about a reload and not a line about a request.
  auto server = std::make_unique<HttpServerProcess>(
      folder, std::vector<std::string>{"--no-auth", "--quiet", "--tls-cert",
                                       folder.file("cert.pem").string(), "--tls-key",
                                       folder.file("key.pem").string()});
  ASSERT_TRUE(server->started()) << server->firstLine();
  EXPECT_TRUE(server->firstLine().find("https://") != std::string::npos) << server->firstLine();

  TlsReply first = postOverTls(server->port(), kPing, "");
  EXPECT_EQ(first.subject, "first.localhost");
  EXPECT_EQ(first.status, 200U);
  // The members come back in alphabetical order, not in the order of the request, and the text is
  // compared exactly.
  EXPECT_EQ(first.body, R"({"id":1,"jsonrpc":"2.0","result":{}})");

  // Plain HTTP to the TLS port is not served.
  {
    testing::HttpConnection plain(server->port());
    plain.send(testing::requestBytes("POST", "/mcp", server->port(), mcpHeaders(""), kPing));
    EXPECT_FALSE(plain.read());
  }

  makeCertificate(folder, "second.localhost");
  server->process().kill(SIGHUP);
  // Reading this line is also what orders the steps: the signal is handled at some later moment,
  // and a request sent before the line came could still meet the first certificate.
  EXPECT_EQ(server->nextLine(), "orvane-mcp: reloaded the TLS certificate and key");
  TlsReply second = postOverTls(server->port(), kPing, "");
  EXPECT_EQ(second.subject, "second.localhost");
  EXPECT_EQ(second.status, 200U);

  // A broken certificate on reload keeps the one in use.
  { std::ofstream(folder.file("cert.pem")) << "not a certificate\n"; }
  // The block above has already closed the file, so its text is on disk before the signal goes
  // out.
  server->process().kill(SIGHUP);
  auto line = server->nextLine();
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("keeping the previous ones"), std::string::npos) << *line;
  // The name is checked on a new connection, which shows that the failed reload has not stopped
  // the server from taking further handshakes.
  EXPECT_EQ(postOverTls(server->port(), kPing, "").subject, "second.localhost");

  EXPECT_TRUE(server->stop().exitedWith(0));
}

// A port that was free a moment ago on 127.0.0.1.
std::uint16_t freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, and getsockname() below tells which one it was.
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

int countServed(const std::string& log) {
  int count = 0;
  // The spaces at both ends keep longer paths and refused requests out: " POST /mcp 401 " does not
  // match, nor does " POST /mcpx 200 ".
  for (std::size_t at = log.find(" POST /mcp 200 "); at != std::string::npos;
       at = log.find(" POST /mcp 200 ", at + 1)) {
    ++count;
  }
  return count;
}

// The arguments are pasted in as JSON, so they must be a complete object such as
// {"query":"haproxy"}; nothing is quoted or escaped here.
std::string toolCall(int id, const std::string& tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments +
         "}}";
}

// The text of a successful tool call's reply, parsed.
boost::json::value toolValue(const testing::HttpReply& reply) {
  EXPECT_EQ(reply.status, 200U) << reply.body;
  auto result = boost::json::parse(reply.body).at("result");
  EXPECT_EQ(result.at("isError"), false) << reply.body;
  // A tool's answer is JSON inside a JSON string, hence the second parse: the text
  // {\"title\":\"Shared\"} becomes an object whose title is Shared.
  return boost::json::parse(result.at("content").at(0).at("text").as_string());
}

TEST(HttpPostgresTest, TwoInstancesBehindHaproxyShareOneLibrary) {
  TempFolder folder;
  testing::PostgresRole role = testing::PostgresCluster::shared().newRole();
  ProcessOutcome imported = testing::importRecordsInto(
      folder, role.uri(),
      R"({"recordName":"categories","recordType":"Categories","payload":{"categories":["Home"]}})"
      "\n");
  ASSERT_TRUE(imported.exitedWith(0)) << imported.describe();

  // The key goes into the keys file of the folder that both servers are given, so one key is
  // accepted whichever instance the balancer picks.
  ProcessOutcome added = testing::runProcess(
      testing::kLibraryBinary, {"--keys", folder.file("keys").string(), "key", "add", "client"},
      testing::programEnvironment(folder.path(), role.uri()), "");
  ASSERT_TRUE(added.exitedWith(0)) << added.describe();
  // Cuts off the newline after the printed key, which could not go into a header.
  const std::string key = added.out.substr(0, added.out.size() - 1);

  // No --quiet here, because the access logs are counted at the end.
  std::vector<std::string> args = {"--keys", folder.file("keys").string(), "--workers", "2"};
  HttpServerProcess first(folder, args, role.uri());
  HttpServerProcess second(folder, args, role.uri());
  ASSERT_TRUE(first.started()) << first.firstLine();
  ASSERT_TRUE(second.started()) << second.firstLine();

  const std::uint16_t port = freePort();
  {
    std::ofstream config(folder.file("haproxy.cfg"));
    // With http-server-close haproxy ends its connection to an instance after each response, and
    // roundrobin gives the next request to the other one.
    config << "global\n  maxconn 200\n"
              "defaults\n  mode http\n  timeout connect 5s\n  timeout client 60s\n"
              "  timeout server 60s\n  option http-server-close\n"
              "frontend mcp\n  bind 127.0.0.1:"
           << port
           << "\n  default_backend orvane\n"
              "backend orvane\n  balance roundrobin\n"
              "  server first 127.0.0.1:"
           << first.port() << "\n  server second 127.0.0.1:" << second.port() << "\n";
  }
  testing::ChildOptions options;
  // With -db haproxy stays in the foreground, so the child process is haproxy itself and the
  // SIGTERM below reaches it.
  options.args = {"-f", folder.file("haproxy.cfg").string(), "-db"};
  ChildProcess haproxy("/usr/sbin/haproxy", options);
  // Wait until haproxy listens (the hang guard of the harness ends a
  // haproxy that never does).
  bool listening = false;
  // Up to 500 tries with 20 ms between them, which is about 10 seconds.
  for (int attempt = 0; attempt < 500 && !listening; ++attempt) {
    try {
      // The probe only connects and sends no request, so it adds nothing to the requests counted
      // at the end.
      testing::HttpConnection probe(port);
      listening = true;
    } catch (const std::runtime_error&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_TRUE(listening) << "haproxy did not start";

  // One client, one request after another, each on a connection of its own:
  // the balancer alternates between the instances.
  auto created = toolValue(
      postMcp(port, toolCall(1, "create_memory", R"({"title":"Shared","text":"through haproxy"})"),
              mcpHeaders(key)));
  const std::string id(created.at("id").as_string());
  // With strict alternation the create goes to one instance, each get to the other and each search
  // back to the first, so the memory is read through an instance that did not write it. The update
  // then falls to the second instance and the last get to the first.
  for (int i = 0; i < 6; ++i) {
    auto got = toolValue(postMcp(
        port, toolCall(2 + i, "get_memory", R"({"memory_id":")" + id + R"("})"), mcpHeaders(key)));
    EXPECT_EQ(got.at("title"), "Shared");
    auto found = toolValue(postMcp(
        port, toolCall(20 + i, "search_memories", R"({"query":"haproxy"})"), mcpHeaders(key)));
    EXPECT_EQ(found.as_array().size(), 1U);
  }
  auto updated = toolValue(postMcp(
      port, toolCall(40, "update_memory", R"({"memory_id":")" + id + R"(","isFavorite":true})"),
      mcpHeaders(key)));
  EXPECT_EQ(updated.at("isFavorite"), true);
  auto seen = toolValue(postMcp(
      port, toolCall(41, "get_memory", R"({"memory_id":")" + id + R"("})"), mcpHeaders(key)));
  EXPECT_EQ(seen.at("isFavorite"), true);

  haproxy.kill(SIGTERM);
  haproxy.finish();
  ProcessOutcome firstLog = first.stop();
  ProcessOutcome secondLog = second.stop();
  EXPECT_TRUE(firstLog.exitedWith(0)) << firstLog.describe();
  EXPECT_TRUE(secondLog.exitedWith(0)) << secondLog.describe();
  // 15 requests, alternating: both instances answered about half.
  EXPECT_GE(countServed(firstLog.out), 5) << firstLog.out;
  EXPECT_GE(countServed(secondLog.out), 5) << secondLog.out;
  // One create, 6 x 2 requests in the loop, one update and one last get make 15. Strict
  // alternation splits them 8 to 7, and the bounds of 5 above leave some room.
  EXPECT_EQ(countServed(firstLog.out) + countServed(secondLog.out), 15);
}

}  // namespace
}  // namespace orvane::e2e
