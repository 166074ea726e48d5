#!/usr/bin/env bash
# Benchmark of imgsieve-collection, its ratios measured in one run on tmpfs
# (/dev/shm, else /tmp), all cores unless JOBS says otherwise:
#
#  1. a fresh DEST, on images written by cc1541 (16 files of 1 to 16 blocks
#     each, a disk name of their own, in folders of 50: about an average
#     real image): the program against a bare `find … -print0 | xargs -0 -P`
#     loop of the tool (wall and CPU time; goals: at most 0.4 and 0.5) and
#     against bench/least_collection.cpp, the least work with the same
#     threads (read each image once, make its folder, each file written
#     unnamed and named once whole, the image's CRC-32, MD5, SHA-1 and
#     SHA-256, each file's SHA-256; goal: at most 1.3);
#  2. a resume with nothing to do over as many images as in 1 and over
#     2000, of 100 files each, against the first run into that DEST (goal:
#     at most 0.1); with BEFORE=build-folder, the CPU time of a fresh DEST
#     from the 2000 against that of the program built there (the share of
#     the work added: at most 0.15 for the checksums and the health check);
#  3. with SCALE=1, 10,000 and 100,000 images of one file (hard links to a
#     few), for the time per image and the peak memory: both flat;
#  4. D81 images of 3,000 blocks (30 files of 100 blocks) against the same
#     files on D64 images (6 to a disk): about 1;
#  5. 120 zips each holding a small zip of one image, at 60 at once: the peak
#     memory against that of the same images bare (goal: within 1 MB a
#     worker);
#  6. 2,000 disks of 16 files as G64 images (written by cc1541 -g beside
#     their D64s) against the same disks as D64 images: the CPU time of the
#     program (goal: at most 2); with BEFORE=build-folder, the D64 images'
#     CPU time against that of the program built there (the share of the
#     work added).
#  7. 30 .tar.xz archives of 40 full images each: the CPU time of the program,
#     and with BEFORE=build-folder that of the program built there (goal:
#     at most 0.6 of a build that reads each archive twice);
#  8. a DAT of 100,000 roms in Logiqx XML (50,000 sets of two, each rom
#     with its size, CRC-32, MD5 and SHA-1), read by bench/dat_read.cpp on
#     one core: the seconds of one reading (goal: under 1);
#  9. as root: 2,000 images of 16 files onto ext4 on a loop file (on the
#     same tmpfs), the program against itself with its syncs made no-ops
#     (a preloaded syncfs and fsync that do nothing), and against that run
#     followed by one `sync -f`, the files written to the disk once either
#     way (goal: at most 1.2).
#
#   bench/collection.sh [build-folder] [images] [runs]
#
# The build folder holds the built tool, the program, libimgsieve_core.a and
# libimgsieve_collection.a (default: build); 300 images and 5 runs of each
# (medians) by default. Needs cc1541, zip, g++, libssl-dev, zlib1g-dev and
# libexpat1-dev.
set -euo pipefail
export LC_ALL=C  # decimal points in the times

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
count=${2:-300}
runs=${3:-5}
jobs=${JOBS:-$(nproc)}
tool=$build/imgsieve
program=$build/imgsieve-collection
for needed in "$tool" "$program" "$build/libimgsieve_core.a" "$build/libimgsieve_collection.a"; do
  [ -e "$needed" ] || { echo "no $needed: build $build first" >&2; exit 2; }
done
command -v cc1541 >/dev/null || { echo "cc1541 is missing (package cc1541)" >&2; exit 2; }
command -v zip >/dev/null || { echo "zip is missing (package zip)" >&2; exit 2; }

