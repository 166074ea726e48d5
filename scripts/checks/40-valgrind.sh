#!/usr/bin/env bash
# Runs the end-to-end tests with the tool under valgrind's memcheck: any
# memory error (or a leak lost for good) makes the tool end with status 99,
# which fails the test that ran it. valgrind writes its reports to
# descriptor 9, open on a file that is shown at the end: on descriptor 2,
# its default, it would hold that descriptor where a test starts the tool
# with 0 to 2 closed, and a log file it opens would land on the closed
# descriptor 1. Uses the plain build, build/ (set IMGSIEVE_BUILD_DIR for another
# one); builds it when it is missing.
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
report=$(mktemp)
trap 'rm -f "$report"' EXIT
exec 9>>"$report"
export IMGSIEVE_TEST_LAUNCHER="valgrind --tool=memcheck --error-exitcode=99 -q --vgdb=no --leak-check=full --errors-for-leak-kinds=definite --log-fd=9"
status=0
ctest --test-dir "$build" -L e2e --output-on-failure -j "$jobs" ${IMGSIEVE_JUNIT:+--output-junit "$IMGSIEVE_JUNIT/valgrind.xml"} || status=$?
exec 9>&-
if [ -s "$report" ]; then
  echo "== valgrind's reports"
  cat "$report"
fi
exit "$status"
