#!/usr/bin/env bash
# Benchmark: the tool against a least-work program (bench/least_work.c: the
# same probes, one read of the image, per file an anonymous file opened in
# the disk folder, one write, the link that names it and the close), side by
# side in one run, on a full
# 35-track image (144 entries, every free block used), extracting it and
# listing it.
#
# It checks only what does not vary from run to run: what both programs
# write, the system calls of one run of each (strace -c -f), the heap
# allocations by the tool's own code and its reads of the image. Wall
# times wander with the machine; they are reported, never checked: the
# ratio tool / least-work of the medians (the two interleaved, each run a
# whole process in a fresh folder) and the spread of the pairs' ratios
# (minimum, median, maximum).
#
#   bench/run.sh [build-folder] [runs]
#
# The build folder holds the built tool (default: build). Needs a C and a
# C++ compiler and strace (for the system-call counts). Exit status 1 when a
# check fails.
set -euo pipefail

# The counts the checks expect; update them with the code they count.
# The system calls the tool makes beyond the least-work program's are fixed,
# not per file: the ignored SIGPIPE and SIGXFSZ (2); the ten ending signals
# blocked, each given the handler in one call (an ignored one set back), and
# the mask restored (12); the check that descriptors 0 to 2 are open (2); the
# disk folder held open and checked to be this run's own (4: open, fstat,
# geteuid, close; not when listing), against the mode the file-creation
# mask gives a new folder (3: /proc/self/status opened, read and closed, for
# its Umask line; not when listing); and asking whether standard output is a
# terminal (1).
extra_calls_extracting=24
extra_calls_listing=17
signal_setup_calls=14
# Per extracted file, where the folder makes anonymous files (the benchmark
# runs on one that does): the anonymous file opened, one write, the link
# that names it (by its descriptor where the kernel allows it, else through
# /proc), and the close.
calls_per_file="open anonymous, write, link, close"

# The whole benchmark runs on one CPU (the last one), so that neither
# program gains or loses by where the scheduler puts it.
if [ -z "${IMGSIEVE_BENCH_CPU:-}" ] && command -v taskset >/dev/null; then
    IMGSIEVE_BENCH_CPU=$(($(nproc) - 1)) exec taskset -c "$(($(nproc) - 1))" "$0" "$@"
fi
pinned=${IMGSIEVE_BENCH_CPU:-}

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-201}
tool=$build/imgsieve
[ -x "$tool" ] || { echo "no tool at $tool: build it first" >&2; exit 2; }
build_tool=$tool

