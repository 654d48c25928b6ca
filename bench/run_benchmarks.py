#!/usr/bin/env python3
"""Measures orvane-mcp against the storage floor and the reference server.

For each library size the driver generates (once, then cached in the work
folder) a library with generate_library.py, imports it with orvane-library,
and then drives three programs over pipes, one JSON line at a time:

  orvane   build/orvane-mcp, the server itself, on a copy of the library;
  floor    build/bench/orvane-floor, which reads every payload of the same
           file with one plain SELECT and nothing more;
  ref      the knowledge-graph memory server (@modelcontextprotocol/
           server-memory, installed into bench/reference/ by npm) on the same
           notes, when Node.js and the package are there;
  pg       build/orvane-mcp again, with the same library in PostgreSQL: a
           throwaway cluster on this machine (tests/postgres/cluster.sh,
           with fsync on), reached over its unix socket, into which the
           library file was moved with orvane-library export | import;
  pgfloor  build/bench/orvane-pg-floor, which reads every payload of that
           library with one plain binary COPY through libpq and nothing
           more.

Every timing is a round trip as a client sees it: from writing the request
to reading the whole reply line. Requests to the three programs are
interleaved, repetition by repetition, so that noise from other work on the
machine falls on all of them alike. Results: bench/results/results.csv, a
summary (also written into bench/README.md between its result markers) and
bench/results/search_vs_size.png (drawn with gnuplot when it is installed).
"""

import argparse
import csv
import datetime
import hashlib
import json
import os
import platform
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
ROOT_DIR = os.path.dirname(BENCH_DIR)
REFERENCE_SCRIPT = os.path.join(
    BENCH_DIR, "reference", "node_modules", "@modelcontextprotocol", "server-memory",
    "dist", "index.js")
PROTOCOL_VERSION = "2025-11-25"
SEARCH_KINDS = ["common", "rare", "phrase", "accented", "nomatch", "empty"]
SEARCH_LABELS = {
    "common": "common word", "rare": "rare word", "phrase": "two-word phrase",
    "accented": "accented word", "nomatch": "no match", "empty": "empty query",
}

CLUSTER_SCRIPT = os.path.join(ROOT_DIR, "tests", "postgres", "cluster.sh")
# The database of the PostgreSQL libraries; each size has a role of its own.
PG_DATABASE = "orvane_bench"

# The targets the server is held to, at the largest library.
# The floors of these targets are the reads of the file mapped into memory.
TARGET_SEARCH_VS_FLOOR = 1.5
# On PostgreSQL, every search and read against the same on the file (at the
# largest library and the one before), and against the PostgreSQL floor.
TARGET_PG_VS_FILE = 1.3
TARGET_PG_VS_PG_FLOOR = 1.3
# At the largest library; TARGET_VS_REFERENCE_SMALLER at the one before.
TARGET_VS_REFERENCE = 10.0
TARGET_VS_REFERENCE_SMALLER = 5.0
TARGET_PEAK_MIB = 64
TARGET_READ_VS_FLOOR = 1.2
TARGET_PING_US = 50
TARGET_START_US = 10_000


class Timing:
    """One round trip: wall-clock and the program's CPU time, in µs."""

    def __init__(self, wall, cpu, reply):
        self.wall = wall
        self.cpu = cpu
        self.reply = reply


class ServerFailure(Exception):
    """A program did not answer in time, or ended."""


