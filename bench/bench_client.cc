// orvane-bench-client: times the start and the ping round trip of a program
// that answers one line for each line it reads, with as little of its own
// cost as a client can have (one write and blocking reads per round trip).
//
//   orvane-bench-client [--first LINE] [--ping LINE] [--starts N] [--pings N]
//                       -- PROGRAM [ARGUMENT...]
//
// Start: spawns PROGRAM N times (default 20), writes --first (default an MCP
// "initialize" request) and times from just before the spawn to the end of
// the first reply line; then closes its input and waits for it to exit.
// Ping: spawns PROGRAM once more, sends --first, then writes --ping (default
// an MCP "ping" request) N times (default 1000), timing each round trip, and
// reads the CPU time the program spent on them from /proc.
//
// Prints one JSON object on standard output: {"start_us": [...],
// "ping_us": [...], "ping_cpu_us": total}. The environment passes through to
// PROGRAM. Exits non-zero, with a message on standard error, when PROGRAM
// cannot be started or stops answering.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

constexpr char kInitialize[] =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"orvane-bench","version":"1.0"}}})";
constexpr char kPing[] = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
// How long a reply may take before the program counts as hung.
constexpr int kReplyTimeoutMs = 60'000;

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& message) {
  std::cerr << "orvane-bench-client: " << message << "\n";
  std::exit(1);
}

double microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// A running PROGRAM with its standard input and output on pipes.
class Child {
 public:
  explicit Child(const std::vector<char*>& argv) {
    int input[2];
    int output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
      die(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    if (spawned != 0) die(std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned));
    in_ = input[1];
    out_ = output[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  ~Child() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  pid_t pid() const { return pid_; }

  void send(std::string_view line) {
    std::string data(line);
    data += '\n';
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = write(in_, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) die(std::string("write: ") + std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
  }

  // Reads up to and including the next line break; the line is dropped.
  void receiveLine() {
    while (true) {
      auto at = buffer_.find('\n');
      if (at != std::string::npos) {
        buffer_.erase(0, at + 1);
        return;
      }
      pollfd ready{out_, POLLIN, 0};
      int polled = poll(&ready, 1, kReplyTimeoutMs);
      if (polled < 0 && errno == EINTR) continue;
      if (polled == 0) die("no reply within a minute");
      char chunk[1 << 16];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) die("the program closed its output");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Sends end of input: the program is expected to exit.
  void closeInput() {
    close(in_);
    in_ = -1;
  }

  // CPU time of all the program's threads so far, in nanoseconds.
  long long cpuNanoseconds() const {
    long long total = 0;
    std::error_code error;
    auto tasks = std::filesystem::path("/proc") / std::to_string(pid_) / "task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::ifstream stat(task.path() / "schedstat");
      long long onCpu = 0;
      if (stat >> onCpu) total += onCpu;
    }
    return total;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

void printList(const char* name, const std::vector<double>& values) {
  std::printf("\"%s\":[", name);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::printf("%s%.3f", i == 0 ? "" : ",", values[i]);
  }
  std::printf("]");
}

int toCount(const char* text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 10'000'000) {
    die(std::string("not a count: ") + text);
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  std::string first = kInitialize;
  std::string ping = kPing;
  int starts = 20;
  int pings = 1000;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view option = argv[i];
    if (option == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) die("missing value after " + std::string(option));
    if (option == "--first") {
      first = argv[++i];
    } else if (option == "--ping") {
      ping = argv[++i];
    } else if (option == "--starts") {
      starts = toCount(argv[++i]);
    } else if (option == "--pings") {
      pings = toCount(argv[++i]);
    } else {
      die("unknown option " + std::string(option));
    }
  }
  if (i >= argc) {
    std::cerr << "Usage: orvane-bench-client [--first LINE] [--ping LINE] [--starts N] "
                 "[--pings N] -- PROGRAM [ARGUMENT...]\n";
    return 2;
  }
  std::vector<char*> program(argv + i, argv + argc);
  program.push_back(nullptr);
  // A program that exits early must not end this one.
  signal(SIGPIPE, SIG_IGN);

  std::vector<double> startTimes;
  for (int n = 0; n < starts; ++n) {
    auto begin = Clock::now();
    Child child(program);
    child.send(first);
    child.receiveLine();
    startTimes.push_back(microseconds(Clock::now() - begin));
    child.closeInput();
  }

  std::vector<double> pingTimes;
  long long pingCpu = 0;
  if (pings > 0) {
    Child child(program);
    child.send(first);
    child.receiveLine();
    pingTimes.reserve(static_cast<std::size_t>(pings));
    long long cpuBefore = child.cpuNanoseconds();
    for (int n = 0; n < pings; ++n) {
      auto begin = Clock::now();
      child.send(ping);
      child.receiveLine();
      pingTimes.push_back(microseconds(Clock::now() - begin));
    }
    pingCpu = child.cpuNanoseconds() - cpuBefore;
    child.closeInput();
  }

  std::printf("{");
  printList("start_us", startTimes);
  std::printf(",");
  printList("ping_us", pingTimes);
  std::printf(",\"ping_cpu_us\":%.3f}\n", static_cast<double>(pingCpu) / 1000.0);
  return 0;
}
