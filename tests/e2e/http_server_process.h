// orvane-mcp --http as a child of a test, on a free loopback port.
#ifndef ORVANE_TESTS_E2E_HTTP_SERVER_PROCESS_H_
#define ORVANE_TESTS_E2E_HTTP_SERVER_PROCESS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/orvane_binaries.h"

namespace orvane::e2e {

// Starts `orvane-mcp --http 127.0.0.1:0 ARGS` (or with the --http that ARGS
// gives) with the folder's library and home, and waits for the line that
// names its port. Standard error comes out on the child's standard output,
// so that the access log can be read line by line.
class HttpServerProcess {
 public:
  HttpServerProcess(const testing::TempFolder& folder, std::vector<std::string> args,
                    const std::string& library = "");

  std::uint16_t port() const { return port_; }
  // Whether the server started (the serving line came).
  bool started() const { return port_ != 0; }
  const std::string& firstLine() const { return firstLine_; }
  testing::ChildProcess& process() { return *process_; }
  // The next line of the server's standard error.
  std::optional<std::string> nextLine() { return process_->readLine(); }
  // SIGTERM, then the rest of its output and how it ended.
  testing::ProcessOutcome stop();

 private:
  std::unique_ptr<testing::ChildProcess> process_;
  std::uint16_t port_ = 0;
  std::string firstLine_;
};

}  // namespace orvane::e2e

#endif  // ORVANE_TESTS_E2E_HTTP_SERVER_PROCESS_H_
