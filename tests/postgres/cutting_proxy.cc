#include "tests/postgres/cutting_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace orvane::testing {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

CuttingProxy::CuttingProxy(int targetPort) : targetPort_(targetPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::pipe(wake_) != 0) {
    throw std::runtime_error("cannot set up the proxy");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

CuttingProxy::~CuttingProxy() {
  stopping_ = true;
  char byte = 0;
  (void)!::write(wake_[1], &byte, 1);
  thread_.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void CuttingProxy::cut(std::size_t bytes, int connections) {
  std::lock_guard<std::mutex> lock(mutex_);
  cutBytes_ = bytes;
  toCut_ = connections == 0 ? -1 : std::max(connections, 0);
  budget_.reset();
  if (toCut_ != 0) budget_ = bytes;
}

// One thread serves every connection, one after another while the client
// holds one open: the tests open one connection at a time.
void CuttingProxy::serve() {
  while (!stopping_) {
    pollfd waiting[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(waiting, 2, -1) <= 0 || (waiting[1].revents & POLLIN) != 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = loopback(targetPort_);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      ::close(client);
      if (server >= 0) ::close(server);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      budget_.reset();
      if (toCut_ != 0) budget_ = cutBytes_;
    }
    relay(client, server);
    ::close(client);
    ::close(server);
  }
}

void CuttingProxy::relay(int client, int server) {
  std::vector<char> buffer(1 << 16);
  while (!stopping_) {
    pollfd ends[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(ends, 3, -1) <= 0) continue;
    if ((ends[2].revents & POLLIN) != 0) return;
    for (int side = 0; side < 2; ++side) {
      if ((ends[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const int from = side == 0 ? client : server;
      const int to = side == 0 ? server : client;
      std::size_t wanted = buffer.size();
      if (side == 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (budget_) wanted = std::min(wanted, *budget_);
      }
      ssize_t got = ::read(from, buffer.data(), wanted);
      if (got <= 0) return;
      for (ssize_t sent = 0; sent < got;) {
        ssize_t written =
            ::send(to, buffer.data() + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
        if (written <= 0) return;
        sent += written;
      }
      if (side == 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (budget_ && (*budget_ -= static_cast<std::size_t>(got)) == 0) {
          ++cuts_;
          if (toCut_ > 0) --toCut_;
          budget_.reset();
          return;
        }
      }
    }
  }
}

}  // namespace orvane::testing
