# Sourced by scripts/run_server.sh and .ci/run: installs, with apt-get, the
# packages of scripts/debian-packages.txt that the given uses need and that
# are not installed yet.
#
#   source scripts/install_packages.sh
#   install_debian_packages build [test ...] [-- EXTRA_PACKAGE ...]
#
# Needs root or sudo only when something is missing.

install_debian_packages() {
  local list
  list="$(dirname "${BASH_SOURCE[0]}")/debian-packages.txt"
  local -a uses=() wanted=() missing=()
  while (($# > 0)) && [[ $1 != -- ]]; do uses+=("$1"); shift; done
  if (($# > 0)); then shift; wanted+=("$@"); fi

  local package rest use
  while read -r package rest; do
    [[ -z $package || $package == \#* ]] && continue
    for use in "${uses[@]}"; do
      if [[ " $rest " == *" $use "* ]]; then
        wanted+=("$package")
        break
      fi
    done
  done <"$list"

  for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
      missing+=("$package")
    fi
  done
  ((${#missing[@]} == 0)) && return 0

  echo "Installing: ${missing[*]}"
  local -a sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
}
