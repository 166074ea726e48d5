#!/usr/bin/env bash
# Checks scripts/extract-collection.sh. On a small collection (the example
# image, two images written by cc1541 with the same disk name as it, one of
# them named *.D64, a blank disk, a folder named like an image with an image
# inside, an image in a folder whose name ends in a line feed, a dangling
# link, a FIFO and a file not named like an image): every good image lands
# whole in its own folder, the rest are named, the manifest and SHA256SUMS
# are exact, and a second run only tries the failed ones again. Then: what
# the tool reports, the arguments and the environment, odd names and DEST
# inside SOURCE, and runs interrupted by SIGINT, SIGTERM and SIGHUP while a
# slow stand-in for the tool runs, each resumed to the end. Uses the plain
# build, build/ (set IMGSIEVE_BUILD_DIR for another one), built with its
# tests. A check that cannot be set up here is skipped and says why; under
# CI=true it fails instead.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
script=$source_dir/scripts/extract-collection.sh

fail() {
  echo "collection check: $*" >&2
  exit 1
}

# cannot_set_up WHY: a skip, recorded for scripts/test.sh's summary when
# IMGSIEVE_JUNIT names its results folder (so that it counts as skipped,
# not as passed); a failure under CI=true.
cannot_set_up() {
  [ "${CI-}" != true ] || fail "cannot be set up, so it fails under CI=true: $*"
  echo "collection check: SKIPPED, cannot be set up: $*"
  if [ -n "${IMGSIEVE_JUNIT-}" ]; then
    printf 'skipped\t[checks] %s\t%s\n' "${0##*/}" "$(printf %s "$*" | tr '\t\n' '  ')" >>"$IMGSIEVE_JUNIT/checks.tsv"
  fi
  exit 0
}

build=$(cd "${IMGSIEVE_BUILD_DIR:-build}" 2>/dev/null && pwd) || cannot_set_up "no build folder ${IMGSIEVE_BUILD_DIR:-build}"
tool=$build/imgsieve
for program in "$tool" "$build/tests/make_demo"; do
  [ -x "$program" ] || cannot_set_up "$program is missing: build $build with its tests first"
done
command -v cc1541 >/dev/null || cannot_set_up "cc1541 is missing (Debian package cc1541)"
env --default-signal=INT true 2>/dev/null ||
  cannot_set_up "env --default-signal is missing (coreutils 8.31 or later): a background run would ignore SIGINT"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
images=$work/images
lf=$'\n'

# run NAME [VAR=value...] -- ARGUMENT...: runs the script (a hang is a
# failure), its report in $work/NAME.txt, its exit status in $status.
run() {
  local name=$1 settings=()
  shift
  while [ "$1" != -- ]; do settings+=("$1"); shift; done
  shift
  status=0
  env IMGSIEVE="$tool" "${settings[@]}" timeout 120 "$script" "$@" >"$work/$name.txt" 2>&1 || status=$?
  [ "$status" != 124 ] || fail "$name: the script hung"
}

# expect_report NAME STATUS LINE...: the exit status and the report, line
# for line.
expect_report() {
  local name=$1 expected=$2
  shift 2
  [ "$status" = "$expected" ] || fail "$name: status $status, not $expected: $(cat "$work/$name.txt")"
  diff -u <(printf '%s\n' "$@") "$work/$name.txt" || fail "$name: the report differs (see above)"
}

# expect_tree FOLDER ENTRY...: exactly these files and folders below FOLDER
# (whole names, line feeds and all).
expect_tree() {
  local folder=$1
  shift
  cmp -s <(printf '%s\0' "$@" | sort -z) <(cd "$folder" && find . -mindepth 1 -print0 | sort -z) ||
    fail "$folder holds other files than expected: $(cd "$folder" && find . -mindepth 1 | sort)"
}

