#!/usr/bin/env bash
# Extracts a whole collection of D64 images: every file named *.d64 or *.D64
# below SOURCE goes into a folder of its own below DEST, named after the
# image file without its suffix and at the same place relative to DEST as the
# image is relative to SOURCE (SOURCE/games/Elite.d64 -> DEST/games/Elite/).
# The images are extracted in parallel, on all cores (JOBS=n for fewer).
#
#   scripts/extract-collection.sh SOURCE DEST [MODE]
#
# MODE is the tool's mode, C by default: the files land directly in the
# image's folder. Give another one, such as CZ (also files of 0 blocks) or ""
# (the disk's folder inside the image's folder). IMGSIEVE names the tool to
# run, imgsieve on PATH by default.
#
# An image fails when its folder cannot be made (it exists already, for
# instance: nothing is ever extracted into a folder that was there before),
# when the tool ends with a status other than 0, or when it reports a file it
# could not extract. The failed images are listed at the end, each with the
# reason; the exit status is then 1 (2 for wrong arguments, 0 when every image
# was extracted). The folder of an image that the tool failed on is removed
# again when it is empty.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 SOURCE DEST [MODE]" >&2
  exit 2
fi
[ -d "$1" ] || { echo "$0: $1 is not a folder" >&2; exit 2; }
# "--": folders whose names begin with "-" are folders too.
source_dir=$(cd -- "$1" && pwd)
mkdir -p -- "$2"
dest_dir=$(cd -- "$2" && pwd)
mode=${3-C}
jobs=${JOBS:-$(nproc)}

# The tool by an absolute path: each run starts in another folder.
tool=${IMGSIEVE:-imgsieve}
case "$tool" in
  */*) ;;
  *) tool=$(command -v -- "$tool") || { echo "$0: $tool is not on PATH" >&2; exit 2; } ;;
esac
[ -x "$tool" ] && [ ! -d "$tool" ] || { echo "$0: $tool is not an executable program" >&2; exit 2; }
case "$tool" in
  /*) ;;
  *) tool=$(cd -- "$(dirname -- "$tool")" && pwd)/$(basename -- "$tool") ;;
esac

lists=$(mktemp -d)
trap 'rm -rf "$lists"' EXIT
export tool mode source_dir dest_dir lists

# Extracts one image; appends its name to $lists/extracted or, with the
# reason, to $lists/failed. One line a write, so that parallel runs do not
# mix their lines; a line feed in a name is written as \n.
extract_one() {
  local image=$1 name folder output status errors
  name=${image#"$source_dir"/}
  folder=$dest_dir/${name%.[dD]64}
  name=${name//$'\n'/\\n}
  if ! mkdir -p "$(dirname "$folder")" || ! mkdir "$folder" 2>/dev/null; then
    printf '%s: cannot make the folder %s (is it there already?)\n' "$name" "$folder" >>"$lists/failed"
    return 0
  fi
  if [ -n "$mode" ]; then
    output=$(cd "$folder" && "$tool" "$image" "$mode" 2>&1)
  else
    output=$(cd "$folder" && "$tool" "$image" 2>&1)
  fi
  status=$?
  if [ "$status" -ne 0 ]; then
    rmdir "$folder" 2>/dev/null || true  # an image that failed leaves no empty folder
  fi
  errors=$(printf '%s\n' "$output" | grep -c "^ERROR! can't extract " || true)
  if [ "$status" -ne 0 ]; then
    printf '%s: status %d: %s\n' "$name" "$status" "$(printf '%s\n' "$output" | tail -n 1)" >>"$lists/failed"
  elif [ "$errors" -gt 0 ]; then
    printf '%s: %d files could not be extracted (%s)\n' "$name" "$errors" \
      "$(printf '%s\n' "$output" | grep -m 1 "^ERROR! can't extract ")" >>"$lists/failed"
  else
    printf '%s\n' "$name" >>"$lists/extracted"
  fi
}
export -f extract_one

touch "$lists/extracted" "$lists/failed"
# DEST may lie inside SOURCE (or be SOURCE itself): the folders made there
# hold no images and are not searched.
find "$source_dir" -mindepth 1 -type d -samefile "$dest_dir" -prune -o \
  ! -type d -name '*.[dD]64' -print0 |
  xargs -0 -r -n 1 -P "$jobs" bash -c 'extract_one "$1"' extract_one

extracted=$(wc -l <"$lists/extracted")
failed=$(wc -l <"$lists/failed")
echo "extracted $extracted of $((extracted + failed)) images from $source_dir into $dest_dir"
if [ "$failed" -gt 0 ]; then
  echo "$failed failed:"
  sort "$lists/failed" | sed 's/^/  /'
  exit 1
fi
