#!/usr/bin/env bash
# Benchmark of the collection script: scripts/extract-collection.sh against
# a bare `find … -print0 | xargs -0 -P` loop of the tool (each run making its
# disk's folder in one output folder), on a generated collection on tmpfs
# (/dev/shm, else /tmp). The images are written by cc1541, 16 files of 1 to
# 16 blocks each and a disk name of their own, in folders of 50; that is
# about the size of an average real image. Prints the median wall time of
# each (the two alternate, each run into a fresh folder) and their ratio;
# the goal is a ratio of at most 1.5.
#
#   bench/collection.sh [build-folder] [images] [runs]
#
# The build folder holds the built tool (default: build); 300 images and 5
# runs of each by default. JOBS=n runs n at once in both (default: all
# cores). Needs cc1541.
set -euo pipefail
export LC_ALL=C  # decimal points in the times

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-300}
runs=${3:-5}
jobs=${JOBS:-$(nproc)}
tool=$build/imgsieve
[ -x "$tool" ] || { echo "no tool at $tool: build it first" >&2; exit 2; }
command -v cc1541 >/dev/null || { echo "cc1541 is missing (package cc1541)" >&2; exit 2; }

tmp=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && tmp=/dev/shm
work=$(mktemp -d "$tmp/imgsieve-collection-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Sixteen files' contents, 1 to 16 blocks long.
for blocks in $(seq 1 16); do
  head -c $((254 * blocks - 100)) /dev/urandom >"$work/content.$blocks"
done
files=()
for blocks in $(seq 1 16); do
  files+=(-f "file $blocks" -w "$work/content.$blocks")
done
for ((i = 0; i < count; i++)); do
  folder=$work/images/folder$((i / 50))
  mkdir -p "$folder"
  cc1541 -n "disk $i" -i "$((i % 100))" "${files[@]}" "$folder/disk $i.d64" >/dev/null
done

# run_once KIND: the wall time of one run, in seconds.
run_once() {
  local out=$work/out start end
  rm -rf "$out"
  mkdir "$out"
  start=$EPOCHREALTIME
  case $1 in
    bare) (cd "$out" && find "$work/images" -name '*.d64' -print0 |
             xargs -0 -r -n 1 -P "$jobs" "$tool" >/dev/null) ;;
    script) JOBS=$jobs IMGSIEVE=$tool "$root/scripts/extract-collection.sh" \
              "$work/images" "$out" >/dev/null ;;
  esac
  end=$EPOCHREALTIME
  awk -v start="$start" -v end="$end" 'BEGIN { print end - start }'
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

run_once bare >/dev/null  # warms the page cache
bare_times=() script_times=()
for ((r = 0; r < runs; r++)); do
  bare_times+=("$(run_once bare)")
  script_times+=("$(run_once script)")
done
bare=$(printf '%s\n' "${bare_times[@]}" | median)
script=$(printf '%s\n' "${script_times[@]}" | median)
files_out=$(find "$work/out" -type f -name '*.?00' | wc -l)
printf '%d images (%d files), %d at once, %s; median of %d runs each:\n' \
  "$count" "$files_out" "$jobs" "$tmp" "$runs"
printf '  bare xargs -P loop of the tool  %.3f s\n' "$bare"
printf '  scripts/extract-collection.sh   %.3f s\n' "$script"
awk -v script="$script" -v bare="$bare" 'BEGIN { printf "  ratio %.2f (goal: at most 1.50)\n", script / bare }'