# expect_manifest DEST LINE...: MANIFEST.tsv has exactly these lines (in any
# order), and SHA256SUMS verifies and names every file extracted (those in
# NAME.failed folders are not), once.
expect_manifest() {
  local dest=$1 files
  shift
  diff -u <(printf '%s\n' "$@" | sort) <(sort "$dest/MANIFEST.tsv") || fail "$dest/MANIFEST.tsv differs (see above)"
  (cd "$dest" && sha256sum --quiet --strict -c SHA256SUMS) || fail "$dest/SHA256SUMS does not verify"
  files=$(cd "$dest" && find . -name '*.failed' -prune -o -type f ! -path ./MANIFEST.tsv ! -path ./SHA256SUMS -print0 |
            tr -cd '\0' | wc -c)
  [ "$(wc -l <"$dest/SHA256SUMS")" = "$files" ] && [ "$(sort -u "$dest/SHA256SUMS" | wc -l)" = "$files" ] ||
    fail "$dest/SHA256SUMS does not name each of the $files extracted files once"
}

# line NAME SUM FOLDER OUTCOME: a manifest line.
line() {
  printf '%s\t%s\t%s\t%s' "$@"
}

sum() {
  sha256sum <"$1" | cut -d ' ' -f 1
}

# extracted_as_alone IMAGE FOLDER: FOLDER holds the very files that the tool
# writes from IMAGE on its own, in mode C.
extracted_as_alone() {
  local alone
  alone=$(mktemp -d "$work/alone.XXXX")
  (cd "$alone" && "$tool" "$1" C >/dev/null)
  diff -r "$alone" "$2" >/dev/null || fail "$2 does not hold what the tool writes from $1"
}

# The collection.
mkdir -p "$images/more disks" "$images/folder.d64" "$images/line feed$lf"
"$build/tests/make_demo" "$images/demo.d64" >/dev/null
printf '\x01\x08first file' >"$work/first.prg"
printf 'second file\r' >"$work/second.seq"
printf 'third' >"$work/third.usr"
cc1541 -n demo -i 01 -f first -w "$work/first.prg" -f second -T SEQ -w "$work/second.seq" \
  "$images/more disks/demo again.d64" >/dev/null
cc1541 -n demo -i 01 -f third -T USR -w "$work/third.usr" "$images/more disks/DEMO 3.D64" >/dev/null
cc1541 -n blank -i 01 "$images/blank.d64" >/dev/null
cp "$images/demo.d64" "$images/folder.d64/inside.d64"
cp "$images/more disks/demo again.d64" "$images/line feed$lf/lf.d64"
ln -s "$work/nowhere.d64" "$images/broken.d64"
mkfifo "$images/fifo.d64"
echo "not an image" >"$images/notes.txt"

# The three disks named demo.01, extracted into one folder: the third one
# finds DEMO.01 and __BADDIR.564 taken and ends with status 5.
mkdir "$work/one-folder"
statuses=()
for image in demo.d64 "more disks/demo again.d64" "more disks/DEMO 3.D64"; do
  # The whole listing is read: cut short by head, the tool could die of
  # SIGPIPE and fail the check.
  listing=$("$tool" "$images/$image" L) && [[ ${listing%%$'\n'*} == 'diskname: demo.01' ]] ||
    fail "$image is not a disk named demo.01"
  status=0
  (cd "$work/one-folder" && "$tool" "$images/$image" >/dev/null) || status=$?
  statuses+=("$status")
done
[ "${statuses[*]}" = "0 0 5" ] || fail "into one folder, the three runs ended with ${statuses[*]}, not 0 0 5"

out=$work/out
run first -- "$images" "$out"
cat "$work/first.txt"
expect_report first 1 "extracted 6 of 9 images from $images into $out" "3 failed:" \
  "  broken.d64: not a file" "  fifo.d64: not a file" "  folder.d64: not a file"
expect_tree "$out" ./MANIFEST.tsv ./SHA256SUMS ./blank \
  ./demo ./demo/HELLO.P00 "./demo/READ ME.S00" ./demo/TOOLS.P00 \
  ./folder.d64 ./folder.d64/inside ./folder.d64/inside/HELLO.P00 "./folder.d64/inside/READ ME.S00" \
  ./folder.d64/inside/TOOLS.P00 "./line feed$lf" "./line feed$lf/lf" "./line feed$lf/lf/FIRST.P00" \
  "./line feed$lf/lf/SECOND.S00" "./more disks" "./more disks/DEMO 3" "./more disks/DEMO 3/THIRD.U00" \
  "./more disks/demo again" "./more disks/demo again/FIRST.P00" "./more disks/demo again/SECOND.S00"
