/*
 * Starts a child with its three standard streams on pipes, then moves bytes with poll() rounds
 * that serve whichever pipe is ready. spawn() hands over this side's descriptors, and a descriptor
 * of -1 means closed, which is how the loops know what is left to wait for. The one-shot run keeps
 * its state in local variables, while the conversation form keeps output in two buffers that
 * write() and pump() fill and readLine() and finish() empty. Both end in reap(), which collects
 * the exit status, after a kill if a poll round stayed silent for the whole hang guard.
 */
#include "tests/e2e/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace orvane::e2e {
namespace {

[[noreturn]] void throwErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Variables that change what the server does; a test sets them itself.
bool steersServer(std::string_view name) {
  return name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_") ||
         name == "ORVANE_LIBRARY" || name == "HOME" || name.starts_with("XDG_");
}

// Filters the inherited variables first and applies the changes after, so a caller can set a
// filtered name such as HOME again. Names end at the first '=': "A=b=c" gives name A and value
// "b=c".
std::vector<std::string> childEnvironment(const EnvironmentChanges& changes) {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    size_t eq = text.find('=');
    if (eq == std::string_view::npos || steersServer(text.substr(0, eq))) continue;
    vars.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
  }
  for (const auto& [name, value] : changes) {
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

// The result points into `strings`, which must stay alive and unchanged while it is used. The
// closing null pointer marks the end of argv and envp.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Resetting to -1 makes a second call harmless and keeps a reused descriptor number from being
// closed by mistake.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Spawned {
  pid_t pid;
  int in, out, err;  // our ends: write to in, read from out and err
};

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

Spawned spawn(const std::string& program, const std::vector<std::string>& args,
              const EnvironmentChanges& env, ChildPipes pipes = ChildPipes::blocking) {
  // A child that stops reading must give this process an error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);

  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps this side's ends out of every child. A child holding the write end of its
  // own input, or of another child's, would keep that input from ever reaching end of file.
  if (::pipe2(inPipe, O_CLOEXEC) != 0) throwErrno("pipe");
  if (::pipe2(outPipe, O_CLOEXEC) != 0) throwErrno("pipe");
  if (::pipe2(errPipe, O_CLOEXEC) != 0) throwErrno("pipe");
  // The flag belongs to the open pipe end, so the child's copies have it.
  if (pipes == ChildPipes::nonBlockingInput || pipes == ChildPipes::nonBlocking) {
    setNonBlocking(inPipe[0]);
  }
  if (pipes == ChildPipes::nonBlockingOutput || pipes == ChildPipes::nonBlocking) {
    setNonBlocking(outPipe[1]);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies; the originals close at exec.
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);

  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = childEnvironment(env);
  auto argvPointers = pointers(argv);
  auto envPointers = pointers(envp);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argvPointers.data(),
                         envPointers.data());
  // The child's ends are closed here too: while this process held a write end of the output pipes,
  // reading them would never report end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    // posix_spawn returns its error instead of setting errno. It is copied only after the close()
    // calls, which may change errno themselves.
    errno = rc;
    throwErrno("posix_spawn " + program);
  }
  // poll() promises room for some bytes, not for all. A blocking write of a large input could wait
  // on a child that is itself waiting for its output to be read.
  setNonBlocking(inPipe[1]);
  return {pid, inPipe[1], outPipe[0], errPipe[0]};
}

// Reads what is ready on `fd` into `buffer`; closes `fd` at end of file.
void drain(int& fd, std::string& buffer) {
  char chunk[65536];
  // One read per ready report, so it does not block. EINTR and EAGAIN leave the descriptor open
  // for the next round; any other error counts as the end of the stream.
  ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n > 0) {
    buffer.append(chunk, static_cast<size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    closeFd(fd);
  }
}

// Without `kill` this waits for as long as the child runs. Only one of exitCode and termSignal is
// set; the other keeps its default.
void reap(pid_t pid, bool kill, ProcessOutcome& outcome) {
  if (kill) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throwErrno("waitpid");
  }
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.termSignal = WTERMSIG(status);
}

}  // namespace

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orvane-e2e-XXXXXX";
  // mkdtemp replaces the six X's in place, so `pattern` holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throwErrno("mkdtemp");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ProcessOutcome::describe() const {
  std::string text;
  if (hangGuard) text += "killed by the hang guard; ";
  if (termSignal != 0) {
    text += "ended by signal " + std::to_string(termSignal);
  } else {
    text += "exit status " + std::to_string(exitCode);
  }
  text += "; " + std::to_string(out.size()) + " bytes of output";
  if (!err.empty()) text += "; standard error: " + err.substr(0, 2000);
  return text;
}

