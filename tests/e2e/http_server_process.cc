#include "http_server_process.h"

#include <csignal>
#include <regex>

namespace orvane::e2e {

HttpServerProcess::HttpServerProcess(const testing::TempFolder& folder,
                                     std::vector<std::string> args, const std::string& library) {
  testing::ChildOptions options =
      testing::programOptions(folder.path(), library.empty() ? testing::libraryFile(folder)
                                                             : std::filesystem::path(library));
  bool hasHttp = false;
  for (const std::string& arg : args) hasHttp = hasHttp || arg == "--http";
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
  static const std::regex kServing(R"(^orvane-mcp: serving https?://.*:(\d+)/mcp$)");
  std::smatch match;
  if (std::regex_match(firstLine_, match, kServing)) {
    port_ = static_cast<std::uint16_t>(std::stoi(match[1].str()));
  }
}

testing::ProcessOutcome HttpServerProcess::stop() {
  process_->kill(SIGTERM);
  return process_->finish();
}

}  // namespace orvane::e2e
