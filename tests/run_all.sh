#!/usr/bin/env bash
# Runs every test: a plain build with warnings as errors, then a build with
# the address and undefined-behaviour sanitizers, then a short run of each
# fuzz target (clang). Needs the packages that .ci/run installs and `npm ci`
# in tests/e2e/mcp_sdk.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build -DORVANE_WERROR=ON
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2

cmake -S . -B build-asan -DORVANE_SANITIZE=ON -DORVANE_WERROR=ON
cmake --build build-asan -j2
ctest --test-dir build-asan --output-on-failure -j2

bash fuzz/run_smoke.sh 30
