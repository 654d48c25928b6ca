// Running a program as a child process of a test: the real binaries under
// test, the tools they are checked with.
//
// A child is started with fork and exec, its standard input, output and
// error on pipes of this process. Between fork and exec it only does what
// ChildOptions asks for, with async-signal-safe calls. runProcess() feeds
// all input at once and collects everything; ChildProcess keeps the pipes
// open for a conversation of one request, one reply. Both read output and
// error while they write input, so a child that answers before it has read
// everything never blocks either side.
//
// Errors of the harness itself (no pipe, fork failed) are thrown as
// std::runtime_error: they end the test, they are not what is tested.
#ifndef ORVANE_TESTS_SUPPORT_CHILD_PROCESS_H_
#define ORVANE_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::testing {

// Environment changes on top of the starting environment: a value sets the
// variable, nothing removes it. Later entries win.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// How the child's ends of its standard input and output pipes behave.
// A non-blocking end has O_NONBLOCK set, as a parent whose event loop
// shares it would leave it: a read or write that cannot go on at once fails
// with EAGAIN instead of waiting.
enum class ChildPipes {
  blocking,
  nonBlockingInput,
  nonBlockingOutput,
  nonBlocking,  // both
};

struct ChildOptions {
  // The arguments after argv[0] (which is the program itself).
  std::vector<std::string> args;
  // The child's environment is this process's environment (nothing when
  // `clearEnvironment`) with these changes.
  EnvironmentChanges environment;
  bool clearEnvironment = false;
  // The child's working directory (else this process's).
  std::optional<std::filesystem::path> workingDirectory;
  ChildPipes pipes = ChildPipes::blocking;
  // RLIMIT_FSIZE in bytes. The child starts with SIGXFSZ, SIGPIPE, SIGTERM
  // and SIGINT at their default actions and no signal blocked, as any
  // program started from a shell does.
  std::optional<std::uint64_t> fileSizeLimit;
  // RLIMIT_AS in bytes, set last: allocations beyond it fail.
  std::optional<std::uint64_t> addressSpaceLimit;
  // Run the child as this user and group (needs root).
  std::optional<uid_t> user;
  std::optional<gid_t> group;
};

// How a child ended and what it wrote.
struct ProcessOutcome {
  std::string out;         // standard output not returned by readLine()
  std::string err;         // every byte of standard error
  int exitCode = -1;       // the exit status when the child exited by itself
  int termSignal = 0;      // the signal that ended it, else 0
  bool hangGuard = false;  // true when the child was killed for not finishing

  bool exitedWith(int code) const { return termSignal == 0 && !hangGuard && exitCode == code; }
  // A one-line account for assertion messages.
  std::string describe() const;
};

// How long a child may stay silent (no output, no input taken, no exit)
// before it is killed. Not a timing check: it only turns a hung child into a
// failure.
inline constexpr std::chrono::milliseconds kHangGuard = std::chrono::seconds(120);

// Runs `program`, writes `input` to its standard input, closes it, and
// collects output and error until the child has exited.
ProcessOutcome runProcess(const std::string& program, const ChildOptions& options,
                          std::string_view input);
// The same with only arguments and environment changes.
ProcessOutcome runProcess(const std::string& program, const std::vector<std::string>& args,
                          const EnvironmentChanges& environment, std::string_view input);

// A running child with open pipes, for request-by-request conversations.
class ChildProcess {
 public:
  // Starts the child; throws std::runtime_error when it cannot be started. A
  // program that cannot be executed ends the child with status 127, a
  // setting it cannot take with 126.
  ChildProcess(const std::string& program, const ChildOptions& options);
  // Closes the pipes and, if the child is still running, kills and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Writes all of `bytes` to the child's standard input, reading its output
  // meanwhile. False when the child no longer reads (its input is closed) or
  // the hang guard ran out.
  bool write(std::string_view bytes);

  // The next line of standard output without its line feed. Nothing when the
  // output ended first (the bytes after the last line feed stay for
  // finish()) or no complete line came within `timeout`.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout = kHangGuard);

  // Closes this side of the child's standard output, as a client that stops
  // listening does; later output of the child has no reader.
  void closeOutput();

  // Sends `signal` to the child.
  void kill(int signal);

  // Closes standard input, reads the rest of output and error and reaps the
  // child. A child silent for `guard` (no output, no exit) is killed with
  // SIGKILL and reported with hangGuard set.
  ProcessOutcome finish(std::chrono::milliseconds guard = kHangGuard);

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

// True when a child of this process can switch to `user` and `group` (root
// that is not confined, say in a container without that right) and then
// execute `program`.
bool canRunAs(uid_t user, gid_t group, const std::string& program);

}  // namespace orvane::testing

#endif  // ORVANE_TESTS_SUPPORT_CHILD_PROCESS_H_
