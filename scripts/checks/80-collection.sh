#!/usr/bin/env bash
# Checks scripts/extract-collection.sh on a small collection: the example
# image and two images written by cc1541 with the same disk name as it (in a
# folder with a blank in its name, one with the suffix .D64), a blank disk, a
# dangling link named like an image and a file that is not named like one.
# Extracted into one folder, the third disk of the same name would end with
# status 5; the script must land every file of the good images, each image
# in its own folder, and name the bad one, and only that one. Then a
# stand-in for the tool checks that a reported file that could not be
# extracted fails its image too, and odd folder and file names (a leading
# dash, a line feed, the images' own folder as the destination) are taken
# as they are. Uses the plain build, build/ (set IMGSIEVE_BUILD_DIR for
# another one), built with its tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
build=$(cd "${IMGSIEVE_BUILD_DIR:-build}" && pwd)
script=$source_dir/scripts/extract-collection.sh

fail() {
  echo "collection check: $*" >&2
  exit 1
}

for program in "$build/imgsieve" "$build/tests/make_demo"; do
  [ -x "$program" ] || fail "$program is missing: build $build with its tests first"
done
command -v cc1541 >/dev/null || fail "cc1541 is missing (package cc1541)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
images=$work/images
mkdir -p "$images/more disks"

# The collection.
"$build/tests/make_demo" "$images/demo.d64" >/dev/null
printf '\x01\x08first file' >"$work/first.prg"
printf 'second file\r' >"$work/second.seq"
printf 'third' >"$work/third.usr"
cc1541 -n demo -i 01 -f first -w "$work/first.prg" -f second -T SEQ -w "$work/second.seq" \
  "$images/more disks/demo again.d64" >/dev/null
cc1541 -n demo -i 01 -f third -T USR -w "$work/third.usr" "$images/more disks/DEMO 3.D64" >/dev/null
cc1541 -n blank -i 01 "$images/blank.d64" >/dev/null
ln -s "$work/nowhere.d64" "$images/broken.d64"
echo "not an image" >"$images/notes.txt"

# The three disks named demo.01, extracted into one folder: the third one
# finds DEMO.01 and __BADDIR.564 taken and ends with status 5.
mkdir "$work/one-folder"
statuses=()
for image in demo.d64 "more disks/demo again.d64" "more disks/DEMO 3.D64"; do
  "$build/imgsieve" "$images/$image" L | head -n 1 | grep -qx 'diskname: demo.01' ||
    fail "$image is not a disk named demo.01"
  status=0
  (cd "$work/one-folder" && "$build/imgsieve" "$images/$image" >/dev/null) || status=$?
  statuses+=("$status")
done
[ "${statuses[*]}" = "0 0 5" ] || fail "into one folder, the three runs ended with ${statuses[*]}, not 0 0 5"

status=0
IMGSIEVE=$build/imgsieve "$script" "$images" "$work/out" >"$work/report.txt" 2>&1 || status=$?
cat "$work/report.txt"
[ "$status" = 1 ] || fail "the script ended with status $status, not 1"
[ "$(sed -n 1p "$work/report.txt")" = "extracted 4 of 5 images from $images into $work/out" ] ||
  fail "the report's first line is wrong"
[ "$(sed -n 2p "$work/report.txt")" = "1 failed:" ] || fail "the report does not say that one image failed"
sed -n 3p "$work/report.txt" | grep -q '^  broken\.d64: status 3: ' || fail "the report does not name broken.d64"
[ "$(wc -l <"$work/report.txt")" = 3 ] || fail "the report has more lines than expected"

# Every file of the good images, each image in its own folder; none for the
# one that failed.
diff -u <(printf '%s\n' ./blank ./demo ./demo/HELLO.P00 "./demo/READ ME.S00" ./demo/TOOLS.P00 \
            "./more disks" "./more disks/DEMO 3" "./more disks/DEMO 3/THIRD.U00" \
            "./more disks/demo again" "./more disks/demo again/FIRST.P00" \
            "./more disks/demo again/SECOND.S00") \
        <(cd "$work/out" && find . -mindepth 1 | sort) || fail "the extracted tree is not as expected"