tmp=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && tmp=/dev/shm
work=$(mktemp -d "$tmp/imgsieve-collection-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

g++ -std=c++20 -O2 -I"$root" "$root/bench/least_collection.cpp" "$build/libimgsieve_core.a" "$build/libimgsieve_host.a" \
  "$build/libimgsieve_common.a" -lcrypto -lz -pthread \
  -o "$work/least_collection"
cc -O2 "$root/bench/max_rss.c" -o "$work/max_rss"
g++ -std=c++20 -O2 -I"$root" "$root/bench/dat_read.cpp" "$build/libimgsieve_collection.a" -lexpat -o "$work/dat_read"

# make_images FOLDER COUNT FILES LARGEST [DISTINCT]: COUNT images of FILES
# files (1 to LARGEST blocks, cycling), in folders of 50; each written by
# cc1541, or only the first DISTINCT, copied round.
make_images() {
  local folder=$1 n=$2 files=$3 largest=$4 distinct=${5:-$2} i k blocks args=()
  for blocks in $(seq 1 16); do
    [ -e "$work/content.$blocks" ] || head -c $((254 * blocks - 100)) /dev/urandom >"$work/content.$blocks"
  done
  for ((k = 0; k < files; k++)); do
    args+=(-f "file $k" -w "$work/content.$((k % largest + 1))")
  done
  mkdir -p "$work/distinct.$files"
  for ((i = 0; i < n; i++)); do
    mkdir -p "$folder/folder$((i / 50))"
    if ((i < distinct)); then
      cc1541 -n "disk $i" -i "$((i % 100))" "${args[@]}" "$folder/folder$((i / 50))/disk $i.d64" >/dev/null
    else
      cp "$folder/folder0/disk $((i % distinct)).d64" "$folder/folder$((i / 50))/disk $i.d64"
    fi
  done
}

# timed VAR COMMAND...: runs it, sets VAR to "wall cpu" in seconds.
timed() {
  local var=$1 TIMEFORMAT='%R %U %S' t
  shift
  t=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  printf -v "$var" '%s' "$(awk '{ printf "%.4f %.4f", $1, $2 + $3 }' <<<"$t")"
}

# run_once KIND: "wall cpu" of one run into a fresh folder.
run_once() {
  local out=$work/out result
  rm -rf "$out"
  mkdir "$out"
  case $1 in
    bare) timed result sh -c 'cd "$1" && find "$2" -name "*.d64" -print0 | xargs -0 -r -n 1 -P "$3" "$4" || true' \
            sh "$out" "$work/images" "$jobs" "$tool" ;;
    program) timed result "$program" -j "$jobs" "$work/images" "$out" ;;
    least) timed result sh -c 'find "$1" -name "*.d64" -print0 | "$2" "$3" "$4"' \
             sh "$work/images" "$work/least_collection" "$jobs" "$out" ;;
  esac
  echo "$result"
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# median_of_runs wall|cpu PROGRAM SOURCE: the median wall or CPU time of the
# runs of PROGRAM from SOURCE, each into a fresh $work/out.
median_of_runs() {
  local values=() r result
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work/out"
    timed result "$2" -j "$jobs" "$3" "$work/out"
    case $1 in
      wall) values+=("${result%% *}") ;;
      cpu) values+=("${result##* }") ;;
    esac
  done
  printf '%s\n' "${values[@]}" | median
}

# ratio A B: A / B.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'
}

make_images "$work/images" "$count" 16 16
run_once bare >/dev/null  # warms the page cache
declare -A wall=() cpu=()
for kind in bare program least; do
  walls=() cpus=()
  for ((r = 0; r < runs; r++)); do
    read -r w c <<<"$(run_once "$kind")"
    walls+=("$w") cpus+=("$c")
  done
  wall[$kind]=$(printf '%s\n' "${walls[@]}" | median)
  cpu[$kind]=$(printf '%s\n' "${cpus[@]}" | median)
done
printf '1. fresh DEST: %d images of 16 files, %d at once, %s; medians of %d runs (wall, CPU):\n' \
  "$count" "$jobs" "$tmp" "$runs"
printf '  bare xargs -P loop of the tool   %.3f s  %.3f s\n' "${wall[bare]}" "${cpu[bare]}"
printf '  least work (same threads)        %.3f s  %.3f s\n' "${wall[least]}" "${cpu[least]}"
printf '  imgsieve-collection              %.3f s  %.3f s\n' "${wall[program]}" "${cpu[program]}"
awk -v p="${wall[program]}" -v b="${wall[bare]}" -v pc="${cpu[program]}" -v bc="${cpu[bare]}" -v l="${wall[least]}" \
  'BEGIN { printf "  against the bare loop: wall %.2f (goal: at most 0.40), CPU %.2f (goal: at most 0.50)\n", p / b, pc / bc
           printf "  against the least work: wall %.2f (goal: at most 1.30)\n", p / l }'

