// Running the real binaries as child processes for end-to-end tests.
//
// A child is started with posix_spawn, its standard input, output and error
// connected to pipes of this process. runProcess() feeds all input at once
// and collects everything; ServerProcess keeps the pipes open for a
// conversation of one request, one reply. Both read output and error while
// they write input, so a child that answers before it has read everything
// never blocks either side.
//
// The child's environment is this process's environment without the
// variables that steer the server (the POSIX locale variables, ORVANE_LIBRARY
// and the XDG/HOME folders), plus the changes the caller gives. Tests thus
// never depend on the developer's locale or touch the developer's library.
//
// Errors of the harness itself (no pipe, spawn failed) are thrown as
// std::runtime_error: they end the test, they are not what is tested.
#ifndef ORVANE_TESTS_E2E_SERVER_PROCESS_H_
#define ORVANE_TESTS_E2E_SERVER_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::e2e {

// A new empty folder under the system's temporary folder ($TMPDIR or /tmp),
// removed with everything in it when the object goes. Not copyable.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `name` inside the folder; nothing is created.
  std::filesystem::path file(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Environment changes on top of the cleaned environment: a value sets the
// variable, nothing removes it. Later entries win.
using EnvironmentChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// How a child ended and what it wrote.
struct ProcessOutcome {
  std::string out;         // every byte of standard output
  std::string err;         // every byte of standard error
  int exitCode = -1;       // the exit status when the child exited by itself
  int termSignal = 0;      // the signal that ended it, else 0
  bool hangGuard = false;  // true when the child was killed for not finishing

  bool exitedWith(int code) const { return termSignal == 0 && !hangGuard && exitCode == code; }
  // A one-line account for assertion messages.
  std::string describe() const;
};

// How long a child may stay silent (no output, no input taken) before it is
// killed. Not a timing check: it only turns a hung child into a failure.
inline constexpr std::chrono::seconds kHangGuard{120};

// Runs `program` with `args` (argv[0] is the program itself), writes `input`
// to its standard input, closes it, and collects output and error until the
// child has exited.
ProcessOutcome runProcess(const std::string& program, const std::vector<std::string>& args,
                          const EnvironmentChanges& env, std::string_view input);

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

// A running child with open pipes, for request-by-request conversations.
class ServerProcess {
 public:
  // Starts the child; throws std::runtime_error when it cannot be spawned.
  ServerProcess(const std::string& program, const std::vector<std::string>& args,
                const EnvironmentChanges& env, ChildPipes pipes = ChildPipes::blocking);
  // Closes the pipes and, if the child is still running, kills and reaps it.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Writes all of `bytes` to the child's standard input. False when the child
  // no longer reads (its input is closed).
  bool write(std::string_view bytes);

  // The next line of standard output without its line feed. Nothing when the
  // output ended first (the bytes after the last line feed stay for
  // finish()) or the hang guard ran out.
  std::optional<std::string> readLine();

  // Closes this side of the child's standard output, as a client that stops
  // listening does; later output of the child has no reader.
  void closeOutput();

  // Closes standard input, reads the rest of output and error and waits for
  // the child. `out` holds only what readLine() has not returned; `err`
  // holds everything the child wrote to standard error.
  ProcessOutcome finish();

 private:
  // Reads whatever output or error is ready within the hang guard. False
  // when both have ended or the guard ran out.
  bool pump();

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string outBuffer_;
  std::string errBuffer_;
  bool guardRanOut_ = false;
};

}  // namespace orvane::e2e

#endif  // ORVANE_TESTS_E2E_SERVER_PROCESS_H_
