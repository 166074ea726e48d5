#!/usr/bin/env bash
# Runs the end-to-end tests with the tool under valgrind's memcheck: any
# memory error (or a leak lost for good) makes the tool end with status 99,
# which fails the test that ran it. Uses the plain build, build/ (set
# IMGSIEVE_BUILD_DIR for another one); builds it when it is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
build=${IMGSIEVE_BUILD_DIR:-build}

if ! command -v valgrind >/dev/null; then
  echo "valgrind check: valgrind is not installed" >&2
  exit 1
fi
cmake -S . -B "$build" -DIMGSIEVE_TESTS=ON
cmake --build "$build" -j "$jobs"
export IMGSIEVE_TEST_LAUNCHER="valgrind --tool=memcheck --error-exitcode=99 -q --vgdb=no --leak-check=full --errors-for-leak-kinds=definite"
ctest --test-dir "$build" -L e2e --output-on-failure -j "$jobs"
