#!/usr/bin/env bash
# Runs every test: a plain build with warnings as errors, assertions kept and
# the benchmarks compiled; a build with the address and undefined-behaviour
# sanitizers; a thread sanitizer build of the cases that run code on more
# than one thread (CTest label threads); clang-tidy over the libraries and
# programs; then a short run of each fuzz target (clang). Needs the packages
# that .ci/run installs and `npm ci` in tests/e2e/mcp_sdk. Each stage reports
# how long it took, and a stage that runs no test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every stage sets every option it relies on, so that whatever an earlier
# configure left in a build folder's cache (a Release build without tests,
# say) cannot change what the stage builds and runs. Debug information for
# file and line only: the stack traces of failures and sanitizer reports need
# no more, and it compiles and links faster. With ccache on the machine a
# second run compiles only what changed.
configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON -DORVANE_LINE_TABLES_ONLY=ON
           -DORVANE_FUZZ=OFF)
if command -v ccache >/dev/null; then
  configure+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# The options that pick a stage's kind of build, all off; each stage turns
# on its own after these.
plain=(-DORVANE_ASSERTIONS=OFF -DORVANE_BENCHMARKS=OFF -DORVANE_SANITIZE=OFF
       -DORVANE_SANITIZE_THREADS=OFF -DORVANE_CLANG_TIDY=OFF)

stage_start=$SECONDS
stage_done() {
  echo "== $1: $(((SECONDS - stage_start) / 60)) min $(((SECONDS - stage_start) % 60)) s" >&2
  stage_start=$SECONDS
}

cmake -S . -B build "${configure[@]}" "${plain[@]}" -DORVANE_TESTS=ON \
  -DORVANE_ASSERTIONS=ON -DORVANE_BENCHMARKS=ON
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2 --no-tests=error
stage_done "plain build with assertions and benchmarks"

cmake -S . -B build-asan "${configure[@]}" "${plain[@]}" -DORVANE_TESTS=ON -DORVANE_SANITIZE=ON
cmake --build build-asan -j2
ctest --test-dir build-asan --output-on-failure -j2 --no-tests=error
stage_done "address and undefined-behaviour sanitizers"

# Only the programs whose cases are labelled threads (THREADS in their
# orvane_test_program(): those that search) are built.
cmake -S . -B build-tsan "${configure[@]}" "${plain[@]}" -DORVANE_TESTS=ON \
  -DORVANE_SANITIZE_THREADS=ON
cmake --build build-tsan -j2 --target store_tests server_tests e2e_tests
ctest --test-dir build-tsan --output-on-failure -j2 -L threads --no-tests=error
stage_done "thread sanitizer"

# The checks of .clang-tidy; any finding fails the build.
cmake -S . -B build-tidy "${configure[@]}" "${plain[@]}" -DORVANE_TESTS=OFF -DORVANE_CLANG_TIDY=ON
cmake --build build-tidy -j2
stage_done "clang-tidy"

bash fuzz/run_smoke.sh 30
stage_done "fuzz smoke"
