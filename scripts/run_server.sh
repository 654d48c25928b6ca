#!/usr/bin/env bash
# Installs what the server needs on Debian 12 (when missing), builds it and
# starts it on the default library (~/.local/share/orvane/library.sqlite3,
# or the file that ORVANE_LIBRARY names). Everything but the server's own
# replies goes to standard error, so an MCP client may use this script as
# its command too.
set -euo pipefail
cd "$(dirname "$0")/.."

{
  packages=(build-essential cmake pkg-config libboost-json1.81-dev libsqlite3-dev
            libicu-dev uuid-dev)
  missing=()
  for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
      missing+=("$package")
    fi
  done
  if ((${#missing[@]} > 0)); then
    sudo=()
    if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y --no-install-recommends "${missing[@]}"
  fi
  cmake -S . -B build-server -DCMAKE_BUILD_TYPE=Release -DORVANE_TESTS=OFF
  cmake --build build-server -j2 --target orvane-mcp orvane-library
} >&2

exec build-server/orvane-mcp
