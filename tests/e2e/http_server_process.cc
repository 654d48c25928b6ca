/*
 * Runs the server through /bin/sh with both output streams merged, then reads its first line and
 * takes the port from it. If that line is missing or has another form, port_ stays 0, which
 * callers see through started(), and firstLine_ keeps whatever text came.
 */
#include "http_server_process.h"

#include <csignal>
#include <string_view>

namespace orvane::e2e {

HttpServerProcess::HttpServerProcess(const testing::TempFolder& folder,
                                     std::vector<std::string> args, const std::string& library) {
  testing::ChildOptions options =
      testing::programOptions(folder.path(), library.empty() ? testing::libraryFile(folder)
                                                             : std::filesystem::path(library));
  bool hasHttp = false;
  for (const std::string& arg : args) hasHttp = hasHttp || arg == "--http";
  // The exec makes the server replace the shell, so signals sent to the child reach the server
  // itself.
  options.args = {"-c", "exec \"$0\" \"$@\" 2>&1", testing::kServerBinary};
  if (!hasHttp) {
    options.args.push_back("--http");
    options.args.push_back("127.0.0.1:0");
  }
  options.args.insert(options.args.end(), args.begin(), args.end());
  process_ = std::make_unique<testing::ChildProcess>("/bin/sh", options);
  auto line = process_->readLine();
  if (!line) return;
  firstLine_ = *line;
  // "orvane-mcp: serving http://127.0.0.1:PORT/mcp" (or https://).
  const std::string_view serving = firstLine_;
  const std::size_t colon = serving.rfind(':');
  if (serving.starts_with("orvane-mcp: serving http") && serving.ends_with("/mcp") &&
      colon != std::string_view::npos) {
    // The 4 is the length of "/mcp": from ":8080/mcp" this leaves "8080".
    const std::string digits(serving.substr(colon + 1, serving.size() - colon - 1 - 4));
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
      port_ = static_cast<std::uint16_t>(std::stoi(digits));
    }
  }
}

testing::ProcessOutcome HttpServerProcess::stop() {
  process_->kill(SIGTERM);
  return process_->finish();
}

}  // namespace orvane::e2e
