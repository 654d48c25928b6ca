/*
 * Starts a program with fork and execve on three pipes, moves bytes through poll loops until its
 * output ends, then collects its exit status. spawn() does the set-up and hands back this
 * process's pipe ends; runProcess() serves them in one loop, while ChildProcess keeps them as
 * members and moves data whenever it is asked to write, read a line or finish. Both routes wait
 * with waitFor(), read with drain() and collect the exit with reap(). A descriptor of -1 stands
 * for a closed pipe, and the loops end on that state.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace orvane::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Goes through a map so that each name appears once in the result. Changes apply in order: over an
// inherited A=0, the changes A=1 and then A removed leave no A at all.
std::vector<std::string> childEnvironment(const ChildOptions& options) {
  std::map<std::string, std::string> vars;
  if (!options.clearEnvironment) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string_view text(*entry);
      std::size_t eq = text.find('=');
      if (eq == std::string_view::npos) continue;
      vars.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
  }
  for (const auto& [name, value] : options.environment) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
  return result;
}

// The result points into the strings' own buffers, so `strings` must stay alive and unchanged
// until execve. The final null ends the list, as execve requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Setting -1 makes a second call harmless; the kernel may already have given the old number to
// another open file.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

struct Spawned {
  pid_t pid;
  int in, out, err;  // our ends: write to in, read from out and err
};

// After the fork the parent closes its copies of the child's ends: while a write end stayed open
// here, reading output would never reach end of file.
Spawned spawn(const std::string& program, const ChildOptions& options) {
  // A child that stops reading must give this process an error, not a signal.
  ::signal(SIGPIPE, SIG_IGN);

  // Everything the child needs is prepared here: after fork it may not
  // allocate.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envp = childEnvironment(options);
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envPointers = pointers(envp);
  const std::string directory =
      options.workingDirectory ? options.workingDirectory->string() : std::string();
  // The zeros only fill in for an absent option; setrlimit is called only when the option is set.
  const rlimit fileSize{options.fileSizeLimit.value_or(0), options.fileSizeLimit.value_or(0)};
  const rlimit addressSpace{options.addressSpaceLimit.value_or(0),
                            options.addressSpaceLimit.value_or(0)};

  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps these ends out of executed programs. A child that kept the write end of
  // its own input pipe would never see that input end.
  if (::pipe2(inPipe, O_CLOEXEC) != 0) throwErrno("pipe");
  if (::pipe2(outPipe, O_CLOEXEC) != 0) throwErrno("pipe");
  if (::pipe2(errPipe, O_CLOEXEC) != 0) throwErrno("pipe");
  // The flag belongs to the open pipe end, so the child's copies have it.
  if (options.pipes == ChildPipes::nonBlockingInput || options.pipes == ChildPipes::nonBlocking) {
    setNonBlocking(inPipe[0]);
  }
  if (options.pipes == ChildPipes::nonBlockingOutput || options.pipes == ChildPipes::nonBlocking) {
    setNonBlocking(outPipe[1]);
  }

  pid_t pid = ::fork();
  if (pid < 0) throwErrno("fork");
  if (pid == 0) {
    // The child: async-signal-safe calls only. dup2 clears close-on-exec on
    // the copies; the originals close at exec.
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    // An ignored signal stays ignored across execve, as does the signal mask, so the SIGPIPE
    // setting made above would otherwise reach the program.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal : {SIGPIPE, SIGXFSZ, SIGTERM, SIGINT}) {
      ::sigaction(signal, &defaultAction, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.fileSizeLimit && ::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) ::_exit(126);
    if (options.workingDirectory && ::chdir(directory.c_str()) != 0) ::_exit(126);
    // Groups change before the user, because giving up root with setuid also gives up the right to
    // change groups.
    if (options.group && (::setgroups(0, nullptr) != 0 || ::setgid(*options.group) != 0)) {
      ::_exit(126);
    }
    if (options.user && ::setuid(*options.user) != 0) ::_exit(126);
    // Last: the limit must not keep the child from getting this far.
    if (options.addressSpaceLimit && ::setrlimit(RLIMIT_AS, &addressSpace) != 0) ::_exit(126);
    ::execve(program.c_str(), argvPointers.data(), envPointers.data());
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // A blocking write could wait for a child that is itself waiting for its output to be read.
  setNonBlocking(inPipe[1]);
  return {pid, inPipe[1], outPipe[0], errPipe[0]};
}

// Reads what is ready on `fd` into `buffer`; closes `fd` at end of file.
void drain(int& fd, std::string& buffer) {
  char chunk[65536];
  ssize_t n = ::read(fd, chunk, sizeof chunk);
  // One read per call; poll reports again whatever is left. EINTR and EAGAIN leave the descriptor
  // open for another try, while other errors count as the end, so the callers' loops still finish.
  if (n > 0) {
    buffer.append(chunk, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    closeFd(fd);
  }
}

// Waits up to `timeout` for one of `fds`; the number ready, 0 on timeout.
int waitFor(pollfd* fds, nfds_t count, milliseconds timeout) {
  // Fixed once, so that interrupted polls do not lengthen the wait.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    // Clamped at 0 because poll takes a negative timeout as waiting without limit.
    int ready = ::poll(fds, count, static_cast<int>(std::max<milliseconds::rep>(left.count(), 0)));
    if (ready >= 0 || errno != EINTR) return ready < 0 ? 0 : ready;
  }
}

// Reaps `pid`, killing it when it has not exited within `guard`.
void reap(pid_t pid, milliseconds guard, ProcessOutcome& outcome) {
  const auto deadline = Clock::now() + guard;
  int status = 0;
  pid_t done;
  // Polls because waitpid has no timeout. With a guard of 0 it still looks once, so a child that
  // has already exited keeps its own status and is not killed.
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    ::usleep(1000);
  }
  if (done == 0) {
    outcome.hangGuard = true;
    ::kill(pid, SIGKILL);
    while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  if (done < 0) throwErrno("waitpid");
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.termSignal = WTERMSIG(status);
}

}  // namespace

// A child killed while silent gives, for example, "killed by the hang guard; ended by signal 9; 0
// bytes of output left".
std::string ProcessOutcome::describe() const {
  std::string text;
  if (hangGuard) text += "killed by the hang guard; ";
  if (termSignal != 0) {
    text += "ended by signal " + std::to_string(termSignal);
  } else {
    text += "exit status " + std::to_string(exitCode);
  }
  text += "; " + std::to_string(out.size()) + " bytes of output left";
  if (!err.empty()) text += "; standard error: " + err.substr(0, 2000);
  return text;
}

ProcessOutcome runProcess(const std::string& program, const ChildOptions& options,
                          std::string_view input) {
  Spawned child = spawn(program, options);
  ProcessOutcome outcome;
  std::size_t written = 0;
  if (input.empty()) closeFd(child.in);
  // Runs until both output pipes end, not until the input is written; input still unsent by then
  // is dropped.
  while (child.out >= 0 || child.err >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    if (child.in >= 0) fds[count++] = {child.in, POLLOUT, 0};
    if (child.out >= 0) fds[count++] = {child.out, POLLIN, 0};
    if (child.err >= 0) fds[count++] = {child.err, POLLIN, 0};
    // Each round starts a fresh guard, so it limits silence and not the total running time.
    if (waitFor(fds, count, kHangGuard) == 0) {
      outcome.hangGuard = true;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Tests for any event, not just the requested one: a hang-up or error must also lead to the
      // read or write that closes the descriptor.
      if (fds[i].revents == 0) continue;
      // Matched by descriptor, since closed pipes are left out and positions in `fds` shift.
      if (fds[i].fd == child.in) {
        ssize_t n = ::write(child.in, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // A child that closed its input has chosen not to read the rest.
        if (written == input.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          closeFd(child.in);
        }
      } else if (fds[i].fd == child.out) {
        drain(child.out, outcome.out);
      } else {
        drain(child.err, outcome.err);
      }
    }
  }
  closeFd(child.in);
  closeFd(child.out);
  closeFd(child.err);
  // Ended output does not mean the child has exited, so it gets a guard of its own; after a hang
  // it is killed without a second wait.
  reap(child.pid, outcome.hangGuard ? milliseconds(0) : kHangGuard, outcome);
  return outcome;
}

ProcessOutcome runProcess(const std::string& program, const std::vector<std::string>& args,
                          const EnvironmentChanges& environment, std::string_view input) {
  ChildOptions options;
  options.args = args;
  options.environment = environment;
  return runProcess(program, options, input);
}

ChildProcess::ChildProcess(const std::string& program, const ChildOptions& options) {
  Spawned child = spawn(program, options);
  pid_ = child.pid;
  in_ = child.in;
  out_ = child.out;
  err_ = child.err;
}

ChildProcess::~ChildProcess() {
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
  // finish() sets pid_ to -1, so a child already reaped is not waited for again.
  if (pid_ > 0) {
    ProcessOutcome ignored;
    reap(pid_, milliseconds(0), ignored);
  }
}

// Output read meanwhile goes to the buffers that readLine() and finish() use. The input stays open
// afterwards, ready for the next request.
bool ChildProcess::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (in_ < 0) return false;
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {in_, POLLOUT, 0};
    if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
    if (waitFor(fds, count, kHangGuard) == 0) return false;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_) {
        ssize_t n = ::write(in_, bytes.data(), bytes.size());
        if (n > 0) {
          bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          closeFd(in_);
          return false;
        }
      } else if (fds[i].fd == out_) {
        drain(out_, outBuffer_);
      } else {
        drain(err_, errBuffer_);
      }
    }
  }
  return true;
}

// True means only that something was ready, which may be just an end of file, so callers check
// their own condition again.
bool ChildProcess::pump(milliseconds timeout) {
  if (out_ < 0 && err_ < 0) return false;
  pollfd fds[2];
  nfds_t count = 0;
  if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
  if (waitFor(fds, count, timeout) == 0) return false;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == out_) {
      drain(out_, outBuffer_);
    } else {
      drain(err_, errBuffer_);
    }
  }
  return true;
}

// Looks in the buffer before the pipe, so lines outlive the end of output: with "a\nb" buffered
// and the pipe closed, the first call returns "a", the next nothing, and "b" stays.
std::optional<std::string> ChildProcess::readLine(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::size_t end = outBuffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = outBuffer_.substr(0, end);
      outBuffer_.erase(0, end + 1);
      return line;
    }
    // Measured against one deadline, so a child that keeps writing only to standard error cannot
    // extend the wait.
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (out_ < 0 || left.count() <= 0) return std::nullopt;
    pump(left);
  }
}

// Lines already received but not yet returned are dropped too.
void ChildProcess::closeOutput() {
  closeFd(out_);
  outBuffer_.clear();
}

void ChildProcess::kill(int signal) {
  // The check matters: kill() with -1 would signal every process this one may signal.
  if (pid_ > 0) ::kill(pid_, signal);
}

ProcessOutcome ChildProcess::finish(milliseconds guard) {
  // Comes first so that a child waiting for more input sees its end and can exit.
  closeFd(in_);
  ProcessOutcome outcome;
  while (out_ >= 0 || err_ >= 0) {
    if (!pump(guard)) {
      outcome.hangGuard = true;
      break;
    }
  }
  closeFd(out_);
  closeFd(err_);
  if (pid_ > 0) {
    reap(pid_, outcome.hangGuard ? milliseconds(0) : guard, outcome);
    pid_ = -1;
  }
  // A moved-from string has no specified content, hence the clearing below.
  outcome.out = std::move(outBuffer_);
  outcome.err = std::move(errBuffer_);
  outBuffer_.clear();
  errBuffer_.clear();
  return outcome;
}

// Tries the switch in a short-lived child, as it could not be undone in this process; the answer
// comes back as the exit status. access() checks with the real user and group, which setuid and
// setgid also change when called by root.
bool canRunAs(uid_t user, gid_t group, const std::string& program) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    bool changed = ::setgroups(0, nullptr) == 0 && ::setgid(group) == 0 && ::setuid(user) == 0;
    // The user must also reach the program: a checkout inside a private
    // folder (mode 0700) is out of its reach.
    ::_exit(changed && ::access(program.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace orvane::testing
