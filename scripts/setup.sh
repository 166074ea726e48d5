#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need (listed in
# scripts/packages), where they are missing. Needs root when it installs.
#
#   scripts/setup.sh          everything the whole test suite needs
#   scripts/setup.sh build    only what building needs: cmake, g++, make and the
#                             libraries imgsieve-collection links (libcrypto, zlib, libarchive)
set -euo pipefail
cd "$(dirname "$0")/.."

wanted=()
if [ "${1:-}" = build ]; then
  wanted=(cmake g++ make libssl-dev zlib1g-dev libarchive-dev)
else
  while read -r package; do
    case "$package" in ''|'#'*) continue ;; esac
    wanted+=("$package")
  done < scripts/packages
fi

missing=()
for package in "${wanted[@]}"; do
  # Read whole, not piped into grep -q: under pipefail a writer that grep
  # leaves behind dies of SIGPIPE and fails the test.
  if ! status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) || [[ $status != *'install ok installed'* ]]; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