rm -rf "$work/images" "$work/out"
for n in "$count" 2000; do
  make_images "$work/resume" "$n" 100 4 20
  read -r first _ <<<"$(timed result "$program" -j "$jobs" "$work/resume" "$work/resume-out"; echo "$result")"
  read -r again _ <<<"$(timed result "$program" -j "$jobs" "$work/resume" "$work/resume-out"; echo "$result")"
  printf '2. resume with nothing to do, %d images of 100 files: first run %.3f s, again %.3f s, ratio %.3f (goal: at most 0.10)\n' \
    "$n" "$first" "$again" "$(ratio "$again" "$first")"
  if [ -n "${BEFORE-}" ] && [ "$n" = 2000 ]; then
    cpu_now=$(median_of_runs cpu "$program" "$work/resume")
    cpu_before=$(median_of_runs cpu "$BEFORE/imgsieve-collection" "$work/resume")
    printf '   a fresh DEST from them: CPU %.3f s, %.3f s by the build in %s, the share of the work added since %.3f (goal for the checksums and the health check: at most 0.15)\n' \
      "$cpu_now" "$cpu_before" "$BEFORE" "$(awk -v a="$cpu_now" -v b="$cpu_before" 'BEGIN { print (a - b) / a }')"
  fi
  rm -rf "$work/resume" "$work/resume-out"
done

if [ "${SCALE-}" = 1 ]; then
  echo "3. scale: images of one file (hard links to 20), a fresh DEST each:"
  make_images "$work/seed" 20 1 1
  for n in 10000 100000; do
    rm -rf "$work/many" "$work/many-out"
    mkdir -p "$work/many/f0"
    for ((i = 0; i < 1000; i++)); do
      ln "$work/seed/folder0/disk $((i % 20)).d64" "$work/many/f0/d$i.d64"
    done
    for ((k = 1; k < n / 1000; k++)); do
      cp -al "$work/many/f0" "$work/many/f$k"
    done
    start=$EPOCHREALTIME
    rss=$("$work/max_rss" "$program" -j "$jobs" "$work/many" "$work/many-out" 2>&1 >/dev/null | sed -n 's/^max_rss //p')
    end=$EPOCHREALTIME
    awk -v n="$n" -v s="$start" -v e="$end" -v rss="$rss" \
      'BEGIN { printf "  %6d images: %.2f s, %.1f us an image, peak memory %.1f MB\n", n, e - s, (e - s) / n * 1e6, rss / 1024 }'
  done
fi

# 4. The same files on D81 and on D64 images.
head -c $((254 * 100 - 100)) /dev/urandom >"$work/content.100"
d81_args=() d64_args=()
for ((k = 0; k < 30; k++)); do
  d81_args+=(-f "file $k" -w "$work/content.100")
done
for ((k = 0; k < 6; k++)); do
  d64_args+=(-f "file $k" -w "$work/content.100")
done
mkdir -p "$work/d81" "$work/d64"
for ((i = 0; i < 40; i++)); do
  cc1541 -n "disk $i" -i "$((i % 100))" "${d81_args[@]}" "$work/d81/disk $i.d81" >/dev/null
  for ((j = 0; j < 5; j++)); do
    cc1541 -n "disk $i $j" -i "$((i % 100))" "${d64_args[@]}" "$work/d64/disk $i $j.d64" >/dev/null
  done
done
declare -A layout_wall=()
for kind in d81 d64; do
  layout_wall[$kind]=$(median_of_runs wall "$program" "$work/$kind")
done
printf '4. the same 1,200 files of 100 blocks: on 40 D81 images %.3f s, on 200 D64 images %.3f s, ratio %.2f (goal: about 1)\n' \
  "${layout_wall[d81]}" "${layout_wall[d64]}" "$(ratio "${layout_wall[d81]}" "${layout_wall[d64]}")"
rm -rf "$work/d81" "$work/d64" "$work/out"

# 5. Archives inside archives: the memory at the peak.
cc1541 -n "seed" -i "00" -f "file" -w "$work/content.1" "$work/seed-image.d64" >/dev/null
mkdir -p "$work/nested" "$work/bare" "$work/zips"
for ((i = 0; i < 120; i++)); do
  cp "$work/seed-image.d64" "$work/bare/disk $i.d64"
  cp "$work/seed-image.d64" "$work/zips/disk $i.d64"
  (cd "$work/zips" && zip -q -X -m "inner $i.zip" "disk $i.d64" && zip -q -X -m "$work/nested/outer $i.zip" "inner $i.zip")
