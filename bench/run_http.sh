#!/usr/bin/env bash
# Builds the server in the Release tree of the benchmarks and measures the
# network server (orvane-mcp --http) against the standard-input server on the
# library of 10,000 memories: ping and every kind of search, one client and
# 32 concurrent clients. Writes bench/results/http.md.
#
#   bench/run_http.sh [options of orvane-http-bench, e.g. --single 100]
#
# The build folder is $ORVANE_BENCH_BUILD (default build-bench); the library
# is the one bench/run.sh generates there (made here when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ORVANE_BENCH_BUILD:-build-bench}

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVANE_BENCHMARKS=ON -DORVANE_TESTS=OFF
cmake --build "$build" -j2 --target orvane-mcp orvane-library orvane-http-bench

data="$build/bench-data/library-10000"
if [[ ! -f "$data/library.sqlite3" ]]; then
  mkdir -p "$data"
  python3 bench/generate_library.py --memories 10000 --seed 2026 \
    --orvane-out "$data/orvane.jsonl" --reference-out "$data/reference.jsonl" \
    --manifest "$data/manifest.json"
  "$build/orvane-library" --library "$data/library.sqlite3" import "$data/orvane.jsonl" 2>/dev/null
  rm -f "$data/orvane.jsonl"
fi

mkdir -p bench/results
{
  echo "Run of $(date -u '+%Y-%m-%d %H:%M') UTC: $(nproc) cores, load average at the start" \
       "$(cut -d' ' -f1-3 /proc/loadavg); library of 10,000 memories (file, page cache)."
  echo
  LC_ALL=C.UTF-8 "$build/bench/orvane-http-bench" --server "$build/orvane-mcp" \
    --tool "$build/orvane-library" --library "$data/library.sqlite3" "$@"
} >bench/results/http.md
cat bench/results/http.md
