// A TCP relay on 127.0.0.1 between a client and a server, that cuts
// connections on purpose: it forwards both ways until a connection has
// carried a given number of bytes from the server, then closes both sides
// of it at once, as a network that fails mid-answer does.
//
// Only loopback addresses are used. Failures to set it up throw
// std::runtime_error.
#ifndef ORVANE_TESTS_POSTGRES_CUTTING_PROXY_H_
#define ORVANE_TESTS_POSTGRES_CUTTING_PROXY_H_

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

namespace orvane::testing {

class CuttingProxy {
 public:
  // Relays to 127.0.0.1:`targetPort`; passes everything until cut() says
  // otherwise.
  explicit CuttingProxy(int targetPort);
  // Closes every connection and stops the relay.
  ~CuttingProxy();
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  // The port it listens on.
  int port() const { return port_; }

  // The open connection and the ones after it, `connections` of them in
  // all (0: every one from now on, -1: none), are cut once they carried
  // `bytes` more bytes from the server; the others pass untouched.
  void cut(std::size_t bytes, int connections);

  // How many connections were cut so far.
  int cuts() const { return cuts_; }

 private:
  void serve();
  void relay(int client, int server);

  int targetPort_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::size_t cutBytes_ = 0;
  int toCut_ = 0;                      // connections still to cut, the open one included; -1: all
  std::optional<std::size_t> budget_;  // of the open connection
  std::atomic<int> cuts_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace orvane::testing

#endif  // ORVANE_TESTS_POSTGRES_CUTTING_PROXY_H_