done
peak() { "$work/max_rss" "$program" -j 60 "$1" "$2" 2>&1 >/dev/null | sed -n 's/^max_rss //p'; }
bare_peak=$(peak "$work/bare" "$work/bare-out")
nested_peak=$(peak "$work/nested" "$work/nested-out")
awk -v b="$bare_peak" -v n="$nested_peak" \
  'BEGIN { printf "5. 120 archives each inside an archive, 60 at once: peak memory %.1f MB against %.1f MB bare, %.2f MB more a worker (goal: at most 1)\n", n / 1024, b / 1024, (n - b) / 1024 / 60 }'
rm -rf "$work/nested" "$work/bare" "$work/zips" "$work/bare-out" "$work/nested-out"

# 6. The same disks as G64 and as D64 images: cc1541 writes both at once
# (100 of them, copied round to 2,000).
for blocks in $(seq 1 16); do
  [ -e "$work/content.$blocks" ] || head -c $((254 * blocks - 100)) /dev/urandom >"$work/content.$blocks"
done
gcr_args=()
for ((k = 0; k < 16; k++)); do
  gcr_args+=(-f "file $k" -w "$work/content.$((k % 16 + 1))")
done
for ((i = 0; i < 2000; i++)); do
  mkdir -p "$work/gcr-g64/folder$((i / 50))" "$work/gcr-d64/folder$((i / 50))"
  if ((i < 100)); then
    cc1541 -n "disk $i" -i "$((i % 100))" "${gcr_args[@]}" -g "$work/gcr-g64/folder$((i / 50))/disk $i.g64" \
      "$work/gcr-d64/folder$((i / 50))/disk $i.d64" >/dev/null
  else
    cp "$work/gcr-g64/folder$(((i % 100) / 50))/disk $((i % 100)).g64" "$work/gcr-g64/folder$((i / 50))/disk $i.g64"
    cp "$work/gcr-d64/folder$(((i % 100) / 50))/disk $((i % 100)).d64" "$work/gcr-d64/folder$((i / 50))/disk $i.d64"
  fi
done
declare -A gcr_cpu=()
for kind in g64 d64; do
  gcr_cpu[$kind]=$(median_of_runs cpu "$program" "$work/gcr-$kind")
done
printf '6. the same 2,000 disks of 16 files: CPU %.3f s as G64 images, %.3f s as D64 images, ratio %.2f (goal: at most 2)\n' \
  "${gcr_cpu[g64]}" "${gcr_cpu[d64]}" "$(ratio "${gcr_cpu[g64]}" "${gcr_cpu[d64]}")"
if [ -n "${BEFORE-}" ]; then
  before_d64=$(median_of_runs cpu "$BEFORE/imgsieve-collection" "$work/gcr-d64")
  printf '   the D64 images with the program built in %s: CPU %.3f s, the share of the work added since %.3f\n' \
    "$BEFORE" "$before_d64" "$(awk -v a="${gcr_cpu[d64]}" -v b="$before_d64" 'BEGIN { print (a - b) / a }')"
fi
rm -rf "$work/gcr-g64" "$work/gcr-d64" "$work/out"

# 7. Archives of 40 images each as .tar.xz, full disks of data of their own
# (three files of 200 blocks, as packed programs are: the decompression is
# most of the work), one archive copied round to 30: each archive is
# decompressed once. With BEFORE=build-folder, that build's program too.
mkdir -p "$work/tar-images" "$work/tarxz"
for ((i = 0; i < 40; i++)); do
  tar_args=()
  for ((k = 0; k < 3; k++)); do
    head -c $((254 * 200 - 100)) /dev/urandom >"$work/tar-content.$k"
    tar_args+=(-f "file $k" -w "$work/tar-content.$k")
  done
  cc1541 -n "disk $i" -i "$((i % 100))" "${tar_args[@]}" "$work/tar-images/disk $i.d64" >/dev/null
done
tar -cJf "$work/tarxz/set 0.tar.xz" -C "$work/tar-images" .
for ((i = 1; i < 30; i++)); do
  cp "$work/tarxz/set 0.tar.xz" "$work/tarxz/set $i.tar.xz"
