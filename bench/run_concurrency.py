#!/usr/bin/env python3
"""Many servers on one PostgreSQL library: sixteen orvane-mcp processes, each
driven by its own client thread through a bounded mix of searches, gets and
updates of the same few memories, all at once.

The library of 10,000 memories (made by run_benchmarks.py in the work folder
when missing) is moved into a throwaway PostgreSQL cluster, as the main
benchmark does. Each server then runs OPERATIONS requests: a quarter
searches (the six kinds of the main benchmark in turn), a quarter
get_memory and half update_memory, of HOT memories. Server s edits one field
of its own (title, summary, noteText or tags, s modulo 4) with a value no other
edit writes, so that an edit lost under another one (a write made from a
stale copy) shows as a field that went back.

Checked at the end:
  - no error but the conflict the tools report for an edit that raced
    another;
  - no lost update: for each memory and field, the final value is that of an
    edit that reported success and that no successful edit of the field
    began after; and every edit that reported success is either there or was
    followed by another successful edit of the field that ended after it
    began;
  - one connection per server (pg_stat_activity, while all are running).
Reports p50 and p99 of each kind of request, in results/concurrency.md,
which run_benchmarks.py adds to its summary.
"""
import argparse
import datetime
import json
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_benchmarks as bench  # noqa: E402

CONFLICT = ("This memory changed at the same time. Read it again and retry the "
            "requested edit.")
FIELDS = ["title", "summary", "noteText", "tags"]


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return None
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


