// orvane-http-bench: the network server against the standard-input server,
// on one library, in one run: ping and each kind of search, with one client
// and with many concurrent clients; median, 99th percentile and requests per
// second, errors, the server's CPU use and its peak memory.
//
//   orvane-http-bench --server ORVANE_MCP --tool ORVANE_LIBRARY --library FILE
//                     [--clients 32] [--single N] [--each N] [--workers N]
//
// With one client, the two servers get the same requests interleaved, one at
// a time (--single per kind, default 60). With many, each of --clients
// threads keeps one connection to the network server (each its own
// keep-alive connection, its own key check per request) and sends --each
// requests (default 10); the standard-input side runs one server process per
// client, as MCP clients that start their own server do. The network server
// runs with a key (made with ORVANE_LIBRARY in a temporary keys file), its
// access log off, and --workers (default: one per core).
//
// Prints a Markdown report on standard output. The environment passes
// through to both servers (set LC_ALL as for the other benchmarks).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Measures request latency, throughput, CPU and peak memory of two server processes and prints the
// comparison as tables. main makes a key, starts the network server and learns its port from its
// first error line, then runs the one-client rounds and after them the threaded rounds.
// StdioServer and HttpClient offer the same blocking call(), so both sides can be driven by the
// same requests, and each kind of request yields a pair of Measure values, standard input first
// and HTTP second. The report matches those pairs to the kinds by index. CPU and memory come from
// /proc, so they have to be read while the servers still run.
extern char** environ;

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Ends the whole process from whichever thread calls it. It throws nothing, so the catch in the
// client threads does not turn a dead standard-input server into a counted error.
[[noreturn]] void die(const std::string& message) {
  std::cerr << "orvane-http-bench: " << message << "\n";
  std::exit(1);
}

// A child with pipes on its standard input, output and error.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts args[0], which has to be a path because posix_spawn does not search PATH. The caller owns
// the three returned descriptors and the process, and hands both back through stopChild.
Child spawnChild(const std::vector<std::string>& args) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps later children from inheriting these pipe ends. Without it, a second server
  // would hold a copy of the first one's input, and closing ours would no longer give the first
  // one end of input. The dup2 actions below make copies without the flag, so the child keeps its
  // own three.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    die("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which outlive the spawn call. The array has to end
  // with a null pointer.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    die("cannot start " + args[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  child.in = in[1];
  child.out = out[0];
  child.err = err[0];
  return child;
}

// Ends and reaps a child, blocking until it exits. A signal of 0 sends none and relies on the
// child leaving at end of input. The output pipes are closed only after the wait, so that a last
// write by the child does not hit a closed pipe. The descriptors are not reset, so call this once
// per child.
void stopChild(Child& child, int signal) {
  if (child.in >= 0) ::close(child.in);
  if (signal != 0) ::kill(child.pid, signal);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  for (int fd : {child.out, child.err}) {
    if (fd >= 0) ::close(fd);
  }
}

// A line of `fd`, buffered in `pending`.
std::string readLine(int fd, std::string& pending) {
  // One read may bring part of a line or several lines. Whatever follows the first line break
  // stays in `pending`, so the caller must pass the same string for each read of one descriptor.
  for (;;) {
    std::size_t end = pending.find('\n');
    if (end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return line;
    }
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) die("a server stopped answering");
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

void writeAll(int fd, const std::string& bytes) {
  // A pipe may take only part of the bytes, so the loop goes on from where the last write stopped.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) die("a server stopped reading");
    done += static_cast<std::size_t>(n);
  }
}

