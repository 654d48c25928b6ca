#!/usr/bin/env bash
# Installs what the server needs on Debian 12 (when missing), builds it and
# starts it on the default library (~/.local/share/orvane/library.sqlite3,
# or the file that ORVANE_LIBRARY names). Everything but the server's own
# replies goes to standard error, so an MCP client may use this script as
# its command too.
set -euo pipefail
cd "$(dirname "$0")/.."

{
  source scripts/install_packages.sh
  install_debian_packages build
  cmake -S . -B build-server -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF
  cmake --build build-server -j2 --target orvane-mcp orvane-library
} >&2

exec build-server/orvane-mcp
