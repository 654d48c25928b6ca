/*
 * Starts a server program in a forked child and talks to it over three pipes, keeping the child's
 * output and error text in two buffers until a caller asks for them. Sending and waiting both
 * empty those pipes as they go, so neither side blocks on a full one. Lines are cut from the
 * output buffer, and whatever is left goes into the final result together with the exit status. A
 * descriptor or process id of -1 means closed or reaped, which lets finishing and destruction
 * follow each other. The end of the code makes and removes temporary folders.
 */
#include "tests/hardening/child_server.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace orvane::hardening {
namespace {

[[noreturn]] void throwErrno(const std::string& what) {
  // Reads errno, so it must be called straight after the failing call, before another one can
  // overwrite it.
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

bool steersServer(std::string_view name) {
  return name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_") ||
         name == "ORVANE_LIBRARY" || name == "HOME" || name.starts_with("XDG_");
}

void closeFd(int& fd) {
  // The -1 makes a second close harmless; otherwise it could hit a descriptor number that has
  // since been reused.
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what is ready on `fd` into `buffer`; closes `fd` at its end.
void drain(int& fd, std::string& buffer) {
  char chunk[65536];
  ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n > 0) {
    buffer.append(chunk, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    closeFd(fd);
  }
}

std::optional<std::string> takeLine(std::string& buffer) {
  // "a\nb" yields "a" and leaves "b" buffered until its own line feed arrives.
  std::size_t end = buffer.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = buffer.substr(0, end);
  buffer.erase(0, end + 1);
  return line;
}

}  // namespace

bool canRunAs(uid_t user, gid_t group) {
  // The switch is tried in a throwaway child because a process that gives up root this way cannot
  // take it back.
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    bool changed = ::setgroups(0, nullptr) == 0 && ::setgid(group) == 0 && ::setuid(user) == 0;
    // The user must also reach the server binary: a checkout inside a
    // private folder (mode 0700) is out of its reach.
    ::_exit(changed && ::access(kServerBinary, X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ChildEnd::describe() const {
  std::string text = termSignal != 0 ? "ended by signal " + std::to_string(termSignal)
                                     : "exit status " + std::to_string(exitCode);
  if (!err.empty()) text += "; standard error: " + err.substr(0, 2000);
  return text;
}

ChildServer::ChildServer(const ChildOptions& options) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::size_t eq = text.find('=');
    // Dropping these names first means the entries added below are the only ones of their name.
    if (eq == std::string_view::npos || steersServer(text.substr(0, eq))) continue;
    env.emplace_back(text);
  }
  env.push_back("ORVANE_LIBRARY=" + options.library.string());
  env.push_back("HOME=" + options.home.string());
  env.push_back("LC_ALL=C.UTF-8");
  std::vector<char*> envp;
  // These pointers refer into the strings of env, so env must not grow or change from here on.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = kServerBinary;
  char* argv[] = {program.data(), nullptr};

  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps the parent's pipe ends out of the server. If it inherited the write end of
  // its own input, it would never see that input end. The copies made by dup2 lack the flag and
  // stay open.
  if (::pipe2(inPipe, O_CLOEXEC) != 0) throwErrno("pipe");
  if (::pipe2(outPipe, O_CLOEXEC) != 0) throwErrno("pipe");
  if (::pipe2(errPipe, O_CLOEXEC) != 0) throwErrno("pipe");
  // This process must see a child that stops reading as a failed write.
  ::signal(SIGPIPE, SIG_IGN);

  const rlimit limit{options.fileSizeLimit.value_or(0), options.fileSizeLimit.value_or(0)};
  const rlimit addressSpace{options.addressSpaceLimit.value_or(0),
                            options.addressSpaceLimit.value_or(0)};
  // Built before the fork, since allocating memory is not async-signal-safe.
  const std::string directory =
      options.workingDirectory ? options.workingDirectory->string() : std::string();
  pid_t pid = ::fork();
  if (pid < 0) throwErrno("fork");
  if (pid == 0) {
    // The child: async-signal-safe calls only.
    ::dup2(inPipe[0], 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    // An ignored signal stays ignored across exec, so the SIG_IGN set above for SIGPIPE would
    // otherwise reach the server.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal : {SIGPIPE, SIGXFSZ, SIGTERM, SIGINT})
      ::sigaction(signal, &defaultAction, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (options.fileSizeLimit && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    // Exit status 126 means the setup failed, 127 that exec did. The folder is entered before the
    // user changes, so with the caller's rights.
    if (options.workingDirectory && ::chdir(directory.c_str()) != 0) ::_exit(126);
    // Groups go first: after setuid to an ordinary user the process may no longer change them.
    if (options.group && (::setgroups(0, nullptr) != 0 || ::setgid(*options.group) != 0)) {
      ::_exit(126);
    }
    if (options.user && ::setuid(*options.user) != 0) ::_exit(126);
    // Last: the limit must not keep the child from getting this far.
    if (options.addressSpaceLimit && ::setrlimit(RLIMIT_AS, &addressSpace) != 0) ::_exit(126);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  pid_ = pid;
  in_ = inPipe[1];
  out_ = outPipe[0];
  err_ = errPipe[0];
  ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
}

ChildServer::~ChildServer() {
  closeFd(in_);
  closeFd(out_);
  closeFd(err_);
  // After finish() the id is -1, so no signal goes to a process that may since have received the
  // same number.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool ChildServer::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (in_ < 0) return false;
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {in_, POLLOUT, 0};
    if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
    // The 120 seconds apply to each wait, not to the whole call; running out returns false with
    // the input still open.
    int ready = ::poll(fds, count, 120000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_) {
        // The input is non-blocking, so this takes only what fits; the rest waits for the next
        // poll.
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

bool ChildServer::pump(std::chrono::milliseconds timeout) {
  if (out_ < 0 && err_ < 0) return false;
  pollfd fds[2];
  nfds_t count = 0;
  if (out_ >= 0) fds[count++] = {out_, POLLIN, 0};
  if (err_ >= 0) fds[count++] = {err_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(fds, count, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  for (nfds_t i = 0; i < count; ++i) {
    // A hang-up also sets revents; the read then returns 0 and drain() closes the descriptor.
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == out_) {
      drain(out_, outBuffer_);
    } else {
      drain(err_, errBuffer_);
    }
  }
  return true;
}

std::optional<std::string> ChildServer::readLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looking in the buffer first returns lines that have already arrived, even when the output is
    // closed or the time is up.
    if (auto line = takeLine(outBuffer_)) return line;
    // Recomputed each round, because pump() also returns for error text or part of a line.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (out_ < 0 || left.count() <= 0) return std::nullopt;
    pump(left);
  }
}

std::optional<std::string> ChildServer::readyLine() {
  // Reading continues until nothing is ready, but one call returns one line; further lines stay
  // buffered.
  while (out_ >= 0 && pump(std::chrono::milliseconds(0))) {
  }
  return takeLine(outBuffer_);
}

void ChildServer::kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

ChildEnd ChildServer::finish(std::chrono::milliseconds timeout) {
  // End of input comes first, as a server that reads until then would otherwise keep running until
  // the timeout.
  closeFd(in_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out_ >= 0 || err_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !pump(left)) break;
  }
  closeFd(out_);
  closeFd(err_);
  ChildEnd end;
  if (pid_ > 0) {
    // Still running after the output ended or the time ran out: a hang.
    int status = 0;
    pid_t done;
    // A result of 0 means still running, so the child is checked about every millisecond until the
    // same deadline.
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      ::usleep(1000);
    }
    if (done == 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    // Exit status 3 gives exitCode 3 and termSignal 0; death by SIGKILL leaves exitCode at -1 and
    // sets termSignal to 9.
    if (WIFEXITED(status)) end.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.termSignal = WTERMSIG(status);
    pid_ = -1;
  }
  end.err = std::move(errBuffer_);
  end.rest = std::move(outBuffer_);
  return end;
}

ScratchFolder::ScratchFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orvane-hardening-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern then holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) throwErrno("mkdtemp");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // Rights are added to a folder before the iterator steps into it, so one left unreadable can
  // still be entered and emptied.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace orvane::hardening
