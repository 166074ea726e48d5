#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each of
# them (the command's run, the chain follower, one image's run on every
# layout, the G64 decoder, and the collection program's archive reading and
# DAT reading)
# for a short while, starting from the seed corpus in fuzz/corpus/ (copied:
# the repository's corpus is not changed). Any crash, sanitizer report,
# hang, run out of memory or broken check ends the script with a failure
# and leaves the input that shows it in the printed folder.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
build=${IMGSIEVE_FUZZ_BUILD_DIR:-build-fuzz}
seconds=${IMGSIEVE_FUZZ_SECONDS:-15}

cmake -S . -B "$build" -DIMGSIEVE_TESTS=OFF -DIMGSIEVE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
cmake --build "$build" -j "$jobs" --target run_fuzzer chain_fuzzer layout_fuzzer gcr_fuzzer archive_fuzzer \
  dat_fuzzer

work=$(mktemp -d)
keep=0
trap '[ "$keep" = 1 ] || rm -rf "$work"' EXIT
export TMPDIR=$work
for target in run chain layout gcr archive dat; do
  mkdir -p "$work/$target" "$work/findings-$target"
  cp fuzz/corpus/$target/* "$work/$target/"
  echo "== $target: ${seconds} s"
  if ! "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/findings-$target/" "$work/$target" \
      >"$work/$target.log" 2>&1; then
    keep=1
    tail -n 60 "$work/$target.log"
    echo "fuzz check: $target found a fault; its input is in $work/findings-$target/" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^#[0-9]+.*DONE' "$work/$target.log" || true
done