// Peak resident memory (VmHWM) of a process, in KiB.
long peakMemory(pid_t pid) {
  // The kernel drops this entry once the process has been reaped, and the result is then 0, so ask
  // before stopChild.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

// CPU time of a process (all threads), in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field is the program's name in parentheses and may itself hold blanks or
  // parentheses, so splitting starts after the last ')' and the blank behind it. values[0] is then
  // field 3, which puts field 14 at index 11 and field 15 at index 12. Both count clock ticks: at
  // 100 ticks a second, 150 + 50 ticks make 2 seconds.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  std::vector<std::string> values;
  while (fields >> field) values.push_back(field);
  // utime and stime are fields 14 and 15 of the whole line: 12 and 13 here.
  return (std::stod(values.at(11)) + std::stod(values.at(12))) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string initializeRequest() {
  return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":)"
         R"("2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";
}

// The standard-input server: one process, one request at a time.
class StdioServer {
 public:
  explicit StdioServer(const std::string& binary) : child_(spawnChild({binary})) {
    // The handshake is done here and its reply dropped, so process start and initialization stay
    // out of the timings.
    call(initializeRequest());
  }
  ~StdioServer() { stopChild(child_, 0); }
  std::string call(const std::string& request) {
    // The line break ends the request, so the request itself must not contain one.
    writeAll(child_.in, request + "\n");
    return readLine(child_.out, pending_);
  }
  pid_t pid() const { return child_.pid; }

 private:
  Child child_;
  std::string pending_;
};

// One keep-alive connection to the network server.
class HttpClient {
 public:
  HttpClient(std::uint16_t port, std::string key) : port_(port), key_(std::move(key)) {
    socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    // Turns off Nagle's algorithm, which could hold back small writes and add its delay to the
    // measured round trip.
    socket_.set_option(tcp::no_delay(true));
  }
  // The reply body; throws on a status other than 200.
  std::string call(const std::string& body) {
    // 11 means HTTP/1.1, where a connection stays open unless one side says otherwise; that lets
    // one socket serve repeated calls.
    http::request<http::string_body> request(http::verb::post, "/mcp", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    request.set(http::field::accept, "application/json, text/event-stream");
    request.set(http::field::content_type, "application/json");
    request.set(http::field::authorization, "Bearer " + key_);
    request.body() = body;
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    request.prepare_payload();
    http::write(socket_, request);
    http::response<http::string_body> response;
    // The buffer is a member because a read may take in bytes beyond this response, which the next
    // read then needs. Connection errors throw here as well, and the client threads count them
    // like a bad status.
    http::read(socket_, buffer_, response);
    if (response.result_int() != 200) {
      throw std::runtime_error("status " + std::to_string(response.result_int()));
    }
    return response.body();
  }

 private:
  // Must be declared before socket_, which is built from it and has to be destroyed first.
  net::io_context context_;
  tcp::socket socket_{context_};
  beast::flat_buffer buffer_;
  std::uint16_t port_;
  std::string key_;
};

// The samples of one kind of request on one server. wallSeconds is the sum of the latencies in the
// one-client rounds and real elapsed time in the threaded ones; serverCpuSeconds is filled only in
// the latter.
struct Measure {
  std::vector<double> micros;
  double wallSeconds = 0;
  int errors = 0;
  double serverCpuSeconds = 0;

  double percentile(double p) const {
    if (micros.empty()) return 0;
    std::vector<double> sorted = micros;
    std::sort(sorted.begin(), sorted.end());
    // Picks the nearest actual sample, without interpolation. With 60 samples, p = 0.5 gives 29.5,
    // rounded to index 30, and p = 0.99 gives 58.41, so index 58, the second largest.
    auto index = static_cast<std::size_t>(std::lround(p * static_cast<double>(sorted.size() - 1)));
    return sorted[std::min(index, sorted.size() - 1)];
  }
  double perSecond() const {
    return wallSeconds > 0 ? static_cast<double>(micros.size()) / wallSeconds : 0;
  }
};

// A text search keeps the check cheap. A missing "result" covers protocol errors, and
// "isError":true covers a tool that failed inside a valid result. The match needs compact JSON
// with no blank after the colon. Quotes within JSON strings are escaped, so returned text cannot
// match by accident.
bool isFailure(const std::string& reply) {
  return reply.find("\"result\"") == std::string::npos ||
         reply.find("\"isError\":true") != std::string::npos;
}

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Kind {
  std::string name;
  std::string request;
};

// The query goes into the JSON unescaped, so it must hold no quotes, backslashes or control
// characters.
std::string searchRequest(const std::string& query) {
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"search_memories",)"
         R"("arguments":{"query":")" +
         query + R"("}}})";
}

// Returns the value after the first argument equal to `name`. An empty fallback marks the option
// as required.
std::string argument(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  if (fallback.empty()) die(name + " is needed");
  return fallback;
}

