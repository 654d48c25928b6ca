#!/usr/bin/env bash
# Builds the server and the benchmarks in a Release tree, then measures:
# the micro-benchmarks of the search pieces, and orvane-mcp against the
# storage floor and the reference server at 1,000, 10,000 and 100,000
# memories. Writes bench/results/ (results.csv, search_vs_size.png,
# summary.md, micro_benchmarks.txt) and the figures in bench/README.md.
#
#   bench/run.sh [options of run_benchmarks.py, e.g. --repetitions 9]
#
# The build folder is $ORVANE_BENCH_BUILD (default build-bench); the
# generated libraries (about 500 MiB at 100,000 memories) are kept in its
# bench-data/ folder and made again only when the generator changes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ORVANE_BENCH_BUILD:-build-bench}

# Debian packages the benchmarks need beyond the build: Google Benchmark,
# gnuplot for the plot, and PostgreSQL for the shared library. Node.js and npm
# (for the reference server) are optional: without them the reference is
# left out.
missing=()
for package in libbenchmark-dev gnuplot-nox postgresql; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVANE_BENCHMARKS=ON -DORVANE_TESTS=OFF
cmake --build "$build" -j2 --target orvane-mcp orvane-library orvane-floor orvane-pg-floor orvane-bench-client \
  orvane-search-cost orvane-micro-benchmarks

# The reference server, pinned by the committed lock file.
if command -v node >/dev/null && command -v npm >/dev/null; then
  (cd bench/reference && npm ci --no-audit --no-fund --silent)
fi

mkdir -p bench/results
# Sixteen servers on one PostgreSQL library, whose figures the summary shows.
python3 bench/run_concurrency.py --build "$build" ||
  echo "run_concurrency.py found a fault: see bench/results/concurrency.md" >&2
"$build/bench/orvane-micro-benchmarks" --benchmark_min_time=0.2 \
  >bench/results/micro_benchmarks.txt
python3 bench/run_benchmarks.py --build "$build" \
  --micro bench/results/micro_benchmarks.txt "$@"