done
tar_cpu() {
  median_of_runs cpu "$1" "$work/tarxz"
}
tar_now=$(tar_cpu "$program")
if [ -n "${BEFORE-}" ]; then
  tar_before=$(tar_cpu "$(cd "$BEFORE" && pwd)/imgsieve-collection")
  printf '7. 30 .tar.xz archives of 40 full images: CPU %.3f s, %.3f s by the build in %s, ratio %.2f (goal: at most 0.60)\n' \
    "$tar_now" "$tar_before" "$BEFORE" "$(ratio "$tar_now" "$tar_before")"
else
  printf '7. 30 .tar.xz archives of 40 full images: CPU %.3f s\n' "$tar_now"
fi
rm -rf "$work/tar-images" "$work/tar-content".* "$work/tarxz" "$work/out"

# 8. A DAT of 100,000 roms, written as TOSEC's are: two sides of a disk to
# a set.
awk 'BEGIN {
  printf "<?xml version=\"1.0\"?>\n<datafile>\n\t<header>\n\t\t<name>Commodore C64 - Games - [D64]</name>\n"
  printf "\t\t<description>Commodore C64 - Games - [D64] (TOSEC-v2023-01-01)</description>\n\t</header>\n"
  for (i = 0; i < 50000; i++) {
    printf "\t<game name=\"Game %d (1985)(Publisher &amp; Co)\">\n\t\t<description>Game %d (1985)(Publisher &amp; Co)</description>\n", i, i
    for (side = 0; side < 2; side++)
      printf "\t\t<rom name=\"Game %d (1985)(Publisher &amp; Co)(Side %c).d64\" size=\"174848\" crc=\"%08x\" md5=\"%08x%08x%08x%08x\" sha1=\"%08x%08x%08x%08x%08x\"/>\n",
        i, side ? "B" : "A", i * 2 + side, i, side, i, side, i, side, i, side, i
    printf "\t</game>\n"
  }
  printf "</datafile>\n"
}' >"$work/games.dat"
read -r dat_seconds dat_sets dat_roms dat_bytes <<<"$("$work/dat_read" "$work/games.dat" "$runs")"
awk -v t="$dat_seconds" -v s="$dat_sets" -v r="$dat_roms" -v b="$dat_bytes" \
  'BEGIN { printf "8. a DAT of %d roms in %d sets in XML (%.1f MB): read in %.3f s, median of the runs (goal: under 1 s)\n", r, s, b / 1e6, t }'
rm -f "$work/games.dat"

# 9. The syncs that put each batch of images on the disk before its lines.
if [ "$(id -u)" != 0 ]; then
  echo "9. syncs onto ext4 on a loop file: skipped (a loop mount needs root)"
  exit 0
fi
printf 'int syncfs(int fd) { (void)fd; return 0; }\nint fsync(int fd) { (void)fd; return 0; }\n' >"$work/no_syncs.c"
cc -O2 -shared -fPIC "$work/no_syncs.c" -o "$work/no_syncs.so"
make_images "$work/images" 2000 16 16
truncate -s 1G "$work/ext4.img"
mkfs.ext4 -q -F "$work/ext4.img"
mkdir "$work/ext4"
mount -o loop "$work/ext4.img" "$work/ext4"
trap 'umount "$work/ext4" 2>/dev/null; rm -rf "$work"' EXIT
declare -A sync_wall=()
for kind in syncs none none_then_sync; do
  walls=()
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work/ext4/out"
    sync -f "$work/ext4"
    case $kind in
      syncs) timed result "$program" -j "$jobs" "$work/images" "$work/ext4/out" ;;
      none) timed result env LD_PRELOAD="$work/no_syncs.so" "$program" -j "$jobs" "$work/images" "$work/ext4/out" ;;
      none_then_sync) timed result sh -c 'LD_PRELOAD="$1" "$2" -j "$3" "$4" "$5"; sync -f "$5"' \
                        sh "$work/no_syncs.so" "$program" "$jobs" "$work/images" "$work/ext4/out" ;;
    esac
    walls+=("${result%% *}")
  done
  sync_wall[$kind]=$(printf '%s\n' "${walls[@]}" | median)
done
awk -v s="${sync_wall[syncs]}" -v n="${sync_wall[none]}" -v t="${sync_wall[none_then_sync]}" \
  'BEGIN { printf "9. 2000 images onto ext4 on a loop file: with the syncs %.3f s, without %.3f s (ratio %.2f), without and then one sync %.3f s (ratio %.2f, goal: at most 1.20)\n", s, n, s / n, t, s / t }'