collection_manifest=(
  "$(line blank.d64 "$(sum "$images/blank.d64")" blank extracted)"
  "$(line demo.d64 "$(sum "$images/demo.d64")" demo extracted)"
  "$(line folder.d64/inside.d64 "$(sum "$images/demo.d64")" folder.d64/inside extracted)"
  "$(line 'line feed\n/lf.d64' "$(sum "$images/line feed$lf/lf.d64")" 'line feed\n/lf' extracted)"
  "$(line "more disks/demo again.d64" "$(sum "$images/more disks/demo again.d64")" "more disks/demo again" extracted)"
  "$(line "more disks/DEMO 3.D64" "$(sum "$images/more disks/DEMO 3.D64")" "more disks/DEMO 3" extracted)"
  "$(line broken.d64 - - "failed: not a file")"
  "$(line fifo.d64 - - "failed: not a file")"
  "$(line folder.d64 - - "failed: not a file")"
)
expect_manifest "$out" "${collection_manifest[@]}"
extracted_as_alone "$images/demo.d64" "$out/demo"
extracted_as_alone "$images/demo.d64" "$out/folder.d64/inside"
for pair in first.prg:"demo again/FIRST.P00" second.seq:"demo again/SECOND.S00" third.usr:"DEMO 3/THIRD.U00"; do
  cmp <(tail -c +27 "$out/more disks/${pair#*:}") "$work/${pair%%:*}" ||
    fail "the data of ${pair#*:} is not ${pair%%:*}"
done
cmp "$out/more disks/demo again/FIRST.P00" "$out/line feed$lf/lf/FIRST.P00" || fail "line feed/lf/FIRST.P00 differs"

# A second run into the same folder: the six are done, the three fail again,
# and the manifest still has one line per image.
run again -- "$images" "$out"
expect_report again 1 "extracted 0 of 3 images from $images into $out (6 extracted already)" "3 failed:" \
  "  broken.d64: not a file" "  fifo.d64: not a file" "  folder.d64: not a file"
expect_manifest "$out" "${collection_manifest[@]}"

# What the tool reports decides: a stand-in for the tool that writes
# FILE.P00 and then, by the image's name, prints an error line, ends with
# status 4, or does neither. A failed image's files are kept in NAME.failed,
# and a rerun with the real tool clears that folder and extracts the image.
cat >"$work/stand-in" <<'EOF'
#!/bin/sh
echo data >FILE.P00
case "$1" in
  *error*) echo "ERROR! can't extract hello.p00" ;;
  *status*) rm FILE.P00; echo "something went wrong"; exit 4 ;;
esac
EOF
chmod +x "$work/stand-in"
mkdir "$work/reports"
for image in error status good; do
  cp "$images/demo.d64" "$work/reports/$image.d64"
done
run reports IMGSIEVE="$work/stand-in" -- "$work/reports" "$work/reports-out"
expect_report reports 1 "extracted 1 of 3 images from $work/reports into $work/reports-out" "2 failed:" \
  "  error.d64: 1 files could not be extracted (ERROR! can't extract hello.p00)" \
  "  status.d64: status 4: something went wrong"