class LineProcess:
    """A child process that answers one line for each line it is sent."""

    def __init__(self, argv, env, timeout, extra_cpu_ns=None):
        self.timeout = timeout
        # CPU time spent for the program elsewhere (its database server), ns.
        self.extra_cpu_ns = extra_cpu_ns or (lambda: 0)
        self.started = time.perf_counter_ns()
        self.process = subprocess.Popen(
            argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=env, bufsize=0)
        self.stdin = self.process.stdin.fileno()
        self.stdout = self.process.stdout.fileno()
        self.buffer = bytearray()

    @property
    def pid(self):
        return self.process.pid

    def send(self, line):
        data = line.encode("utf-8") + b"\n"
        view = memoryview(data)
        while view:
            written = os.write(self.stdin, view)
            view = view[written:]

    def receive(self):
        """The next reply line, without its line break."""
        deadline = time.monotonic() + self.timeout
        searched = 0
        while True:
            at = self.buffer.find(b"\n", searched)
            if at >= 0:
                line = bytes(self.buffer[:at])
                del self.buffer[:at + 1]
                return line
            searched = len(self.buffer)
            left = deadline - time.monotonic()
            if left <= 0:
                raise ServerFailure(f"no reply within {self.timeout} s")
            ready, _, _ = select.select([self.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(self.stdout, 1 << 20)
            if not chunk:
                raise ServerFailure("the program closed its output")
            self.buffer += chunk

    def cpu_ns(self):
        """CPU time the process has used so far, all its threads, in ns."""
        total = 0
        try:
            for task in os.listdir(f"/proc/{self.pid}/task"):
                with open(f"/proc/{self.pid}/task/{task}/schedstat", encoding="ascii") as stat:
                    total += int(stat.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
        return total

    def round_trip(self, line):
        """A Timing of one request line."""
        cpu = self.cpu_ns() + self.extra_cpu_ns()
        start = time.perf_counter_ns()
        self.send(line)
        reply = self.receive()
        wall = time.perf_counter_ns() - start
        cpu = self.cpu_ns() + self.extra_cpu_ns() - cpu
        return Timing(wall / 1000.0, cpu / 1000.0, reply)

    def peak_kib(self):
        """VmHWM of the process: its peak resident memory so far."""
        try:
            with open(f"/proc/{self.pid}/status", encoding="ascii") as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return None

    def close(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()


class McpClient:
    """A JSON-RPC client over a LineProcess, for orvane-mcp and the reference."""

    def __init__(self, argv, env, timeout, extra_cpu_ns=None):
        self.argv = argv
        self.env = env
        self.timeout = timeout
        self.next_id = 1
        self.process = None
        # CPU time spent for the program elsewhere (its database server), ns.
        self.extra_cpu_ns = extra_cpu_ns or (lambda: 0)

    def start(self):
        """Spawns the server and returns the start to its first reply (µs)."""
        self.process = LineProcess(self.argv, self.env, self.timeout)
        self.process.send(self._request("initialize", {
            "protocolVersion": PROTOCOL_VERSION, "capabilities": {},
            "clientInfo": {"name": "orvane-bench", "version": "1.0"}}))
        self._reply()
        elapsed = (time.perf_counter_ns() - self.process.started) / 1000.0
        self.process.send(json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}))
        return elapsed

    def _request(self, method, params=None):
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            message["params"] = params
        self.next_id += 1
        return json.dumps(message, ensure_ascii=False, separators=(",", ":"))

    def _reply(self):
        # Skips anything that is not a reply (a notification a server sends
        # of its own accord).
        while True:
            line = self.process.receive()
            if b'"id"' in line:
                return line

    def call(self, method, params=None):
        """A Timing of one request."""
        cpu = self.process.cpu_ns() + self.extra_cpu_ns()
        start = time.perf_counter_ns()
        self.process.send(self._request(method, params))
        reply = self._reply()
        wall = time.perf_counter_ns() - start
        used = self.process.cpu_ns() + self.extra_cpu_ns() - cpu
        return Timing(wall / 1000.0, used / 1000.0, reply)

    def tool(self, name, arguments):
        return self.call("tools/call", {"name": name, "arguments": arguments})

    def close(self):
        if self.process:
            self.process.close()
            self.process = None


def tool_outcome(reply):
    """(ok, text) of a tools/call reply."""
    message = json.loads(reply)
    result = message.get("result")
    if not isinstance(result, dict):
        return False, json.dumps(message.get("error"))
    content = result.get("content") or [{}]
    return not result.get("isError", False), content[0].get("text", "")


class Samples:
    """Collects the measurements of one run, keyed by (size, system, measure)."""

    def __init__(self):
        self.values = {}
        self.details = {}
        self.units = {}

    def add(self, size, system, measure, value, unit="us", detail=None):
        key = (size, system, measure)
        self.values.setdefault(key, []).append(value)
        self.units[key] = unit
        if detail is not None:
            self.details[key] = detail

    def add_timing(self, size, system, measure, timing, detail=None):
        """The wall-clock time as `measure`, the CPU time as `measure`_cpu."""
        self.add(size, system, measure, timing.wall, detail=detail)
        self.add(size, system, measure + "_cpu", timing.cpu)

    def median(self, size, system, measure):
        values = self.values.get((size, system, measure))
        return statistics.median(values) if values else None

    def rows(self):
        for key in self.values:
            size, system, measure = key
            values = self.values[key]
            yield {
                "library_size": size, "system": system, "measure": measure,
                "unit": self.units[key], "n": len(values),
                "median": round(statistics.median(values), 1),
                "min": round(min(values), 1), "max": round(max(values), 1),
                "detail": self.details.get(key, ""),
            }


def per_size(text, sizes, option):
    """{size: count} from "N" (every size) or "N,N,..." (one per size)."""
    counts = [int(count) for count in text.split(",")]
    if len(counts) == 1:
        counts = counts * len(sizes)
    if len(counts) < len(sizes):
        sys.exit(f"{option} needs one number, or one for each of the {len(sizes)} sizes")
    return dict(zip(sizes, counts))


def file_digest(*paths):
    digest = hashlib.sha256()
    for path in paths:
        with open(path, "rb") as source:
            digest.update(source.read())
    return digest.hexdigest()


class PostgresLibraries:
    """A throwaway PostgreSQL cluster holding the benchmark libraries."""

    def __init__(self, work):
        self.description = os.path.join(work, "postgres-cluster.env")
        subprocess.run(["bash", CLUSTER_SCRIPT, "start", self.description, "--durable"],
                       check=True, stdout=subprocess.DEVNULL)
        self.settings = {}
        with open(self.description, encoding="utf-8") as source:
            for line in source:
                key, _, value = line.strip().partition("=")
                self.settings[key] = value.strip("'")
        self.socket = self.settings["ORVANE_PG_SOCKET"]
        self.port = self.settings["ORVANE_PG_PORT"]
        self.admin(f"CREATE DATABASE {PG_DATABASE}", "postgres")
        self.version = self.admin("SHOW server_version", "postgres").split()[0]

    def admin(self, sql, database=PG_DATABASE):
        uri = f"postgresql://postgres@/{database}?host={self.socket}&port={self.port}"
        return subprocess.run(["psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", uri,
                               "-c", sql], check=True, capture_output=True,
                              text=True).stdout

    def role(self, size):
        return f"bench_{size}"

    def uri(self, size):
        return (f"postgresql://{self.role(size)}:bench@/{PG_DATABASE}"
                f"?host={self.socket}&port={self.port}")

    def load(self, size, library, build):
        """Moves the library file of `size` into the role of that size."""
        role = self.role(size)
        self.admin(f"CREATE ROLE {role} LOGIN PASSWORD 'bench'")
        self.admin(f"GRANT CREATE ON DATABASE {PG_DATABASE} TO {role}")
        tool = os.path.join(build, "orvane-library")
        exported = subprocess.Popen([tool, "--library", library, "export"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        subprocess.run([tool, "--library", self.uri(size), "import"], stdin=exported.stdout,
                       check=True, stderr=subprocess.DEVNULL)
        exported.stdout.close()
        if exported.wait() != 0:
            raise ServerFailure(f"orvane-library could not export {library}")

    def backend_cpu_ns(self, size):
        """CPU time, all told, of the server processes serving the role."""
        title = f"postgres: {self.role(size)} {PG_DATABASE} ".encode()
        total = 0
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    if not cmdline.read().startswith(title):
                        continue
                with open(f"/proc/{pid}/schedstat", encoding="ascii") as stat:
                    total += int(stat.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
        return total

    def stop(self):
        subprocess.run(["bash", CLUSTER_SCRIPT, "stop", self.description],
                       stdout=subprocess.DEVNULL)


def prepare_library(size, args):
    """Generates and imports the library of `size` memories, unless cached."""
    folder = os.path.join(args.work, f"library-{size}")
    os.makedirs(folder, exist_ok=True)
    paths = {name: os.path.join(folder, name) for name in
             ("orvane.jsonl", "reference.jsonl", "manifest.json", "library.sqlite3", "stamp")}
    stamp = f"{file_digest(os.path.join(BENCH_DIR, 'generate_library.py'))} {args.seed}\n"
    cached = (os.path.exists(paths["stamp"]) and os.path.exists(paths["library.sqlite3"])
              and open(paths["stamp"], encoding="ascii").read() == stamp)
    if not cached:
        for name in ("library.sqlite3", "library.sqlite3-wal", "library.sqlite3-shm", "stamp"):
            if os.path.exists(os.path.join(folder, name)):
                os.remove(os.path.join(folder, name))
        log(f"generating {size:,} memories")
        subprocess.run([sys.executable, os.path.join(BENCH_DIR, "generate_library.py"),
                        "--memories", str(size), "--seed", str(args.seed),
                        "--orvane-out", paths["orvane.jsonl"],
                        "--reference-out", paths["reference.jsonl"],
                        "--manifest", paths["manifest.json"]], check=True)
        log(f"importing {size:,} memories")
        subprocess.run([os.path.join(args.build, "orvane-library"),
                        "--library", paths["library.sqlite3"], "import", paths["orvane.jsonl"]],
                       check=True, stderr=subprocess.DEVNULL)
        # The import lines are in the library now: no need to keep them.
        os.remove(paths["orvane.jsonl"])
        with open(paths["stamp"], "w", encoding="ascii") as out:
            out.write(stamp)
    with open(paths["manifest.json"], encoding="utf-8") as source:
        manifest = json.load(source)
    return paths, manifest


def log(message):
    print(f"[{time.strftime('%H:%M:%S')}] {message}", file=sys.stderr, flush=True)


class Run:
    """One benchmark run over all sizes."""

    def __init__(self, args):
        self.args = args
        self.samples = Samples()
        self.reference = args.reference and shutil.which("node") and os.path.exists(
            REFERENCE_SCRIPT)
        if args.reference and not self.reference:
            log("the reference server is not installed (npm ci in bench/reference): skipped")
        self.failures = []
        sizes = [int(size) for size in args.sizes.split(",")]
        self.repetitions = per_size(args.repetitions, sizes, "--repetitions")
        self.warmup = per_size(args.warmup, sizes, "--warmup")
        self.postgres = None
        if args.postgres:
            log("starting a PostgreSQL cluster")
            self.postgres = PostgresLibraries(args.work)

    def close(self):
        if self.postgres:
            self.postgres.stop()

    def env(self, **extra):
        env = dict(os.environ)
        env.update(extra)
        return env

    def orvane_argv(self):
        return [os.path.join(self.args.build, "orvane-mcp")]

    def floor_argv(self, library):
        return [os.path.join(self.args.build, "bench", "orvane-floor"), library]

    def reference_argv(self):
        return ["node", REFERENCE_SCRIPT]

    def measure_size(self, size):
        args = self.args
        paths, manifest = prepare_library(size, args)
        with tempfile.TemporaryDirectory(prefix="orvane-bench-", dir=args.work) as scratch:
            library = os.path.join(scratch, "library.sqlite3")
            shutil.copyfile(paths["library.sqlite3"], library)
            orvane_env = self.env(ORVANE_LIBRARY=library)
            reference_env = self.env(MEMORY_FILE_PATH=paths["reference.jsonl"])
            log(f"{size:,} memories: {manifest['payloadBytes'] / 2**20:.0f} MiB of payloads, "
                f"{manifest['locked']:,} locked")
            self.measure_start_and_ping(size, orvane_env, reference_env, library)

            orvane = McpClient(self.orvane_argv(), orvane_env, args.timeout)
            orvane.start()
            pg = None
            pg_floor = None
            if self.postgres:
                log(f"{size:,} memories: moving the library into PostgreSQL")
                self.postgres.load(size, library, args.build)
                pg = McpClient(self.orvane_argv(),
                               self.env(ORVANE_LIBRARY=self.postgres.uri(size)), args.timeout,
                               lambda: self.postgres.backend_cpu_ns(size))
                pg.start()
                pg_floor = LineProcess(
                    [os.path.join(args.build, "bench", "orvane-pg-floor"),
                     self.postgres.uri(size)], None, args.timeout,
                    lambda: self.postgres.backend_cpu_ns(size))
            floor = LineProcess(self.floor_argv(library), None, args.timeout)
            reference = None
            if self.reference:
                reference = McpClient(self.reference_argv(), reference_env, args.timeout)
                reference.start()
            try:
                reference = self.measure_search(size, manifest, orvane, floor, reference,
                                                reference_env, pg, pg_floor)
                self.count_search_cost(size, manifest, "orvane", library)
                if pg:
                    self.count_search_cost(size, manifest, "pg", self.postgres.uri(size))
                self.samples.add(size, "orvane", "peak_rss_search", orvane.process.peak_kib(),
                                 "KiB")
                if pg:
                    self.samples.add(size, "pg", "peak_rss_search", pg.process.peak_kib(),
                                     "KiB")
                self.samples.add(size, "floor", "peak_rss_search", floor.peak_kib(), "KiB")
                if pg_floor:
                    self.samples.add(size, "pgfloor", "peak_rss_search", pg_floor.peak_kib(),
                                     "KiB")
                if reference:
                    self.samples.add(size, "ref", "peak_rss_search",
                                     reference.process.peak_kib(), "KiB")
                self.measure_reads(size, manifest, orvane, floor, pg, pg_floor)
                self.measure_writes(size, manifest, orvane, pg)
                self.samples.add(size, "orvane", "peak_rss", orvane.process.peak_kib(), "KiB")
            finally:
                orvane.close()
                if pg:
                    pg.close()
                if pg_floor:
                    pg_floor.close()
                floor.close()
                if reference:
                    reference.close()

    def client(self, argv, env, starts, pings, first=None, ping=None):
        """Start and ping times of a program, from orvane-bench-client."""
        command = [os.path.join(self.args.build, "bench", "orvane-bench-client"),
                   "--starts", str(starts), "--pings", str(pings)]
        if first:
            command += ["--first", first]
        if ping:
            command += ["--ping", ping]
        finished = subprocess.run(command + ["--"] + argv, env=env, capture_output=True,
                                  text=True, timeout=self.args.timeout)
        if finished.returncode != 0:
            raise ServerFailure(finished.stderr.strip())
        return json.loads(finished.stdout)

    def measure_start_and_ping(self, size, orvane_env, reference_env, library):
        """Start and ping, timed by the C++ client: its own cost is a few µs."""
        programs = [("orvane", self.orvane_argv(), orvane_env, {}),
                    ("floor", self.floor_argv(library), None,
                     {"first": "ping", "ping": "ping"})]
        if self.reference:
            programs.append(("ref", self.reference_argv(), reference_env, {}))
        for system, argv, env, lines in programs:
            starts = self.args.starts if system != "ref" else max(1, self.args.starts // 4)
            try:
                times = self.client(argv, env, starts, self.args.round_trips, **lines)
            except (ServerFailure, subprocess.TimeoutExpired) as failure:
                self.fail(size, system, "start", str(failure))
                continue
            for value in times["start_us"]:
                self.samples.add(size, system, "start", value)
            for value in times["ping_us"]:
                self.samples.add(size, system, "ping", value)
            if times["ping_us"]:
                # Only the total is known: every ping gets the mean.
                self.samples.add(size, system, "ping_cpu",
                                 times["ping_cpu_us"] / len(times["ping_us"]))

    def measure_search(self, size, manifest, orvane, floor, reference, reference_env, pg=None,
                       pg_floor=None):
        queries = manifest["queries"]
        skipped = set()
        repetitions, warmup = self.repetitions[size], self.warmup[size]
        for repetition in range(warmup + repetitions):
            keep = repetition >= warmup
            log(f"{size:,} memories: searches, round {repetition + 1} of "
                f"{warmup + repetitions}")
            for kind in SEARCH_KINDS:
                query = queries[kind]
                measure = f"search_{kind}"
                for command, floor_measure in (("scan", measure), ("mscan", measure + "_mmap")):
                    timing = floor.round_trip(f"{command} {query}" if query else command)
                    hits = timing.reply.decode().split()[2]
                    if keep:
                        self.samples.add_timing(size, "floor", floor_measure, timing,
                                                detail=f"{hits} payloads hold the bytes")
                timing = orvane.tool("search_memories", {"query": query})
                ok, text = tool_outcome(timing.reply)
                if not ok:
                    self.fail(size, "orvane", measure, text)
                elif keep:
                    self.samples.add_timing(size, "orvane", measure, timing,
                                            detail=f"{len(json.loads(text))} results, "
                                                   f"{len(timing.reply):,} reply bytes")
                if pg_floor:
                    timing = pg_floor.round_trip(f"scan {query}" if query else "scan")
                    if timing.reply.startswith(b"error"):
                        self.fail(size, "pgfloor", measure, timing.reply.decode())
                    elif keep:
                        hits = timing.reply.decode().split()[2]
                        self.samples.add_timing(size, "pgfloor", measure, timing,
                                                detail=f"{hits} payloads hold the bytes")
                if pg:
                    pg_timing = pg.tool("search_memories", {"query": query})
                    pg_ok, pg_text = tool_outcome(pg_timing.reply)
                    if not pg_ok:
                        self.fail(size, "pg", measure, pg_text)
                    elif ok and pg_text != text:
                        self.fail(size, "pg", measure, "the results differ from the file's")
                    elif keep:
                        self.samples.add_timing(size, "pg", measure, pg_timing)
                if reference and kind not in skipped:
                    try:
                        timing = reference.tool("search_nodes", {"query": query})
                    except ServerFailure as failure:
                        # A search too large for it: restart it for the rest.
                        self.fail(size, "ref", measure, str(failure))
                        skipped.add(kind)
                        reference.process.process.kill()
                        reference.close()
                        reference = McpClient(self.reference_argv(), reference_env,
                                              self.args.timeout)
                        reference.start()
                        continue
                    ok, text = tool_outcome(timing.reply)
                    if not ok:
                        self.fail(size, "ref", measure, text[:200])
                        skipped.add(kind)
                    elif keep:
                        entities = len(json.loads(text).get("entities", []))
                        self.samples.add_timing(
                            size, "ref", measure, timing,
                            detail=f"{entities} results, {len(timing.reply):,} reply bytes")
        return reference

    def count_search_cost(self, size, manifest, system, library):
        """Pages read and decoding passes of each search, from orvane-search-cost."""
        queries = [manifest["queries"][kind] for kind in SEARCH_KINDS]
        command = [os.path.join(self.args.build, "bench", "orvane-search-cost"), library]
        finished = subprocess.run(command + queries, capture_output=True, text=True,
                                  timeout=self.args.timeout)
        if finished.returncode != 0:
            self.fail(size, system, "search_cost", finished.stderr.strip())
            return
        for kind, line in zip(SEARCH_KINDS, finished.stdout.splitlines()):
            cost = json.loads(line)
            for name in ("page_reads", "decode_fallbacks", "payloads_decoded"):
                self.samples.add(size, system, f"search_{kind}_{name}", cost[name], "count")

    def measure_reads(self, size, manifest, orvane, floor, pg=None, pg_floor=None):
        for _ in range(self.repetitions[size]):
            if pg_floor:
                self.samples.add_timing(size, "pgfloor", "read_all", pg_floor.round_trip("scan"))
            self.samples.add_timing(size, "floor", "read_all", floor.round_trip("scan"))
            self.samples.add_timing(size, "floor", "read_all_mmap", floor.round_trip("mscan"))
            self.samples.add_timing(size, "floor", "get_by_key",
                                    floor.round_trip("get " + manifest["getId"]))
            for measure, tool, arguments in (
                    ("get", "get_memory", {"memory_id": manifest["getId"]}),
                    ("list_categories", "list_categories", {}),
                    ("list_lists", "list_lists", {})):
                for system, client in (("orvane", orvane), ("pg", pg)):
                    if client is None:
                        continue
                    timing = client.tool(tool, arguments)
                    ok, text = tool_outcome(timing.reply)
                    if ok:
                        self.samples.add_timing(size, system, measure, timing)
                    else:
                        self.fail(size, system, measure, text)

    def measure_writes(self, size, manifest, orvane, pg=None):
        for repetition in range(self.repetitions[size]):
            for measure, tool, arguments in (
                    ("create", "create_memory", {
                        "title": f"Benchmark note {repetition}",
                        "text": "Written by the benchmark: a note about the café by the station.",
                        "category": "Work"}),
                    ("update", "update_memory", {
                        "memory_id": manifest["updateId"],
                        "summary": f"Edited by the benchmark, round {repetition}."})):
                for system, client in (("orvane", orvane), ("pg", pg)):
                    if client is None:
                        continue
                    timing = client.tool(tool, arguments)
                    ok, text = tool_outcome(timing.reply)
                    if ok:
                        self.samples.add_timing(size, system, measure, timing)
                    else:
                        self.fail(size, system, measure, text)

    def fail(self, size, system, measure, why):
        self.failures.append((size, system, measure, why))
        log(f"{size:,} memories: {system} {measure} failed: {why}")


# --- Reporting -------------------------------------------------------------

def machine_description():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as info:
            for line in info:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = "?"
    try:
        with open("/proc/meminfo", encoding="ascii") as info:
            for line in info:
                if line.startswith("MemTotal:"):
                    memory = f"{int(line.split()[1]) / 2**20:.1f} GiB"
    except OSError:
        pass
    load = " / ".join(f"{value:.2f}" for value in os.getloadavg())
    node = "none"
    if shutil.which("node"):
        node = subprocess.run(["node", "--version"], capture_output=True,
                              text=True).stdout.strip()
    return {
        "cores": str(os.cpu_count()), "cpu": cpu, "memory": memory,
        "system": f"{platform.system()} {platform.release()}",
        "load": load, "node": node,
        "sqlite": subprocess.run(["python3", "-c", "import sqlite3;print(sqlite3.sqlite_version)"],
                                 capture_output=True, text=True).stdout.strip() or "?",
    }


def format_time(us):
    if us is None:
        return "–"
    if us >= 1_000_000:
        return f"{us / 1_000_000:.2f} s"
    if us >= 1000:
        return f"{us / 1000:.1f} ms"
    return f"{us:.0f} µs"


def format_ratio(value):
    if value is None:
        return "–"
    return f"{value:.2f}×" if value < 10 else f"{value:.0f}×"


def ratio(a, b):
    return a / b if a is not None and b else None


def summary(run, sizes, manifests, machine, started, micro):
    s = run.samples
    largest = sizes[-1]
    lines = []
    postgres = (f", PostgreSQL {run.postgres.version} (unix socket, fsync on)"
                if run.postgres else "")
    lines.append(f"Run of {started}: {machine['cores']} cores, {machine['cpu']}, "
                 f"{machine['memory']} of memory, {machine['system']}, SQLite "
                 f"{machine['sqlite']}{postgres}, Node.js {machine['node']}; load average at the start "
                 f"{machine['load']}. Medians of "
                 + ", ".join(f"{run.repetitions[size]} repetitions after {run.warmup[size]} "
                             f"warm-up at {size:,}" for size in sizes)
                 + f" ({run.args.round_trips} for ping, "
                 f"{run.args.starts} spawns for the start; min and max are in results.csv); "
                 f"the library file is in the page cache. A cell holds the round trip as the "
                 f"client sees it, then the CPU time the program spent on it (all threads; "
                 f"on PostgreSQL the server process serving it included); "
                 f"ratios likewise, wall-clock / CPU. On a busy machine the CPU figures are "
                 f"the steadier ones.")
    lines.append("")

    def cell(size, system, measure):
        wall = s.median(size, system, measure)
        if wall is None:
            return "–"
        cpu = s.median(size, system, measure + "_cpu")
        return format_time(wall) + (f" / {format_time(cpu)}" if cpu is not None else "")

    def both(a_system, a_measure, b_system, b_measure, size):
        wall = ratio(s.median(size, a_system, a_measure), s.median(size, b_system, b_measure))
        cpu = ratio(s.median(size, a_system, a_measure + "_cpu"),
                    s.median(size, b_system, b_measure + "_cpu"))
        if wall is None:
            return "–"
        return format_ratio(wall) + (f" / {format_ratio(cpu)}" if cpu is not None else "")

    def mapped_floor(measure):
        """The floor of `measure` read from the mapped file, if there is one."""
        if measure in ("get", "list_categories", "list_lists"):
            return "read_all_mmap"
        return measure + "_mmap" if measure.startswith("search_") else None

    def pg_floor_of(measure):
        """The PostgreSQL floor of `measure`, if there is one."""
        if measure in ("get", "list_categories", "list_lists"):
            return "read_all"
        return measure if measure.startswith("search_") else None

    labels = {"start": "start to first reply", "ping": "ping", "get": "get_memory",
              "list_categories": "list_categories", "list_lists": "list_lists",
              "create": "create_memory", "update": "update_memory"}
    labels.update({f"search_{kind}": f"search: {SEARCH_LABELS[kind]}" for kind in SEARCH_KINDS})
    measures = (["start", "ping"] + [f"search_{kind}" for kind in SEARCH_KINDS]
                + ["get", "list_categories", "list_lists", "create", "update"])
    for size in sizes:
        manifest = manifests[size]
        lines.append(f"**{size:,} memories** ({manifest['payloadBytes'] / 2**20:.0f} MiB of "
                     f"payloads, {manifest['locked']:,} locked):")
        lines.append("")
        lines.append("| Measure | orvane-mcp | on PostgreSQL | floor | mapped floor | PG floor "
                     "| reference | orvane ÷ floor | orvane ÷ mapped floor | PostgreSQL ÷ file "
                     "| PostgreSQL ÷ PG floor | reference ÷ orvane |")
        lines.append("|---|---|---|---|---|---|---|---|---|---|---|---|")
        for measure in measures:
            floor_measure = "read_all" if measure in ("get", "list_categories",
                                                      "list_lists") else measure
            mapped = mapped_floor(measure)
            pg_floor = pg_floor_of(measure)
            lines.append(f"| {labels[measure]} | {cell(size, 'orvane', measure)} "
                         f"| {cell(size, 'pg', measure)} "
                         f"| {cell(size, 'floor', floor_measure)} "
                         f"| {cell(size, 'floor', mapped) if mapped else '–'} "
                         f"| {cell(size, 'pgfloor', pg_floor) if pg_floor else '–'} "
                         f"| {cell(size, 'ref', measure)} "
                         f"| {both('orvane', measure, 'floor', floor_measure, size)} "
                         f"| {both('orvane', measure, 'floor', mapped, size) if mapped else '–'} "
                         f"| {both('pg', measure, 'orvane', measure, size)} "
                         f"| {both('pg', measure, 'pgfloor', pg_floor, size) if pg_floor else '–'} "
                         f"| {both('ref', measure, 'orvane', measure, size)} |")
        peaks = []
        for system in ("orvane", "pg", "floor", "pgfloor", "ref"):
            kib = s.median(size, system, "peak_rss_search")
            peaks.append(f"{kib / 1024:.1f} MiB" if kib else "–")
        lines.append(f"| peak memory after the searches | {peaks[0]} | {peaks[1]} | {peaks[2]} "
                     f"| | {peaks[3]} | {peaks[4]} | | | | | |")
        lines.append("")
        def counts(name):
            found = [s.median(size, "orvane", f"search_{kind}_{name}") for kind in SEARCH_KINDS]
            return "–" if None in found else ", ".join(f"{value:,.0f}" for value in found)
        lines.append(f"Each search (in the order of the table) read {counts('page_reads')} pages, "
                     f"searched again decoding every payload {counts('decode_fallbacks')} times "
                     f"and decoded {counts('payloads_decoded')} payloads.")
        lines.append("")
        lines.append(f"The floor of get_memory and the listings is the read of every payload. "
                     f"The same read with the file mapped into memory: "
                     f"{cell(size, 'floor', 'read_all_mmap')}; one payload by its key: "
                     f"{cell(size, 'floor', 'get_by_key')}.")
        lines.append("")

    lines.append(f"Targets at {largest:,} memories:")
    lines.append("")
    lines.append("| Target | Goal | Now (wall / CPU) | Met |")
    lines.append("|---|---|---|---|")

    def target(name, goal, now, met):
        lines.append(f"| {name} | {goal} | {now} | {met} |")

    def verdict(wall, cpu, good):
        if wall is None:
            return "–"
        if good(wall):
            return "yes"
        return "on CPU time only" if cpu is not None and good(cpu) else "no"

    def ratio_target(name, goal, a, b, good):
        wall = ratio(s.median(largest, *a), s.median(largest, *b))
        cpu = ratio(s.median(largest, a[0], a[1] + "_cpu"), s.median(largest, b[0], b[1] + "_cpu"))
        target(name, goal, both(a[0], a[1], b[0], b[1], largest), verdict(wall, cpu, good))

    for kind in SEARCH_KINDS:
        ratio_target(f"search, {SEARCH_LABELS[kind]}, against the mapped floor",
                     f"≤ {TARGET_SEARCH_VS_FLOOR}×", ("orvane", f"search_{kind}"),
                     ("floor", f"search_{kind}_mmap"), lambda v: v <= TARGET_SEARCH_VS_FLOOR)
    for kind in SEARCH_KINDS:
        ratio_target(f"search, {SEARCH_LABELS[kind]}, faster than the reference",
                     f"≥ {TARGET_VS_REFERENCE:.0f}×", ("ref", f"search_{kind}"),
                     ("orvane", f"search_{kind}"), lambda v: v >= TARGET_VS_REFERENCE)
    if len(sizes) > 1:
        smaller = sizes[-2]
        for kind in SEARCH_KINDS:
            a, b = ("ref", f"search_{kind}"), ("orvane", f"search_{kind}")
            wall = ratio(s.median(smaller, *a), s.median(smaller, *b))
            cpu = ratio(s.median(smaller, a[0], a[1] + "_cpu"),
                        s.median(smaller, b[0], b[1] + "_cpu"))
            target(f"search, {SEARCH_LABELS[kind]}, faster than the reference at {smaller:,}",
                   f"≥ {TARGET_VS_REFERENCE_SMALLER:.0f}×", both(*a, *b, smaller),
                   verdict(wall, cpu, lambda v: v >= TARGET_VS_REFERENCE_SMALLER))
    if run.postgres:
        pg_reads = [(f"search_{kind}", f"search, {SEARCH_LABELS[kind]}") for kind in SEARCH_KINDS]
        pg_reads += [(measure, labels[measure]) for measure in ("get", "list_categories",
                                                                "list_lists")]
        for measure, name in pg_reads:
            ratio_target(f"{name}, on PostgreSQL against the file",
                         f"≤ {TARGET_PG_VS_FILE}×", ("pg", measure),
                         ("orvane", measure), lambda v: v <= TARGET_PG_VS_FILE)
        for measure, name in pg_reads:
            ratio_target(f"{name}, on PostgreSQL against the PostgreSQL floor",
                         f"≤ {TARGET_PG_VS_PG_FLOOR}×", ("pg", measure),
                         ("pgfloor", pg_floor_of(measure)),
                         lambda v: v <= TARGET_PG_VS_PG_FLOOR)
        if len(sizes) > 1:
            smaller = sizes[-2]
            for measure, name in pg_reads:
                a, b = ("pg", measure), ("orvane", measure)
                wall = ratio(s.median(smaller, *a), s.median(smaller, *b))
                cpu = ratio(s.median(smaller, a[0], a[1] + "_cpu"),
                            s.median(smaller, b[0], b[1] + "_cpu"))
                target(f"{name}, on PostgreSQL against the file at {smaller:,}",
                       f"≤ {TARGET_PG_VS_FILE}×", both(*a, *b, smaller),
                       verdict(wall, cpu, lambda v: v <= TARGET_PG_VS_FILE))
    peak = s.median(largest, "orvane", "peak_rss_search")
    target("peak memory during search", f"< {TARGET_PEAK_MIB} MiB",
           f"{peak / 1024:.1f} MiB" if peak else "–",
           "–" if peak is None else "yes" if peak < TARGET_PEAK_MIB * 1024 else "no")
    for measure in ("get", "list_categories", "list_lists"):
        ratio_target(f"{labels[measure]} against the mapped floor", f"≤ {TARGET_READ_VS_FLOOR}×",
                     ("orvane", measure), ("floor", "read_all_mmap"),
                     lambda v: v <= TARGET_READ_VS_FLOOR)
    ping = s.median(largest, "orvane", "ping")
    target("ping round trip", f"< {TARGET_PING_US} µs", cell(largest, "orvane", "ping"),
           verdict(ping, None, lambda v: v < TARGET_PING_US))
    start = s.median(largest, "orvane", "start")
    target("start to first reply", f"< {TARGET_START_US // 1000} ms",
           format_time(start), verdict(start, None, lambda v: v < TARGET_START_US))
    lines.append("")
    lines.append("The pipe round trip itself, as the floor answers ping: "
                 + ", ".join(f"{format_time(s.median(size, 'floor', 'ping'))} at {size:,}"
                             for size in sizes)
                 + "; the floor's own start (spawn to its first reply): "
                 + format_time(s.median(largest, "floor", "start")) + ".")
    if run.failures:
        lines.append("")
        lines.append("Failures:")
        lines.append("")
        for size, system, measure, why in run.failures:
            lines.append(f"- {size:,} memories, {system} {measure}: {why}")
    concurrency = os.path.join(run.args.results, "concurrency.md")
    if run.postgres and os.path.exists(concurrency):
        lines.append("")
        lines.append("Sixteen servers on one PostgreSQL library (`run_concurrency.py`, its "
                     "latest run):")
        lines.append("")
        with open(concurrency, encoding="utf-8") as source:
            lines.extend(line.rstrip() for line in source.read().strip("\n").splitlines())
    if micro:
        lines.append("")
        lines.append("Micro-benchmarks (`orvane-micro-benchmarks`; one payload, text or reply "
                     "per iteration):")
        lines.append("")
        lines.append("```")
        lines.extend(line.rstrip() for line in micro.strip("\n").splitlines())
        lines.append("```")
    return "\n".join(lines) + "\n"


def write_csv(run, path):
    with open(path, "w", newline="", encoding="utf-8") as out:
        writer = csv.DictWriter(out, fieldnames=[
            "library_size", "system", "measure", "unit", "n", "median", "min", "max", "detail"])
        writer.writeheader()
        for row in run.samples.rows():
            writer.writerow(row)


# The programs in the plot, in the order of its columns.
PLOTTED = ("orvane", "pg", "floor", "ref")


def plot(run, sizes, folder):
    """search_vs_size.png: search time against library size, log-log."""
    if not shutil.which("gnuplot"):
        log("gnuplot is not installed (apt-get install gnuplot-nox): no plot")
        return
    s = run.samples
    data = os.path.join(folder, "search_vs_size.dat")
    kinds = ["rare", "common", "empty"]
    with open(data, "w", encoding="utf-8") as out:
        out.write("# size " + " ".join(f"{system}_{kind}" for kind in kinds
                                       for system in PLOTTED) + "\n")
        for size in sizes:
            values = []
            for kind in kinds:
                for system in PLOTTED:
                    median = s.median(size, system, f"search_{kind}")
                    values.append(f"{median / 1000:.3f}" if median else "NaN")
            out.write(f"{size} " + " ".join(values) + "\n")
    colours = {"orvane": "#1f77b4", "pg": "#9467bd", "floor": "#2ca02c", "ref": "#d62728"}
    names = {"orvane": "orvane-mcp", "pg": "orvane-mcp on PostgreSQL",
             "floor": "floor (plain SELECT)", "ref": "reference (server-memory)"}
    dashes = {"rare": 1, "common": 2, "empty": 3}
    points = {"rare": 7, "common": 5, "empty": 9}
    series = []
    column = 2
    for kind in kinds:
        for system in PLOTTED:
            if any(s.median(size, system, f"search_{kind}") for size in sizes):
                series.append(
                    f"'{data}' using 1:{column} with linespoints lc rgb '{colours[system]}' "
                    f"dt {dashes[kind]} pt {points[kind]} lw 2 "
                    f"title '{names[system]}, {SEARCH_LABELS[kind]}'")
            column += 1
    script = f"""
set terminal pngcairo size 960,640 font ',11' noenhanced
set output '{os.path.join(folder, "search_vs_size.png")}'
set title 'search round trip against library size (median)'
set xlabel 'memories in the library'
set ylabel 'milliseconds'
set logscale xy
set format x '%.0s%c'
set xrange [{sizes[0] * 0.7}:{sizes[-1] * 1.4}]
set grid
set key top left
plot {', '.join(series)}
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    os.remove(data)


def update_readme(path, text):
    begin, end = "<!-- results:begin -->", "<!-- results:end -->"
    with open(path, encoding="utf-8") as source:
        readme = source.read()
    if begin not in readme or end not in readme:
        log(f"{path} has no result markers: not updated")
        return
    head, rest = readme.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(path, "w", encoding="utf-8") as out:
        out.write(head + begin + "\n" + text + end + tail)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT_DIR, "build-bench"),
                        help="build folder with orvane-mcp, orvane-library and bench/orvane-floor")
    parser.add_argument("--work", default=None,
                        help="folder for the generated libraries (default: BUILD/bench-data)")
    parser.add_argument("--sizes", default="1000,10000,100000")
    parser.add_argument("--repetitions", default="5,5,3",
                        help="repetitions of each library operation: one number, or one "
                             "for each size")
    parser.add_argument("--warmup", default="1,1,0",
                        help="unmeasured rounds of searches first: one number, or one for "
                             "each size")
    parser.add_argument("--round-trips", type=int, default=2000,
                        help="ping round trips of each program")
    parser.add_argument("--starts", type=int, default=20)
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--no-reference", dest="reference", action="store_false")
    parser.add_argument("--no-postgres", dest="postgres", action="store_false",
                        help="leave out orvane-mcp on PostgreSQL")
    parser.add_argument("--micro", default=None,
                        help="console output of orvane-micro-benchmarks to add to the summary")
    parser.add_argument("--prepare-only", action="store_true",
                        help="generate and import the libraries, measure nothing")
    parser.add_argument("--results", default=os.path.join(BENCH_DIR, "results"))
    parser.add_argument("--readme", default=os.path.join(BENCH_DIR, "README.md"),
                        help="README whose result section is rewritten ('' for none)")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.work = os.path.abspath(args.work or os.path.join(args.build, "bench-data"))
    os.makedirs(args.work, exist_ok=True)
    os.makedirs(args.results, exist_ok=True)
    sizes = [int(size) for size in args.sizes.split(",")]

    if args.prepare_only:
        for size in sizes:
            prepare_library(size, args)
        return 0

    started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    machine = machine_description()
    run = Run(args)
    try:
        for size in sizes:
            run.measure_size(size)
    finally:
        run.close()
    write_csv(run, os.path.join(args.results, "results.csv"))
    plot(run, sizes, args.results)
    manifests = {size: prepare_library(size, args)[1] for size in sizes}
    micro = ""
    if args.micro and os.path.exists(args.micro):
        with open(args.micro, encoding="utf-8") as source:
            micro = source.read()
    text = summary(run, sizes, manifests, machine, started, micro)
    print(text)
    with open(os.path.join(args.results, "summary.md"), "w", encoding="utf-8") as out:
        out.write(text)
    if args.readme:
        update_readme(args.readme, text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
