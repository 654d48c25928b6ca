#!/usr/bin/env bash
# Builds the Debian package from a build folder's install rules (cpack -G
# DEB), checks its name, control fields and files, extracts it into a
# throwaway root with dpkg-deb -x and runs the installed programs: the
# version, and an import and a tool call on a library in the same throwaway
# folder.
#
#   debian_package_test.sh BUILD_FOLDER SOURCE_FOLDER VERSION
set -euo pipefail

build=$1
source=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The package goes into the throwaway folder, not the build folder, so that
# two runs cannot meet.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
arch=$(dpkg --print-architecture)
deb="$work/out/orvane-mcp_${version}_${arch}.deb"
[[ -f $deb ]] || fail "no $deb; cpack made: $(ls "$work/out")"

# Control fields: name, version, the shared libraries found by
# dpkg-shlibdeps, and libpq5, which it cannot see.
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == orvane-mcp ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
for library in libc6 'libstdc\+\+6' libsqlite3-0 libuuid1 'libicu[0-9]+' 'libsimdjson[0-9]+' \
  'libboost-json[0-9.]+' 'libcjose[0-9]+' 'libcurl[0-9]+'; do
  [[ $depends =~ (^|, )$library( |,|$) ]] || fail "Depends lacks $library: $depends"
done
[[ $(field Recommends) == libpq5 ]] || fail "Recommends: $(field Recommends)"

# The files, and only those.
files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
expected=$(printf '%s\n' ./usr/bin/orvane-library ./usr/bin/orvane-mcp \
  ./usr/share/doc/orvane-mcp/LICENSE ./usr/share/doc/orvane-mcp/README.md \
  ./usr/share/doc/orvane-mcp/copyright | sort)
[[ $files == "$expected" ]] || fail "package files:"$'\n'"$files"$'\n'"expected:"$'\n'"$expected"
cmp "$source/LICENSE" <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/orvane-mcp/LICENSE) ||
  fail "the packaged LICENSE differs"

root="$work/root"
dpkg-deb -x "$deb" "$root"
[[ -x $root/usr/bin/orvane-mcp && -x $root/usr/bin/orvane-library ]] || fail "programs not executable"

answer=$("$root/usr/bin/orvane-mcp" --version)
[[ $answer == "orvane-mcp $version" ]] || fail "orvane-mcp --version: $answer"

library="$work/home/library.sqlite3"
"$root/usr/bin/orvane-library" --library "$library" import "$source/examples/library.jsonl" \
  2>"$work/import.log" || { cat "$work/import.log" >&2; fail "import failed"; }
request='{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_lists","arguments":{}}}'
answer=$(printf '%s\n' "$request" | env -i "ORVANE_LIBRARY=$library" LANG=C.UTF-8 \
  "$root/usr/bin/orvane-mcp")
expected='{"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"[\n  {\n    \"id\" : \"B8E2D6F4-1A3C-4E5B-8D7F-0C9A1B2E3D45\",\n    \"name\" : \"Books and quotes\"\n  },\n  {\n    \"id\" : \"3C5F0A2E-8B41-4D7A-9E16-5A0C2B7D4F93\",\n    \"name\" : \"Lisbon trip\"\n  }\n]","type":"text"}],"isError":false}}'
[[ $answer == "$expected" ]] || fail "list_lists answered: $answer"
echo "the package $(basename "$deb") installs and answers"