std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string server = argument(argc, argv, "--server", "");
  const std::string tool = argument(argc, argv, "--tool", "");
  const std::string library = argument(argc, argv, "--library", "");
  const int clients = std::stoi(argument(argc, argv, "--clients", "32"));
  const int single = std::stoi(argument(argc, argv, "--single", "60"));
  const int each = std::stoi(argument(argc, argv, "--each", "10"));
  const std::string workers =
      argument(argc, argv, "--workers", std::to_string(std::thread::hardware_concurrency()));
  ::setenv("ORVANE_LIBRARY", library.c_str(), 1);
  ::signal(SIGPIPE, SIG_IGN);

  // A key in a keys file of our own.
  char folderTemplate[] = "/tmp/orvane-http-bench-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so folderTemplate names the real folder
  // from here on, including for the removal at the end.
  if (::mkdtemp(folderTemplate) == nullptr) die("mkdtemp");
  const std::string keys = std::string(folderTemplate) + "/keys";
  Child adding = spawnChild({tool, "--keys", keys, "key", "add", "bench"});
  std::string pending;
  // The tool's first output line is taken as the key. stopChild then waits for the tool to exit,
  // so the server below starts only after the tool is done with the keys file.
  const std::string key = readLine(adding.out, pending);
  stopChild(adding, 0);

  // Port 0 lets the system choose a free port, which is why the address has to be read back from
  // the server. Waiting for that line also keeps the first connection from coming too early.
  Child network = spawnChild({server, "--http", "127.0.0.1:0", "--keys", keys, "--quiet",
                              "--workers", workers, "--max-connections", "1024"});
  std::string errPending;
  const std::string serving = readLine(network.err, errPending);
  // "orvane-mcp: serving http://127.0.0.1:PORT/mcp"
  const std::size_t colon = serving.rfind(':');
  if (!serving.starts_with("orvane-mcp: serving http://") || !serving.ends_with("/mcp") ||
      colon == std::string::npos) {
    die("the network server said: " + serving);
  }
  // The last colon stands before the port, and stoi stops at the slash: "41873/mcp" gives 41873.
  const auto port = static_cast<std::uint16_t>(std::stoi(serving.substr(colon + 1)));

  // Results are stored in this order and looked up by index in the report, which also treats the
  // name "ping" specially.
  const std::vector<Kind> kinds = {
      {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})"},
      {"search: common word", searchRequest("time")},
      {"search: rare word", searchRequest("quokka")},
      {"search: two-word phrase", searchRequest("tax return")},
      {"search: accented word", searchRequest("café")},
      {"search: no match", searchRequest("zqxjvw")},
      {"search: empty query", searchRequest("")},
  };

  // One client: the same requests to both servers, interleaved.
  StdioServer stdio(server);
  HttpClient one(port, key);
  one.call(initializeRequest());
  std::vector<std::pair<Measure, Measure>> singleResults;
  for (const Kind& kind : kinds) {
    Measure overStdio, overHttp;
    stdio.call(kind.request);  // warm-up
    one.call(kind.request);
    // Alternating the servers request by request spreads changes in machine load over both.
    for (int i = 0; i < single; ++i) {
      auto start = Clock::now();
      std::string reply = stdio.call(kind.request);
      // The time is taken before the reply is checked, so the check is not part of it.
      overStdio.micros.push_back(since(start));
      overStdio.errors += isFailure(reply);
      start = Clock::now();
      reply = one.call(kind.request);
      overHttp.micros.push_back(since(start));
      overHttp.errors += isFailure(reply);
    }
    // Elapsed time would include the other server's turns, so the latencies are summed instead: 60
    // replies of 500 µs make 0.03 s, or 2000 requests per second.
    for (Measure* measure : {&overStdio, &overHttp}) {
      double total = std::accumulate(measure->micros.begin(), measure->micros.end(), 0.0);
      measure->wallSeconds = total / 1e6;
    }
    singleResults.emplace_back(std::move(overStdio), std::move(overHttp));
  }
  // VmHWM never falls while a server runs, so the one-client peaks have to be read before the many
  // clients start.
  const long httpPeakOne = peakMemory(network.pid);
  const long stdioPeakOne = peakMemory(stdio.pid());

  // Many clients at once.
  std::vector<std::pair<Measure, Measure>> manyResults;
  long stdioPeakMany = 0;
  std::vector<std::unique_ptr<StdioServer>> stdioServers;
  // Started once and kept for all kinds, so neither process start nor initialization falls within
  // a timed round.
  for (int c = 0; c < clients; ++c) stdioServers.push_back(std::make_unique<StdioServer>(server));
  std::vector<std::unique_ptr<HttpClient>> httpClients;
  for (const Kind& kind : kinds) {
    Measure overStdio, overHttp;
    // The sides take turns and never run together, so they do not compete for cores.
    for (bool network_side : {false, true}) {
      Measure& measure = network_side ? overHttp : overStdio;
      if (network_side) {
        // Fresh connections: the server closes those left idle longer than
        // its read timeout while the other side was measured.
        httpClients.clear();
        for (int c = 0; c < clients; ++c) {
          httpClients.push_back(std::make_unique<HttpClient>(port, key));
        }
      }
      // Each thread appends only to its own inner vector, and the outer one is not resized while
      // they run, so no lock is needed.
      std::vector<std::vector<double>> times(clients);
      std::atomic<int> errors{0};
      const double cpuBefore = network_side ? cpuSeconds(network.pid) : 0;
      double stdioCpuBefore = 0;
      if (!network_side) {
        for (auto& s : stdioServers) stdioCpuBefore += cpuSeconds(s->pid());
      }
      auto start = Clock::now();
      std::vector<std::thread> threads;
      for (int c = 0; c < clients; ++c) {
        // c is captured by value because the loop changes it while threads run. The rest is
        // captured by reference and stays alive until the joins below.
        threads.emplace_back([&, c] {
          for (int i = 0; i < each; ++i) {
            auto sent = Clock::now();
            try {
              std::string reply = network_side ? httpClients[c]->call(kind.request)
                                               : stdioServers[c]->call(kind.request);
              if (isFailure(reply)) ++errors;
            } catch (const std::exception&) {
              ++errors;
            }
            // Failed requests are timed too, so each side gets clients × each samples, 320 with
            // the defaults.
            times[c].push_back(since(sent));
          }
        });
      }
      // The times may be merged and the CPU read only after all threads have finished.
      for (auto& thread : threads) thread.join();
      measure.wallSeconds = since(start) / 1e6;
      for (auto& t : times) measure.micros.insert(measure.micros.end(), t.begin(), t.end());
      measure.errors = errors;
      if (network_side) {
        measure.serverCpuSeconds = cpuSeconds(network.pid) - cpuBefore;
      } else {
        double after = 0;
        for (auto& s : stdioServers) after += cpuSeconds(s->pid());
        measure.serverCpuSeconds = after - stdioCpuBefore;
      }
    }
    manyResults.emplace_back(std::move(overStdio), std::move(overHttp));
  }
  const long httpPeakMany = peakMemory(network.pid);
  // Resident memory includes pages shared between processes, so this sum counts a shared page once
  // for each process that has it resident.
  for (auto& s : stdioServers) stdioPeakMany += peakMemory(s->pid());
  stdioServers.clear();
  httpClients.clear();
  // The network server is asked to stop by signal, and its keys folder is removed only after it
  // has exited.
  stopChild(network, SIGTERM);
  std::filesystem::remove_all(folderTemplate);

  // The report.
  std::cout << "One client, " << single
            << " requests per kind, interleaved (µs; rps = one client's requests per second):\n\n"
            << "| request | stdio p50 | stdio p99 | stdio rps | HTTP p50 | HTTP p99 | HTTP rps | "
               "HTTP / stdio (p50) | errors |\n"
            << "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    // Ping shows the difference and the searches the ratio: medians of 400 and 900 µs give "+0.500
    // ms" for ping and "2.25×" for a search.
    const auto& [s, h] = singleResults[k];
    std::cout << "| " << kinds[k].name << " | " << fixed(s.percentile(0.5), 0) << " | "
              << fixed(s.percentile(0.99), 0) << " | " << fixed(s.perSecond(), 0) << " | "
              << fixed(h.percentile(0.5), 0) << " | " << fixed(h.percentile(0.99), 0) << " | "
              << fixed(h.perSecond(), 0) << " | "
              << (kinds[k].name == "ping"
                      ? "+" + fixed((h.percentile(0.5) - s.percentile(0.5)) / 1000.0, 3) + " ms"
                      : fixed(h.percentile(0.5) / s.percentile(0.5), 2) + "×")
              << " | " << s.errors + h.errors << " |\n";
  }
  std::cout << "\n"
            << clients << " concurrent clients, " << each
            << " requests each (µs; rps = all clients' requests per second; CPU = server CPU "
               "seconds per wall second, i.e. cores kept busy; stdio = one server process per "
               "client):\n\n"
            << "| request | stdio p50 | stdio p99 | stdio rps | stdio CPU | HTTP p50 | HTTP p99 | "
               "HTTP rps | HTTP CPU | errors |\n"
            << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    // The CPU columns divide CPU time by wall time: 4 CPU seconds within 0.5 s of wall time print
    // as 8.00.
    const auto& [s, h] = manyResults[k];
    std::cout << "| " << kinds[k].name << " | " << fixed(s.percentile(0.5), 0) << " | "
              << fixed(s.percentile(0.99), 0) << " | " << fixed(s.perSecond(), 0) << " | "
              << fixed(s.serverCpuSeconds / s.wallSeconds, 2) << " | "
              << fixed(h.percentile(0.5), 0) << " | " << fixed(h.percentile(0.99), 0) << " | "
              << fixed(h.perSecond(), 0) << " | " << fixed(h.serverCpuSeconds / h.wallSeconds, 2)
              << " | " << s.errors + h.errors << " |\n";
  }
  // Whole-number division from KiB to MiB drops the remainder, so 15871 KiB prints as 15 MiB.
  std::cout << "\nPeak resident memory (VmHWM): network server " << httpPeakOne / 1024
            << " MiB after one client, " << httpPeakMany / 1024 << " MiB after " << clients
            << " clients (" << workers << " workers); standard-input server " << stdioPeakOne / 1024
            << " MiB (one process), " << stdioPeakMany / 1024 << " MiB for " << clients
            << " processes together.\n";
  return 0;
}
