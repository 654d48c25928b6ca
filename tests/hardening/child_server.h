// Running orvane-mcp as a child process under conditions a test sets up: a
// file size limit, another user, a signal to end it at any moment.
//
// The child is started with fork and exec, its standard input, output and
// error on pipes of this process. Between fork and exec it only sets what
// ChildOptions asks for (all calls there are async-signal-safe). Its
// environment is this process's environment without the variables that
// steer the server (locale variables, ORVANE_LIBRARY, HOME, XDG_*), plus the
// library, home and locale of the options.
//
// Failures of the harness itself (no pipe, fork failed) throw
// std::runtime_error: they end the test, they are not what is tested.
#ifndef ORVANE_TESTS_HARDENING_CHILD_SERVER_H_
#define ORVANE_TESTS_HARDENING_CHILD_SERVER_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::hardening {

// The server binary, fixed by the build.
inline constexpr char kServerBinary[] = ORVANE_MCP_BINARY;

struct ChildOptions {
  std::filesystem::path library;  // ORVANE_LIBRARY
  std::filesystem::path home;     // HOME
  // RLIMIT_FSIZE of the child in bytes. The child starts with SIGXFSZ at its
  // default action, as any program started from a shell does.
  std::optional<std::uint64_t> fileSizeLimit;
  // Run the child as this user and group (needs root).
  std::optional<uid_t> user;
  std::optional<gid_t> group;
  // RLIMIT_AS of the child in bytes: allocations beyond it fail.
  std::optional<std::uint64_t> addressSpaceLimit;
  // The child's working directory (else this process's).
  std::optional<std::filesystem::path> workingDirectory;
};

// True when a child of this process can switch to `user` and `group` (root
// that is not confined, say in a container without that right) and then
// execute the server binary.
bool canRunAs(uid_t user, gid_t group);

// How a child ended.
struct ChildEnd {
  int exitCode = -1;   // exit status when it exited by itself
  int termSignal = 0;  // the signal that ended it, else 0
  std::string err;     // everything it wrote to standard error
  std::string rest;    // output not yet returned by readLine()

  std::string describe() const;
};

class ChildServer {
 public:
  explicit ChildServer(const ChildOptions& options);
  // Kills the child if it still runs, and reaps it.
  ~ChildServer();
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all of `bytes` to the child's input, reading its output
  // meanwhile. False when the child no longer reads.
  bool write(std::string_view bytes);

  // The next complete output line (without line feed); nothing when the
  // output ended, or when no line came within `timeout`.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Complete lines that arrived so far, without waiting.
  std::optional<std::string> readyLine();

  // Sends `signal` to the child.
  void kill(int signal);

  // Closes the child's input, reads everything left (until the output ends,
  // at most `timeout`) and reaps the child. A child still running after the
  // timeout is killed with SIGKILL.
  ChildEnd finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  // Reads what output or error is ready within `timeout`; false when both
  // have ended or nothing came.
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outBuffer_;
  std::string errBuffer_;
};

// A new empty folder under $TMPDIR (or /tmp), removed with everything in it
// at the end, after its contents have been made writable again.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace orvane::hardening

#endif  // ORVANE_TESTS_HARDENING_CHILD_SERVER_H_