# The same files as the tool writes from each image on its own.
mkdir "$work/alone"
(cd "$work/alone" && "$build/imgsieve" "$images/demo.d64" C >/dev/null)
for file in HELLO.P00 "READ ME.S00" TOOLS.P00; do
  cmp "$work/alone/$file" "$work/out/demo/$file" || fail "demo/$file differs from the tool's own"
done
for pair in first.prg:"demo again/FIRST.P00" second.seq:"demo again/SECOND.S00" third.usr:"DEMO 3/THIRD.U00"; do
  cmp <(tail -c +27 "$work/out/more disks/${pair#*:}") "$work/${pair%%:*}" ||
    fail "the data of ${pair#*:} is not ${pair%%:*}"
done

# A run into the same folder again: every folder exists, so nothing is
# extracted and every image is named.
status=0
IMGSIEVE=$build/imgsieve "$script" "$images" "$work/out" >"$work/again.txt" 2>&1 || status=$?
[ "$status" = 1 ] || fail "the second run ended with status $status, not 1"
grep -qx "extracted 0 of 5 images from $images into $work/out" "$work/again.txt" ||
  fail "the second run extracted something: $(cat "$work/again.txt")"

# A file that the tool reports it could not extract fails its image.
cat >"$work/stand-in" <<'EOF'
#!/bin/sh
echo "ERROR! can't extract hello.p00"
EOF
chmod +x "$work/stand-in"
status=0
IMGSIEVE=$work/stand-in "$script" "$images/more disks" "$work/stand-in-out" >"$work/stand-in.txt" 2>&1 || status=$?
[ "$status" = 1 ] || fail "with a file not extracted, the script ended with status $status, not 1"
grep -qx "  DEMO 3.D64: 1 files could not be extracted (ERROR! can't extract hello.p00)" "$work/stand-in.txt" ||
  fail "a file not extracted is not reported: $(cat "$work/stand-in.txt")"

# Odd names: folders whose names begin with a dash, an image with a line
# feed in its name, and the tool found on PATH by a relative entry.
mkdir -p "$work/odd/-images" "$work/odd/bin"
cp "$images/demo.d64" "$work/odd/-images/"
cp "$images/demo.d64" "$work/odd/-images/two"$'\n'"lines.d64"
ln -s "$build/imgsieve" "$work/odd/bin/imgsieve"
status=0
(cd "$work/odd" && PATH=bin:$PATH "$script" -images -out) >"$work/odd.txt" 2>&1 || status=$?
[ "$status" = 0 ] || fail "with odd names, the script ended with status $status: $(cat "$work/odd.txt")"
grep -qx "extracted 2 of 2 images from $work/odd/-images into $work/odd/-out" "$work/odd.txt" ||
  fail "with odd names, the report is wrong: $(cat "$work/odd.txt")"
for folder in demo "two"$'\n'"lines"; do
  for file in HELLO.P00 "READ ME.S00" TOOLS.P00; do
    cmp "$work/alone/$file" "$work/odd/-out/$folder/$file" || fail "-out/$folder/$file is not the tool's own"
  done
done
rm "$work/odd/-images/two"$'\n'"lines.d64"
ln -s "$work/nowhere.d64" "$work/odd/-images/bad"$'\n'"name.d64"
status=0
(cd "$work/odd" && PATH=bin:$PATH "$script" -images -out2) >"$work/odd2.txt" 2>&1 || status=$?
[ "$status" = 1 ] || fail "with a bad image, the script ended with status $status, not 1"
grep -q '^  bad\\nname\.d64: status 3: ' "$work/odd2.txt" ||
  fail "a name with a line feed is not reported on one line: $(cat "$work/odd2.txt")"

# The images' own folder as the destination: each image gets a folder
# beside it.
mkdir "$work/here"
cp "$images/demo.d64" "$work/here/"
IMGSIEVE=$build/imgsieve "$script" "$work/here" "$work/here" >"$work/here.txt" 2>&1 ||
  fail "into the images' own folder, the script failed: $(cat "$work/here.txt")"
grep -qx "extracted 1 of 1 images from $work/here into $work/here" "$work/here.txt" ||
  fail "into the images' own folder, the report is wrong: $(cat "$work/here.txt")"
cmp "$work/alone/HELLO.P00" "$work/here/demo/HELLO.P00" || fail "here/demo/HELLO.P00 is not the tool's own"

echo "collection check: every file of the 4 good images landed, and broken.d64 was named"
