#!/usr/bin/env bash
# Benchmark: a full 35-track image (144 entries, every free block used)
# extracted into a fresh folder. Reports the wall time of whole runs and
# their system calls, and checks that the tool allocates nothing on the heap
# itself, reads every image block once, and needs only a few system calls
# per extracted file.
#
#   bench/run.sh [build-folder] [runs]
#
# The build folder holds the built tool (default: build). Needs a C and a
# C++ compiler; strace for the system-call counts and hyperfine for the
# timing are used when installed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-50}
tool=$build/imgsieve
[ -x "$tool" ] || { echo "no tool at $tool: build it first" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/imgsieve-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

c++ -std=c++20 -O2 -I "$root/tests/support" "$root/bench/make_full_image.cpp" \
    "$root/tests/support/image_builder.cpp" -o "$work/make_full_image"
cc -O2 -shared -fPIC "$root/bench/trace_calls.c" -o "$work/trace_calls.so" -ldl
"$work/make_full_image" "$work/full.d64"

failed=0
check() {  # check "what" condition...
    local what=$1
    shift
    if "$@"; then echo "  ok    $what"; else echo "  FAIL  $what"; failed=1; fi
}

fresh() {
    rm -rf "$work/run"
    mkdir "$work/run"
}

echo "== image: $(stat -c %s "$work/full.d64") bytes, 683 blocks, 144 entries"

# One run, checked: every entry extracted, every byte of every chain.
fresh
(cd "$work/run" && "$tool" ../full.d64 >"$work/out.txt")
files=$(find "$work/run" -type f | wc -l)
bytes=$(find "$work/run" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
expected_bytes=$((144 * 26 + 88 * (4 * 254 + 1) + 56 * (3 * 254 + 1) + 143 * 144 / 2))
echo "== one run"
check "144 files written (found $files)" test "$files" -eq 144
check "$expected_bytes bytes written (found $bytes)" test "$bytes" -eq "$expected_bytes"
check "the free-block line says -1" test "$(tail -n 1 "$work/out.txt")" = "     -1 blocks free"

# time_runs "label" mode: the wall time of `runs` whole runs of the tool,
# each started by the shell in a fresh folder (fork and exec included).
time_runs() {
    local label=$1 mode=$2
    local args=(../full.d64)
    [ -z "$mode" ] || args+=("$mode")
    if command -v hyperfine >/dev/null; then
        hyperfine --warmup 3 --runs "$runs" --prepare "rm -rf '$work/run' && mkdir '$work/run'" \
            --command-name "$label" "cd '$work/run' && '$tool' ../full.d64 $mode >/dev/null"
        return
    fi
    : >"$work/times"
    for ((i = 0; i < runs; ++i)); do
        fresh
        cd "$work/run"
        start=$EPOCHREALTIME
        "$tool" "${args[@]}" >/dev/null
        end=$EPOCHREALTIME
        cd "$root"
        echo "$start $end" | awk '{printf "%.3f\n", ($2 - $1) * 1000}' >>"$work/times"
    done
    sort -n "$work/times" | awk -v l="$label" '{t[NR] = $1; s += $1}
        END {printf "  %-28s min %.2f ms, median %.2f ms, mean %.2f ms, max %.2f ms\n",
                    l, t[1], t[int((NR + 1) / 2)], s / NR, t[NR]}'
    median=$(sort -n "$work/times" | awk '{t[NR] = $1} END {print t[int((NR + 1) / 2)]}')
}

echo "== wall time of a whole run ($runs runs each, each into a fresh folder)"
time_runs "extract 144 files" ""
if [ -n "${median:-}" ]; then
    check "median whole run under 20 ms" awk -v m="$median" 'BEGIN {exit !(m < 20)}'
fi
time_runs "list only (mode L)" L

echo "== heap and image reads (preloaded counter)"
fresh
(cd "$work/run" && LD_PRELOAD="$work/trace_calls.so" "$tool" ../full.d64 >/dev/null 2>"$work/calls.txt")
sed 's/^/  /' "$work/calls.txt"
value() { awk -F': ' -v k="$1" '$1 == k {print $2 + 0}' "$work/calls.txt"; }
# Everything that is not a shared library (the C library's stdio, the C++
# runtime's start-up) is the tool's own.
own=$(awk -F': ' '$1 ~ /^allocations from / && $1 !~ /\.so(\.[0-9]+)*$/ {s += $2} END {print s + 0}' "$work/calls.txt")
check "no allocation from the tool's own code (found $own)" test "$own" -eq 0
check "no operator new" test "$(value 'operator new calls')" -eq 0
check "683 block reads" test "$(value 'image seeks')" -eq 683
check "every block read once" test "$(value 'distinct offsets sought')" -eq 683
if [ -e "$build/libimgsieve_core.a" ]; then
    allocators=$(nm -u "$build/libimgsieve_core.a" |
        grep -cE ' (malloc|calloc|realloc|free|strdup|_Znw.*|_Zna.*)$' || true)
    check "the tool's objects call no allocator (nm: $allocators)" test "$allocators" -eq 0
fi

if command -v strace >/dev/null; then
    echo "== system calls of one run (strace -c -f)"
    fresh
    (cd "$work/run" && strace -c -f -o "$work/summary.txt" "$tool" ../full.d64 >/dev/null)
    cat "$work/summary.txt"

    fresh
    (cd "$work/run" && strace -f -o "$work/trace.txt" "$tool" ../full.d64 >/dev/null)
    image_fd=$(grep -m1 -E 'openat\(.*"\.\./full\.d64", O_RDONLY' "$work/trace.txt" |
        sed -E 's/.*= ([0-9]+)$/\1/')
    # From the disk folder's creation to the end: what is not an image read
    # (lseek or read on the image) nor standard output belongs to the files.
    per_file=$(awk -v fd="$image_fd" '
        /mkdir\(/ {on = 1; next}
        !on {next}
        $2 ~ "^(lseek|read)\\(" fd "," {image++; next}
        $2 ~ "^write\\(1," {next}
        $2 ~ "^(close\\(" fd "\\)|exit_group|\\+\\+\\+)" {next}
        {other++}
        END {printf "%d %d %.2f\n", image, other, other / 144}' "$work/trace.txt")
    read -r image_calls file_calls per <<<"$per_file"
    echo "  after the folder is made: $image_calls image reads (lseek/read),"
    echo "  $file_calls other calls, $per per extracted file:"
    awk -v fd="$image_fd" '/mkdir\(/ {on = 1; next} on && /FILE 000\.P00/ {p = 1}
        p && $2 !~ "^(lseek|read)\\(" fd "," {print "    " $0} p && $2 ~ /^close\(/ {exit}' \
        "$work/trace.txt"
    check "at most about five system calls per file besides image reads ($per)" \
        awk -v p="$per" 'BEGIN {exit !(p <= 6)}'
fi

if [ "$failed" -ne 0 ]; then
    echo "Some checks failed."
    exit 1
fi
echo "All benchmark checks passed."
