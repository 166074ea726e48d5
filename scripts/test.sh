#!/usr/bin/env bash
# Builds the tool and runs the whole test suite: the unit and end-to-end tests
# in the plain build, then every further check in scripts/checks/, in order.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -DIMGSIEVE_TESTS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

for check in scripts/checks/*.sh; do
  [ -e "$check" ] || continue
  echo "== $check"
  "$check"
done
echo "All tests passed."