expect_tree "$work/reports-out" ./MANIFEST.tsv ./SHA256SUMS ./good ./good/FILE.P00 ./error.failed ./error.failed/FILE.P00
demo_sum=$(sum "$images/demo.d64")
expect_manifest "$work/reports-out" "$(line good.d64 "$demo_sum" good extracted)" \
  "$(line error.d64 "$demo_sum" error.failed "failed: 1 files could not be extracted (ERROR! can't extract hello.p00)")" \
  "$(line status.d64 "$demo_sum" - "failed: status 4: something went wrong")"
run reports-again -- "$work/reports" "$work/reports-out"
expect_report reports-again 0 "extracted 2 of 2 images from $work/reports into $work/reports-out (1 extracted already)"
expect_tree "$work/reports-out" ./MANIFEST.tsv ./SHA256SUMS ./good ./good/FILE.P00 \
  ./error ./error/HELLO.P00 "./error/READ ME.S00" ./error/TOOLS.P00 \
  ./status ./status/HELLO.P00 "./status/READ ME.S00" ./status/TOOLS.P00
expect_manifest "$work/reports-out" "$(line good.d64 "$demo_sum" good extracted)" \
  "$(line error.d64 "$demo_sum" error extracted)" "$(line status.d64 "$demo_sum" status extracted)"

# Folders that clash: games.d64 would need the folder games that the images
# in games/ need as their parent, and games/Elite.d64 and games/Elite.D64
# share a folder (the first of them in byte order gets it). Both fail on
# every run, and are never counted as done.
mkdir -p "$work/clash/games"
cp "$images/demo.d64" "$work/clash/games.d64"
cp "$images/demo.d64" "$work/clash/games/Elite.d64"
cp "$images/more disks/DEMO 3.D64" "$work/clash/games/Elite.D64"
clash_report=("  games.d64: its folder is needed as the parent of that of games/Elite.D64"
  "  games/Elite.d64: its folder is that of games/Elite.D64 too")
clash_manifest=("$(line games/Elite.D64 "$(sum "$images/more disks/DEMO 3.D64")" games/Elite extracted)"
  "$(line games.d64 - - "failed: its folder is needed as the parent of that of games/Elite.D64")"
  "$(line games/Elite.d64 - - "failed: its folder is that of games/Elite.D64 too")")
# What an earlier run may have left of games.d64, games.failed, goes.
mkdir -p "$work/clash-out/games.failed"
echo data >"$work/clash-out/games.failed/FILE.P00"
run clash -- "$work/clash" "$work/clash-out"
expect_report clash 1 "extracted 1 of 3 images from $work/clash into $work/clash-out" "2 failed:" "${clash_report[@]}"
expect_tree "$work/clash-out" ./MANIFEST.tsv ./SHA256SUMS ./games ./games/Elite ./games/Elite/THIRD.U00
expect_manifest "$work/clash-out" "${clash_manifest[@]}"
run clash-again -- "$work/clash" "$work/clash-out"
expect_report clash-again 1 "extracted 0 of 2 images from $work/clash into $work/clash-out (1 extracted already)" \
  "2 failed:" "${clash_report[@]}"
expect_manifest "$work/clash-out" "${clash_manifest[@]}"

# A SOURCE that is a link to a folder is searched; the report names the
# folder linked to.
ln -s "$work/reports" "$work/reports-link"
run link -- "$work/reports-link" "$work/link-out"
expect_report link 0 "extracted 3 of 3 images from $work/reports into $work/link-out"

# What a run killed outright (SIGKILL) leaves: final folders that the
# manifest and SHA256SUMS do not name, and its temporary folder. Made here
# from a finished run by dropping lines. A folder that holds just what the
# tool writes is taken over; one that holds anything else fails and is
# left as it is, its image's files in NAME.failed. The temporary folders of
# runs whose process is gone are removed, others are not.
mkdir "$work/killed" "$work/killed-tmp"
cp "$images/demo.d64" "$work/killed/same.d64"
cp "$images/demo.d64" "$work/killed/other.d64"
cp "$images/blank.d64" "$work/killed/kept.d64"
run killed-first -- "$work/killed" "$work/killed-out"
expect_report killed-first 0 "extracted 3 of 3 images from $work/killed into $work/killed-out"
grep -v '^same\|^other' "$work/killed-out/MANIFEST.tsv" >"$work/manifest.tmp"
mv "$work/manifest.tmp" "$work/killed-out/MANIFEST.tsv"
: >"$work/killed-out/SHA256SUMS"
echo "mine" >"$work/killed-out/other/NOTES.TXT"
sh -c 'exit 0' &
gone=$!
wait "$gone"
mkdir "$work/killed-tmp/imgsieve-collection.$gone.1" "$work/killed-tmp/imgsieve-collection.$gone.2" \
  "$work/killed-tmp/imgsieve-collection.$$.3" "$work/killed-tmp/imgsieve-collection.$gone.4"
: >"$work/killed-tmp/imgsieve-collection.$gone.1/found"
: >"$work/killed-tmp/imgsieve-collection.$gone.1/manifest.0"
: >"$work/killed-tmp/imgsieve-collection.$gone.2/notes"
: >"$work/killed-tmp/imgsieve-collection.$$.3/found"
: >"$work/killed-tmp/imgsieve-collection.$gone.4/lock"
exec {held}>>"$work/killed-tmp/imgsieve-collection.$gone.4/lock"
flock "$held"
run killed-again TMPDIR="$work/killed-tmp" -- "$work/killed" "$work/killed-out"
exec {held}>&-
expect_report killed-again 1 "extracted 1 of 2 images from $work/killed into $work/killed-out (1 extracted already)" \
  "1 failed:" "  other.d64: its folder is there already and holds other files than the tool writes"
expect_tree "$work/killed-tmp" "./imgsieve-collection.$gone.2" "./imgsieve-collection.$gone.2/notes" \
  "./imgsieve-collection.$$.3" "./imgsieve-collection.$$.3/found" \
  "./imgsieve-collection.$gone.4" "./imgsieve-collection.$gone.4/lock"
expect_tree "$work/killed-out" ./MANIFEST.tsv ./SHA256SUMS ./kept ./same ./same/HELLO.P00 "./same/READ ME.S00" \
  ./same/TOOLS.P00 ./other ./other/HELLO.P00 "./other/READ ME.S00" ./other/TOOLS.P00 ./other/NOTES.TXT \
  ./other.failed ./other.failed/HELLO.P00 "./other.failed/READ ME.S00" ./other.failed/TOOLS.P00
grep -q NOTES.TXT "$work/killed-out/SHA256SUMS" && fail "a file the tool did not write is in SHA256SUMS"
(cd "$work/killed-out" && sha256sum --quiet --strict -c SHA256SUMS) || fail "killed: SHA256SUMS does not verify"
diff -u <(printf '%s\n' "$(line kept.d64 "$(sum "$images/blank.d64")" kept extracted)" \
            "$(line same.d64 "$demo_sum" same extracted)" \
            "$(line other.d64 "$demo_sum" other.failed "failed: its folder is there already and holds other files than the tool writes")" | sort) \
  <(sort "$work/killed-out/MANIFEST.tsv") || fail "killed: the manifest differs (see above)"
[ "$(grep -c '  \./same/' "$work/killed-out/SHA256SUMS")" = 3 ] || fail "killed: SHA256SUMS does not name same/ once"
extracted_as_alone "$images/demo.d64" "$work/killed-out/same"

# An image extracted again (its folder removed, the image changed) leaves
# no line of its old files in SHA256SUMS; lines that an interrupted run
# wrote twice, and a last line cut off, are dropped when the lists are
# rewritten.
mkdir "$work/again"
cp "$images/demo.d64" "$work/again/disk.d64"
cp "$images/demo.d64" "$work/again/twice.d64"
run again-first -- "$work/again" "$work/again-out"
rm -r "$work/again-out/disk"
cp "$images/more disks/demo again.d64" "$work/again/disk.d64"
for list in MANIFEST.tsv:'^twice' SHA256SUMS:'/twice/'; do
  twice=$(grep "${list#*:}" "$work/again-out/${list%%:*}")
  printf '%s\n' "$twice" >>"$work/again-out/${list%%:*}"
done
# And a last line cut off, as by a run killed while it wrote.
printf 'half.d64\t12' >>"$work/again-out/MANIFEST.tsv"
printf '0123' >>"$work/again-out/SHA256SUMS"
run again-second -- "$work/again" "$work/again-out"
expect_report again-second 0 "extracted 1 of 1 images from $work/again into $work/again-out (1 extracted already)"
expect_manifest "$work/again-out" "$(line disk.d64 "$(sum "$images/more disks/demo again.d64")" disk extracted)" \
  "$(line twice.d64 "$demo_sum" twice extracted)"

# Wrong arguments and environment: status 2 and a message that names them.
# An exported CDPATH that would find the source folder elsewhere is ignored.
mkdir -p "$work/cdpath/images" "$work/args"
cp "$images/demo.d64" "$work/args/"
while IFS='|' read -r setting expected; do
  run args "$setting" -- "$work/args" "$work/args-out"
  expect_report args 2 "extract-collection.sh: $expected"
  [ ! -e "$work/args-out" ] || fail "$setting: the refused run made DEST"
done <<EOF
JOBS=abc|JOBS must be a whole number from 1 to 9999, not 'abc'
JOBS=0|JOBS must be a whole number from 1 to 9999, not '0'
JOBS=-3|JOBS must be a whole number from 1 to 9999, not '-3'
IMGSIEVE=nonexist|nonexist is not on PATH
IMGSIEVE=$work/nowhere/imgsieve|$work/nowhere/imgsieve is not an executable program
EOF
status=0
(cd "$work" && IMGSIEVE=$tool CDPATH=$work/cdpath "$script" args args-out) >"$work/cdpath.txt" 2>&1 || status=$?
expect_report cdpath 0 "extracted 1 of 1 images from $work/args into $work/args-out"

# Odd names: folders whose names begin with a dash, the tool found on PATH
# by a relative entry; the images' own folder as the destination; and DEST
# inside SOURCE with images in it already, which are extracted too.
mkdir -p "$work/odd/-images" "$work/odd/bin"
cp "$images/demo.d64" "$work/odd/-images/"
ln -s "$tool" "$work/odd/bin/imgsieve"
status=0
(cd "$work/odd" && PATH=bin:$PATH "$script" -images -out) >"$work/odd.txt" 2>&1 || status=$?
expect_report odd 0 "extracted 1 of 1 images from $work/odd/-images into $work/odd/-out"
extracted_as_alone "$images/demo.d64" "$work/odd/-out/demo"

mkdir -p "$work/here/out/old"
cp "$images/demo.d64" "$work/here/"
cp "$images/blank.d64" "$work/here/out/old/"
run here -- "$work/here" "$work/here"
expect_report here 0 "extracted 2 of 2 images from $work/here into $work/here"
extracted_as_alone "$images/demo.d64" "$work/here/demo"
[ -d "$work/here/out/old/blank" ] || fail "an image inside DEST was not extracted"
run inside -- "$work/here" "$work/here/out"
expect_report inside 0 "extracted 2 of 2 images from $work/here into $work/here/out"
expect_tree "$work/here/out" ./MANIFEST.tsv ./SHA256SUMS ./old ./old/blank.d64 ./old/blank ./out ./out/old \
  ./out/old/blank ./demo ./demo/HELLO.P00 "./demo/READ ME.S00" ./demo/TOOLS.P00

# Bytes that are no text: a C1 control (U+009B, which a terminal takes for
# the start of a command) and a byte that is not UTF-8 are shown escaped,
# UTF-8 as it is.
mkdir "$work/bytes"
for name in $'csi\xc2\x9b' $'bad\xff' $'caf\xc3\xa9'; do
  mkfifo "$work/bytes/$name.d64"
done
run bytes -- "$work/bytes" "$work/bytes-out"
expect_report bytes 1 "extracted 0 of 3 images from $work/bytes into $work/bytes-out" "3 failed:" \
  '  bad\xff.d64: not a file' $'  caf\xc3\xa9.d64: not a file' '  csi\xc2\x9b.d64: not a file'

# A tool that ignores SIGTERM and SIGINT does not keep an interrupted run
# waiting: it is killed a little later, and the run ends as usual.
cat >"$work/deaf" <<EOF
#!/bin/sh
trap '' TERM INT HUP
echo \$\$ >"$work/deaf-pid"
exec sleep 300
EOF
chmod +x "$work/deaf"
mkdir "$work/deaf-images"
cp "$images/demo.d64" "$work/deaf-images/"
JOBS=1 IMGSIEVE=$work/deaf env --default-signal=INT "$script" "$work/deaf-images" "$work/deaf-out" \
  >"$work/deaf.txt" 2>&1 &
pid=$!
for ((tries = 0; tries < 600; tries++)); do
  [ ! -s "$work/deaf-pid" ] || break
  sleep 0.05
done
[ -s "$work/deaf-pid" ] || fail "the tool that ignores SIGTERM did not start in 30 seconds"
kill -s INT "$pid"
for ((tries = 0; tries < 400; tries++)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
! kill -0 "$pid" 2>/dev/null || fail "a tool that ignores SIGTERM keeps an interrupted run waiting"
status=0
wait "$pid" || status=$?
expect_report deaf 130 "extracted 0 of 0 images from $work/deaf-images into $work/deaf-out" \
  "interrupted by SIGINT: 1 images not extracted yet; run again to resume"
! kill -0 "$(cat "$work/deaf-pid")" 2>/dev/null || fail "the tool that ignores SIGTERM still runs"
expect_tree "$work/deaf-out" ./MANIFEST.tsv ./SHA256SUMS

# Interrupted runs. 48 images in 6 folders (one of them ending in a line
# feed), extracted 4 at once by a stand-in that waits a little before it
# runs the tool and notes its process id. When some images are done, the
# signal: the script must end with 128 + its number, have ended every
# stand-in, left no staging folder and no temporary file, and the manifest
# must name exactly the folders there. A second run into the same folder
# meanwhile is refused; the run after it extracts the rest.
cat >"$work/slow" <<EOF
#!/bin/sh
echo \$\$ >>"$work/slow-pids"
sleep 0.1
exec "$tool" "\$@"
EOF
chmod +x "$work/slow"
mkdir "$work/big"
distinct=(demo.d64 "more disks/demo again.d64" "more disks/DEMO 3.D64")
for ((i = 0; i < 48; i++)); do
  folder=$work/big/folder$((i % 6))
  [ $((i % 6)) != 5 ] || folder+=$lf
  mkdir -p "$folder"
  cp "$images/${distinct[i % 3]}" "$folder/image $i.d64"
done
for signal in INT TERM HUP; do
  dest=$work/big-$signal
  mkdir -p "$work/tmp"
  : >"$work/slow-pids"
  TMPDIR=$work/tmp JOBS=4 IMGSIEVE=$work/slow env --default-signal=INT \
    "$script" "$work/big" "$dest" >"$work/stopped.txt" 2>&1 &
  pid=$!
  for ((tries = 0; tries < 600; tries++)); do
    [ ! -s "$dest/MANIFEST.tsv" ] || break
    sleep 0.05
  done
  [ -s "$dest/MANIFEST.tsv" ] || fail "SIG$signal: no image was extracted in 30 seconds"
  run meanwhile -- "$work/big" "$dest"
  expect_report meanwhile 2 "extract-collection.sh: another run is extracting into $dest"
  kill -s "$signal" "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" = $((128 + $(kill -l "$signal"))) ] || fail "SIG$signal: status $status: $(cat "$work/stopped.txt")"
  done_count=$(wc -l <"$dest/MANIFEST.tsv")
  [ "$(sed -n 1p "$work/stopped.txt")" = "extracted $done_count of $done_count images from $work/big into $dest" ] &&
    [ "$(sed -n 2p "$work/stopped.txt")" = "interrupted by SIG$signal: $((48 - done_count)) images not extracted yet; run again to resume" ] &&
    [ "$(wc -l <"$work/stopped.txt")" = 2 ] || fail "SIG$signal: the report is wrong: $(cat "$work/stopped.txt")"
  while read -r stand_in; do
    # Its process id may have been reused: only a process on one of the
    # images counts.
    # ps ends with status 1 when there is no such process.
    stand_in_args=$(ps -o args= -p "$stand_in") || true
    [[ $stand_in_args != *"$work/big"* ]] || fail "SIG$signal: a stand-in for the tool still runs"
  done <"$work/slow-pids"
  [ -z "$(find "$dest" -name '.imgsieve-staging.*')" ] || fail "SIG$signal: staging folders are left"
  [ -z "$(ls -A "$work/tmp")" ] || fail "SIG$signal: temporary files are left"
  [ "$(find "$dest" -mindepth 2 -maxdepth 2 -type d -print0 | tr -cd '\0' | wc -c)" = "$done_count" ] ||
    fail "SIG$signal: the manifest does not name the folders there"
  (cd "$dest" && sha256sum --quiet --strict -c SHA256SUMS) || fail "SIG$signal: SHA256SUMS does not verify"

  run resumed JOBS=4 -- "$work/big" "$dest"
  expect_report resumed 0 \
    "extracted $((48 - done_count)) of $((48 - done_count)) images from $work/big into $dest ($done_count extracted already)"
  expected=()
  for ((i = 0; i < 48; i++)); do
    folder=folder$((i % 6))
    [ $((i % 6)) != 5 ] || folder+='\n'
    expected+=("$(line "$folder/image $i.d64" "$(sum "$images/${distinct[i % 3]}")" "$folder/image $i" extracted)")
  done
  expect_manifest "$dest" "${expected[@]}"
  for ((i = 0; i < 48; i += 7)); do
    folder=$dest/folder$((i % 6))
    [ $((i % 6)) != 5 ] || folder+=$lf
    extracted_as_alone "$images/${distinct[i % 3]}" "$folder/image $i"
  done
  echo "collection check: SIG$signal after $done_count of 48 images, the rest on the next run"
done

# A run killed outright (SIGKILL): its batches finish on their own, their
# folders are left without manifest lines, and so is its temporary folder.
# The next run (once they have ended) takes those folders over, removes the
# temporary folder and extracts the rest.
dest=$work/big-KILL
: >"$work/slow-pids"
TMPDIR=$work/tmp JOBS=4 IMGSIEVE=$work/slow "$script" "$work/big" "$dest" >"$work/killed.txt" 2>&1 &
pid=$!
for ((tries = 0; tries < 600; tries++)); do
  [ ! -s "$dest/MANIFEST.tsv" ] || break
  sleep 0.05
done
[ -s "$dest/MANIFEST.tsv" ] || fail "SIGKILL: no image was extracted in 30 seconds"
kill -s KILL "$pid"
wait "$pid" 2>/dev/null || true
flock -w 60 "$dest/MANIFEST.tsv" true || fail "SIGKILL: the killed run's batches did not end in a minute"
[ -n "$(ls -A "$work/tmp")" ] || fail "SIGKILL: the killed run left no temporary folder to clear"
done_count=$(wc -l <"$dest/MANIFEST.tsv")
left=$(($(find "$dest" -mindepth 2 -maxdepth 2 -type d ! -name '.imgsieve-staging.*' -print0 | tr -cd '\0' | wc -c) - done_count))
run resumed TMPDIR="$work/tmp" JOBS=4 -- "$work/big" "$dest"
expect_report resumed 0 \
  "extracted $((48 - done_count)) of $((48 - done_count)) images from $work/big into $dest ($done_count extracted already)"
expect_manifest "$dest" "${expected[@]}"
[ -z "$(find "$dest" -name '.imgsieve-staging.*' -o -name '*.failed')" ] || fail "SIGKILL: staging or failed folders are left"
[ -z "$(ls -A "$work/tmp")" ] || fail "SIGKILL: the killed run's temporary folder is left"
for ((i = 0; i < 48; i += 5)); do
  folder=$dest/folder$((i % 6))
  [ $((i % 6)) != 5 ] || folder+=$lf
  extracted_as_alone "$images/${distinct[i % 3]}" "$folder/image $i"
done
echo "collection check: SIGKILL after $done_count of 48 images recorded ($left more folders without lines), the rest on the next run"

# A skip of this check: recorded as such for scripts/test.sh, status 0;
# under CI=true a failure.
mkdir "$work/results"
skip_status=0
env -u CI IMGSIEVE_BUILD_DIR="$work/no build" IMGSIEVE_JUNIT="$work/results" "$source_dir/scripts/checks/80-collection.sh" >"$work/skip.txt" 2>&1 ||
  skip_status=$?
[ "$skip_status" = 0 ] || fail "a skip ended with status $skip_status"
diff -u <(printf 'skipped\t[checks] 80-collection.sh\tno build folder %s\n' "$work/no build") "$work/results/checks.tsv" ||
  fail "the skip is not recorded as such (see above)"
skip_status=0
CI=true IMGSIEVE_BUILD_DIR="$work/no build" "$source_dir/scripts/checks/80-collection.sh" >"$work/skip.txt" 2>&1 || skip_status=$?
[ "$skip_status" = 1 ] || fail "under CI=true a skip ended with status $skip_status, not 1"

echo "collection check: every good image landed once, byte for byte; failures, arguments, odd names and interruptions as expected"
