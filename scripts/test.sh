#!/usr/bin/env bash
# Builds the tool and runs the whole test suite: the unit and end-to-end tests
# in the plain build, then every further check in scripts/checks/, in order,
# each one whatever the one before it gave. Every run of tests leaves its
# results in build/test-results/ (the folder IMGSIEVE_JUNIT names: ctest's
# JUnit files, the Wine suite's Google Test XML, checks.tsv with one line per
# check script, where a check may also record a skip of its own as
# "skipped<TAB>[checks] what<TAB>why"; a check that records a skip under its
# own file name, "skipped<TAB>[checks] NN-name.sh<TAB>why", is not also
# counted as passed). The end counts them all and names every failed and
# skipped one; under CI (CI=true) a skip fails the run too.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

export IMGSIEVE_JUNIT=$PWD/build/test-results
rm -rf "$IMGSIEVE_JUNIT"
mkdir -p "$IMGSIEVE_JUNIT"

cmake -S . -B build -DIMGSIEVE_TESTS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --output-junit "$IMGSIEVE_JUNIT/build.xml" ||
  printf 'failed\t[build] ctest\t\n' >>"$IMGSIEVE_JUNIT/checks.tsv"

for check in scripts/checks/*.sh; do
  [ -e "$check" ] || continue
  echo "== $check"
  name=$(basename "$check")
  if "$check"; then
    # A check that recorded a skip of itself has not passed.
    grep -qF "$(printf 'skipped\t[checks] %s\t' "$name")" "$IMGSIEVE_JUNIT/checks.tsv" 2>/dev/null ||
      printf 'passed\t[checks] %s\t\n' "$name" >>"$IMGSIEVE_JUNIT/checks.tsv"
  else
    printf 'failed\t[checks] %s\t\n' "$name" >>"$IMGSIEVE_JUNIT/checks.tsv"
  fi
done

echo "== summary"
scripts/summarize-tests.sh "$IMGSIEVE_JUNIT"