ProcessOutcome runProcess(const std::string& program, const std::vector<std::string>& args,
                          const EnvironmentChanges& env, std::string_view input) {
  Spawned child = spawn(program, args, env);
  ProcessOutcome outcome;
  size_t written = 0;
  if (input.empty()) closeFd(child.in);
  // Ends when both output streams have ended, even if input is left unsent.
  while (child.out >= 0 || child.err >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    if (child.in >= 0) fds[count++] = {child.in, POLLOUT, 0};
    if (child.out >= 0) fds[count++] = {child.out, POLLIN, 0};
    if (child.err >= 0) fds[count++] = {child.err, POLLIN, 0};
    // The timeout is 120 * 1000 = 120000 ms and starts afresh each round, so it limits silence,
    // not the total running time.
    int ready = ::poll(fds, count, static_cast<int>(kHangGuard.count() * 1000));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      outcome.hangGuard = true;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Hang-ups and errors also show in revents, so the read or write below runs and finds out
      // that the pipe has ended.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == child.in) {
        ssize_t n = ::write(child.in, input.data() + written, input.size() - written);
        // A write may take only part: if 65536 of 100000 bytes go in, the next round continues at
        // offset 65536 with 34464 left.
        if (n > 0) written += static_cast<size_t>(n);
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
  reap(child.pid, outcome.hangGuard, outcome);
  return outcome;
}

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& args,
                             const EnvironmentChanges& env, ChildPipes pipes) {
  Spawned child = spawn(program, args, env, pipes);
  pid_ = child.pid;
  in_ = child.in;
  out_ = child.out;
  err_ = child.err;
}

ServerProcess::~ServerProcess() {
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
  // finish() sets pid_ to -1, so this runs only for a child not yet reaped. Its pid cannot have
  // been reused, even if it has already exited.
  if (pid_ > 0) {
    ProcessOutcome ignored;
    reap(pid_, true, ignored);
  }
}

// Output that arrives while writing goes to the buffers, where readLine() finds it later. False
// can also mean that the hang guard ran out, and part of `bytes` may have been sent by then.
bool ServerProcess::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (in_ < 0) return false;
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {in_, POLLOUT, 0};
    if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
    int ready = ::poll(fds, count, static_cast<int>(kHangGuard.count() * 1000));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      // The flag is never reset: readLine() then returns only lines already buffered, and finish()
      // kills the child.
      guardRanOut_ = true;
      return false;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_) {
        ssize_t n = ::write(in_, bytes.data(), bytes.size());
        if (n > 0) {
          bytes.remove_prefix(static_cast<size_t>(n));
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

// Serves one successful poll round per call; the loop repeats only after EINTR. A round that
// merely saw a stream end still returns true, and the call after the last end returns false.
bool ServerProcess::pump() {
  while (out_ >= 0 || err_ >= 0) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
    int ready = ::poll(fds, count, static_cast<int>(kHangGuard.count() * 1000));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      guardRanOut_ = true;
      return false;
    }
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
  return false;
}

std::optional<std::string> ServerProcess::readLine() {
  while (true) {
    // Searches the buffer before reading, since one read can bring several lines. With "a\nb\nc"
    // buffered, two calls return "a" and "b", and "c" stays.
    size_t end = outBuffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = outBuffer_.substr(0, end);
      outBuffer_.erase(0, end + 1);
      return line;
    }
    if (out_ < 0 || guardRanOut_ || !pump()) return std::nullopt;
  }
}

void ServerProcess::closeOutput() {
  closeFd(out_);
  // Lines received but not yet read are dropped as well, so readLine() returns nothing from here
  // on.
  outBuffer_.clear();
}

// To be called once, as it gives up the child's pid. Input is closed first so that a child reading
// to end of file can stop, and the pipes are drained before the wait so that it cannot block on a
// full one.
ProcessOutcome ServerProcess::finish() {
  closeFd(in_);
  while (!guardRanOut_ && pump()) {
  }
  ProcessOutcome outcome;
  outcome.hangGuard = guardRanOut_;
  closeFd(out_);
  closeFd(err_);
  reap(pid_, guardRanOut_, outcome);
  pid_ = -1;
  outcome.out = std::move(outBuffer_);
  outcome.err = std::move(errBuffer_);
  // A moved-from string has an unspecified value, so both buffers are emptied explicitly.
  outBuffer_.clear();
  errBuffer_.clear();
  return outcome;
}

}  // namespace orvane::e2e