work=$(mktemp -d "${TMPDIR:-/tmp}/imgsieve-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

c++ -std=c++20 -O2 -I "$root/tests/support" "$root/bench/make_full_image.cpp" \
    "$root/tests/support/image_builder.cpp" -o "$work/make_full_image"
cc -O2 -shared -fPIC "$root/bench/trace_calls.c" -o "$work/trace_calls.so" -ldl
cc -O2 "$root/bench/least_work.c" -o "$work/least_work"
least=$work/least_work
# The tool runs from a fresh copy beside the least-work program, so that
# both programs' files are new to the page cache alike.
cp "$build_tool" "$work/imgsieve"
tool=$work/imgsieve
"$work/make_full_image" "$work/full.d64"
image_size=$(stat -c %s "$work/full.d64")

failed=0
check() {  # check "what" condition...
    local what=$1
    shift
    if "$@"; then echo "  ok    $what"; else echo "  FAIL  $what"; failed=1; fi
}

# fresh NAME: an empty folder $work/NAME
fresh() {
    rm -rf "${work:?}/$1"
    mkdir "$work/$1"
}

echo "== image: $image_size bytes, 683 blocks, 144 entries; $(nproc --all) cores"

# One run of each, checked: every entry extracted, every byte of every
# chain, and the least-work program writing and printing the same.
fresh tool
fresh least
(cd "$work/tool" && "$tool" ../full.d64 >"$work/tool.txt")
(cd "$work/least" && "$least" ../full.d64 >"$work/least.txt")
files=$(find "$work/tool" -type f | wc -l)
bytes=$(find "$work/tool" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
expected_bytes=$((144 * 26 + 88 * (4 * 254 + 1) + 56 * (3 * 254 + 1) + 143 * 144 / 2))
echo "== one run"
check "144 files written (found $files)" test "$files" -eq 144
check "$expected_bytes bytes written (found $bytes)" test "$bytes" -eq "$expected_bytes"
check "the free-block line says -1" test "$(tail -n 1 "$work/tool.txt")" = "     -1 blocks free"
check "the least-work program prints the same" cmp -s "$work/tool.txt" "$work/least.txt"
check "the least-work program writes the same files" diff -r "$work/tool" "$work/least"

# time_pair "label" [mode]: `runs` whole runs of each program, interleaved
# (the order swapped every run), each started in a fresh folder; prints the
# medians and their ratio tool / least-work, and the minimum, median and
# maximum of the pairs' ratios.
time_pair() {
    local label=$1 mode=${2:-}
    local args=(../full.d64)
    [ -z "$mode" ] || args+=("$mode")
    : >"$work/times.tool"
    : >"$work/times.least"
    for ((i = 0; i < runs; ++i)); do
        local order=(tool least)
        ((i % 2 == 0)) || order=(least tool)
        for who in "${order[@]}"; do
            local program=$tool
            [ "$who" = tool ] || program=$least
            fresh "$who"
            cd "$work/$who"
            local start=$EPOCHREALTIME
            "$program" "${args[@]}" >/dev/null
            local end=$EPOCHREALTIME
            cd "$root"
            echo "$start $end" | awk '{printf "%.4f\n", ($2 - $1) * 1000}' >>"$work/times.$who"
        done
    done
    median() { sort -n "$1" | awk '{t[NR] = $1} END {print t[int((NR + 1) / 2)]}'; }
    local tool_ms least_ms
    tool_ms=$(median "$work/times.tool")
    least_ms=$(median "$work/times.least")
    ratio=$(awk -v a="$tool_ms" -v b="$least_ms" 'BEGIN {printf "%.3f", a / b}')
    # The two runs of a pair follow each other, so they share the machine's
    # mood; the spread of their ratios shows how far the machine's noise
    # reaches.
    local spread
    spread=$(paste "$work/times.tool" "$work/times.least" | awk '{print $1 / $2}' | sort -n |
        awk '{r[NR] = $1} END {printf "minimum %.3f, median %.3f, maximum %.3f", r[1], r[int((NR + 1) / 2)], r[NR]}')
    printf '  %-22s tool %.3f ms, least-work %.3f ms (medians of %d): ratio %s\n' \
        "$label" "$tool_ms" "$least_ms" "$runs" "$ratio"
    printf '  %-22s the %d pairs'"'"' ratios: %s\n' "" "$runs" "$spread"
}

echo "== wall time of whole runs, interleaved${pinned:+, on CPU $pinned} (reported, not checked)"
time_pair "extract 144 files"
time_pair "list only (mode L)" L

if command -v strace >/dev/null; then
    echo "== system calls of one run (strace -c -f)"
    # calls PROGRAM [mode]: the total of one run's system calls
    calls() {
        local who=$1 program=$2
        shift 2
        fresh "$who"
        (cd "$work/$who" && strace -c -f -o "$work/summary.$who" "$program" ../full.d64 "$@" >/dev/null)
        awk '$NF == "total" {print $(NF - 2) + 0}' "$work/summary.$who"
    }
    for mode in "" L; do
        tool_calls=$(calls tool "$tool" ${mode:+"$mode"})
        least_calls=$(calls least "$least" ${mode:+"$mode"})
        call_ratio=$(awk -v a="$tool_calls" -v b="$least_calls" 'BEGIN {printf "%.3f", a / b}')
        label="extract 144 files"
        [ -z "$mode" ] || label="list only (mode L)"
        printf '  %-22s tool %d calls, least-work %d: ratio %s\n' "$label" "$tool_calls" \
            "$least_calls" "$call_ratio"
        if [ -z "$mode" ]; then
            extra=$extra_calls_extracting
            cp "$work/summary.tool" "$work/summary.full"
        else
            extra=$extra_calls_listing
        fi
        check "$label: at most $extra calls more than the least-work program ($((tool_calls - least_calls)))" \
            test "$tool_calls" -le "$((least_calls + extra))"
    done
    echo "  the tool's calls, extracting:"
    sed 's/^/    /' "$work/summary.full"

    fresh tool
    (cd "$work/tool" && strace -f -o "$work/trace.txt" "$tool" ../full.d64 >/dev/null)
    # From the anonymous open before the link that names FILE 000.P00 to the
    # close after it.
    awk '/O_TMPFILE/ {n = 0} {kept[++n] = $0} /"FILE 000\.P00"/ {for (i = 1; i <= n; ++i) print kept[i]; p = 1; next}
        p {print} p && /^[0-9]+ +close\(/ {exit}' "$work/trace.txt" >"$work/one-file.txt"
    echo "  the calls for one file:"
    sed 's/^/    /' "$work/one-file.txt"
    # Each call's name, and the exclusive create told apart from any other open.
    per_file=$(awk '{name = $2; sub(/\(.*/, "", name)}
        name ~ /^open/ && /O_CREAT\|O_EXCL/ {name = "create"}
        name ~ /^open/ && /O_TMPFILE/ {name = "open anonymous"}
        name == "linkat" {name = "link"}
        {printf "%s%s", sep, name; sep = ", "}' "$work/one-file.txt")
    check "per file: $calls_per_file ($per_file)" test "$per_file" = "$calls_per_file"
    # The fixed calls for the signals: SIGPIPE and SIGXFSZ ignored, then the
    # ten ending signals blocked, each given the handler (and an ignored one
    # set back), and the mask restored: 14 calls. The disk folder is made,
    # held open and checked to be this run's own (mkdir, open, fstat,
    # geteuid; its close comes at the end).
    echo "  the fixed calls for the signals and the disk folder:"
    grep -E '^[0-9]+ +(rt_sigaction|rt_sigprocmask|geteuid)\(|"FULL DISK\.FD"|^[0-9]+ +newfstatat\(3, "", \{st_mode=S_IFDIR' "$work/trace.txt" |
        cut -c1-110 | sed 's/^/    /'
    signal_calls=$(grep -cE '^[0-9]+ +(rt_sigaction|rt_sigprocmask)\(' "$work/trace.txt" || true)
    check "$signal_setup_calls calls set up the signals (found $signal_calls)" test "$signal_calls" -eq "$signal_setup_calls"
else
    check "strace is installed, for the system-call counts" false
fi

echo "== heap and image reads (preloaded counter)"
fresh tool
(cd "$work/tool" && LD_PRELOAD="$work/trace_calls.so" "$tool" ../full.d64 >/dev/null 2>"$work/calls.txt")
sed 's/^/  /' "$work/calls.txt"
value() { awk -F': ' -v k="$1" '$1 == k {print $2 + 0}' "$work/calls.txt"; }
# Everything that is not a shared library (the C library, the C++
# runtime's start-up) is the tool's own.
own=$(awk -F': ' '$1 ~ /^allocations from / && $1 !~ /\.so(\.[0-9]+)*$/ {s += $2} END {print s + 0}' "$work/calls.txt")
check "no allocation from the tool's own code (found $own)" test "$own" -eq 0
check "no operator new" test "$(value 'operator new calls')" -eq 0
check "the whole image read ($(value 'image bytes read') bytes)" test "$(value 'image bytes read')" -eq "$image_size"
check "in one read and the one that finds its end ($(value 'image reads') reads)" test "$(value 'image reads')" -le 2
check "no seek on the image" test "$(value 'image seeks')" -eq 0
if [ -e "$build/libimgsieve_core.a" ]; then
    allocators=$(nm -u "$build/libimgsieve_core.a" "$build/libimgsieve_command.a" "$build/libimgsieve_common.a" 2>/dev/null |
        grep -cE ' (malloc|calloc|realloc|free|strdup|_Znw.*|_Zna.*)$' || true)
    check "the tool's objects call no allocator (nm: $allocators)" test "$allocators" -eq 0
fi

if [ "$failed" -ne 0 ]; then
    echo "Some checks failed."
    exit 1
fi
echo "All benchmark checks passed."