class Worker:
    """One server and the client thread that drives it."""

    def __init__(self, index, client, hot, queries, operations):
        self.index = index
        self.client = client
        self.hot = hot
        self.queries = queries
        self.operations = operations
        self.field = FIELDS[index % len(FIELDS)]
        self.latencies = {"search": [], "get": [], "update": []}
        # (memory, field, value, began, ended, landed)
        self.edits = []
        self.conflicts = 0
        self.unexpected = []

    def value(self, n):
        text = f"server {self.index} edit {n}"
        return [text] if self.field == "tags" else text

    def run(self, start):
        start.wait()
        kinds = bench.SEARCH_KINDS
        for n in range(self.operations):
            memory = self.hot[(n + self.index) % len(self.hot)]
            slot = n % 4
            if slot == 0:
                kind, name, arguments = "search", "search_memories", {
                    "query": self.queries[kinds[(n // 4 + self.index) % len(kinds)]]}
            elif slot == 1:
                kind, name, arguments = "get", "get_memory", {"memory_id": memory}
            else:
                kind, name = "update", "update_memory"
                arguments = {"memory_id": memory, self.field: self.value(n)}
            began = time.monotonic()
            try:
                timing = self.client.tool(name, arguments)
            except bench.ServerFailure as failure:
                self.unexpected.append(f"{name}: {failure}")
                return
            ended = time.monotonic()
            self.latencies[kind].append(timing.wall)
            ok, text = bench.tool_outcome(timing.reply)
            if kind == "update":
                self.edits.append((memory, self.field, arguments[self.field], began, ended, ok))
                if not ok and text == CONFLICT:
                    self.conflicts += 1
                    continue
            if not ok:
                self.unexpected.append(f"{name}: {text[:200]}")


def lost_updates(workers, final):
    """The edits lost: a description of each."""
    lost = []
    by_field = {}
    for worker in workers:
        for memory, field, value, began, ended, landed in worker.edits:
            if landed:
                by_field.setdefault((memory, field), []).append((value, began, ended))
    for (memory, field), landed in by_field.items():
        now = final[memory].get(field)
        winners = [edit for edit in landed if edit[0] == now]
        if not winners:
            lost.append(f"{memory} {field}: {now!r} is no successful edit's")
            continue
        last = max(winners, key=lambda edit: edit[2])
        if any(edit[1] > last[2] for edit in landed):
            lost.append(f"{memory} {field}: a successful edit begun after {now!r} ended is "
                        f"not there")
        for value, began, _ in landed:
            if value != now and not any(other[2] > began and other[0] != value
                                        for other in landed):
                lost.append(f"{memory} {field}: {value!r} was lost")
    return lost


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(bench.ROOT_DIR, "build-bench"))
    parser.add_argument("--work", default=None,
                        help="folder of the generated libraries (default: BUILD/bench-data)")
    parser.add_argument("--size", type=int, default=10000)
    parser.add_argument("--servers", type=int, default=16)
    parser.add_argument("--operations", type=int, default=40,
                        help="requests of each server")
    parser.add_argument("--hot", type=int, default=4, help="memories every server edits")
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--timeout", type=float, default=600)
    parser.add_argument("--results", default=os.path.join(bench.BENCH_DIR, "results"))
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    args.work = os.path.abspath(args.work or os.path.join(args.build, "bench-data"))
    os.makedirs(args.results, exist_ok=True)

    paths, manifest = bench.prepare_library(args.size, args)
    started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    load = " / ".join(f"{value:.2f}" for value in os.getloadavg())
    bench.log("starting a PostgreSQL cluster")
    postgres = bench.PostgresLibraries(args.work)
    clients = []
    try:
        bench.log(f"{args.size:,} memories: moving the library into PostgreSQL")
        # From a copy: the generated library stays as it is.
        with tempfile.TemporaryDirectory(prefix="orvane-bench-", dir=args.work) as scratch:
            library = os.path.join(scratch, "library.sqlite3")
            shutil.copyfile(paths["library.sqlite3"], library)
            postgres.load(args.size, library, args.build)
        env = dict(os.environ, ORVANE_LIBRARY=postgres.uri(args.size))
        for _ in range(args.servers):
            client = bench.McpClient([os.path.join(args.build, "orvane-mcp")], env, args.timeout)
            client.start()
            clients.append(client)
        ok, text = bench.tool_outcome(
            clients[0].tool("search_memories", {"query": "", "limit": args.hot}).reply)
        if not ok:
            raise bench.ServerFailure(text)
        hot = [memory["id"] for memory in json.loads(text)]
        workers = [Worker(i, client, hot, manifest["queries"], args.operations)
                   for i, client in enumerate(clients)]
        start = threading.Event()
        threads = [threading.Thread(target=worker.run, args=(start,)) for worker in workers]
        for thread in threads:
            thread.start()
        bench.log(f"{args.servers} servers, {args.operations} requests each")
        began = time.monotonic()
        start.set()
        for thread in threads:
            thread.join()
        elapsed = time.monotonic() - began
        connections = int(postgres.admin(
            "SELECT count(*) FROM pg_stat_activity WHERE usename = "
            f"'{postgres.role(args.size)}'").strip())
        final = {}
        for memory in hot:
            ok, text = bench.tool_outcome(clients[0].tool("get_memory", {"memory_id": memory}).reply)
            if not ok:
                raise bench.ServerFailure(text)
            final[memory] = json.loads(text)
    finally:
        for client in clients:
            client.close()
        postgres.stop()

    unexpected = [f"server {w.index}: {what}" for w in workers for what in w.unexpected]
    lost = lost_updates(workers, final)
    edits = sum(len(w.edits) for w in workers)
    landed = sum(1 for w in workers for edit in w.edits if edit[5])
    conflicts = sum(w.conflicts for w in workers)
    lines = [f"Run of {started}: {os.cpu_count()} cores, load average at the start {load}; "
             f"PostgreSQL {postgres.version} (unix socket, fsync on), the library of "
             f"{args.size:,} memories. {args.servers} orvane-mcp processes at once, "
             f"{args.operations} requests each (searches, get_memory and update_memory of "
             f"the same {len(hot)} memories), in {elapsed:.1f} s.", ""]
    lines.append("| Request | count | p50 | p99 |")
    lines.append("|---|---|---|---|")
    for kind, label in (("search", "search_memories"), ("get", "get_memory"),
                        ("update", "update_memory")):
        values = [value for w in workers for value in w.latencies[kind]]
        lines.append(f"| {label} | {len(values)} | {bench.format_time(percentile(values, 0.5))} "
                     f"| {bench.format_time(percentile(values, 0.99))} |")
    lines.append("")
    lines.append(f"Edits: {edits}, of which {landed} landed and {conflicts} were refused as "
                 f"conflicts; lost updates: {len(lost)}; other errors: {len(unexpected)}; "
                 f"connections of the role while all servers ran: {connections} "
                 f"(one per server: {'yes' if connections == args.servers else 'no'}).")
    for what in (lost + unexpected)[:20]:
        lines.append(f"- {what}")
    text = "\n".join(lines) + "\n"
    print(text)
    with open(os.path.join(args.results, "concurrency.md"), "w", encoding="utf-8") as out:
        out.write(text)
    return 0 if not lost and not unexpected and connections == args.servers else 1


if __name__ == "__main__":
    sys.exit(main())
