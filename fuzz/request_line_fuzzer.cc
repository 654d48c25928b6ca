// Fuzz target: bytes on standard input through the whole request path: line
// splitting, UTF-8 repair, parsing, the MCP methods, tool dispatch and every
// store operation against a small library that holds locked memories and
// hidden values.
//
// Checks, whatever the input: every output line is one complete JSON-RPC
// reply, there are no more replies than input lines, no secret word reaches
// the output, locked memories and hidden values stay as they were.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/memory_record_database.h"
#include "common/text_locale.h"
#include "fuzz/fuzz_library.h"
#include "server/message_loop.h"
#include "server/request_handler.h"
#include "server/tool_dispatcher.h"
#include "store/cloudkit_memory_store.h"

namespace {

constexpr double kNow = 790000000.0;

int memoryFile(const char* name) {
  int fd = ::memfd_create(name, MFD_CLOEXEC);
  orvane::fuzz::require(fd >= 0, "memfd_create failed");
  return fd;
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    orvane::fuzz::require(n > 0, "writing the input failed");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string readAll(int fd) {
  std::string bytes;
  ::lseek(fd, 0, SEEK_SET);
  char chunk[65536];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
    bytes.append(chunk, static_cast<std::size_t>(n));
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  cloud::MemoryRecordDatabase db;
  fuzz::seedLibrary(db);
  store::CloudKitMemoryStore store(db, text::TextLocale::root(), [] { return kNow; });
  server::ToolDispatcher tools([&]() -> store::CloudKitMemoryStore& { return store; });
  server::RequestHandler handler(tools);

  int in = memoryFile("input");
  int out = memoryFile("output");
  writeAll(in, data, size);
  ::lseek(in, 0, SEEK_SET);
  server::runMessageLoop(in, out, handler);
  std::string output = readAll(out);
  ::close(in);
  ::close(out);

  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t inputLines = 0;
  for (char c : input) inputLines += c == '\n';
  if (!input.empty() && input.back() != '\n') ++inputLines;

  std::size_t replies = 0;
  std::string_view rest = output;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    fuzz::require(end != std::string_view::npos, "the output ends inside a reply");
    fuzz::checkReplyLine(rest.substr(0, end));
    rest.remove_prefix(end + 1);
    ++replies;
  }
  fuzz::require(replies <= inputLines, "more replies than input lines");
  fuzz::checkNoSecrets(output, db);
  fuzz::checkSecretsUnchanged(db);
  return 0;
}
