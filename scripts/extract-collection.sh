#!/usr/bin/env bash
# Extracts a whole collection of D64 images: every regular file (or link to
# one) named *.d64 or *.D64 below SOURCE goes into a folder of its own below
# DEST, named after the image file without its suffix and at the same place
# relative to DEST as the image is relative to SOURCE
# (SOURCE/games/Elite.d64 -> DEST/games/Elite/). The images are extracted in
# parallel, on all cores (JOBS=n for fewer). Installed as imgsieve-collection.
#
#   extract-collection.sh SOURCE DEST [MODE]
#
# MODE is the tool's mode, C by default: the files land directly in the
# image's folder. Give another one, such as CZ (also files of 0 blocks) or ""
# (the disk's folder inside the image's folder). IMGSIEVE names the tool to
# run, imgsieve on PATH by default.
#
# Each image is extracted into a staging folder beside its final one,
# .imgsieve-staging.NAME, which is renamed to NAME only when the tool ended
# with status 0 and reported no file it could not extract; otherwise it
# becomes NAME.failed, if it holds any file. An image counts as extracted
# when its folder is there and the manifest names it as extracted into it,
# so a run that was interrupted (Ctrl-C, SIGTERM, SIGHUP: the running tools
# are ended, the unfinished staging folders removed, the summary so far
# printed, the status is 128 + the signal's number) or killed outright is
# resumed by running it again. DEST/MANIFEST.tsv holds a line per image: its
# path below SOURCE, its SHA-256, its folder below DEST and the outcome,
# tab-separated, with odd bytes escaped as in the messages; DEST/SHA256SUMS
# holds the checksum of every extracted file, for `sha256sum -c SHA256SUMS`
# in DEST. Exit status: 0 when every image was extracted, 1 when any failed,
# 2 for wrong arguments.
set -uo pipefail
unset CDPATH

script=${0##*/}
staging_prefix=.imgsieve-staging.

usage_error() {
  echo "$script: $*" >&2
  exit 2
}

# escape VAR TEXT: TEXT with each backslash doubled and each control
# character (C1 controls such as U+009B included) and each byte that is no
# part of valid UTF-8 written as \n, \t, \r or \xHH, so that it fits on one
# line and in a tab-separated field and cannot drive a terminal.
escape() {
  local text=${2//\\/\\\\}
  [[ $text == *[[:cntrl:]]* || $text == *[![:ascii:]]* ]] && escape_controls
  printf -v "$1" %s "$text"
}

# Sets text to itself with its control characters and bytes that are not
# UTF-8 escaped, byte by byte.
escape_controls() {
  local LC_ALL=C escaped= char i k n code next low high
  for ((i = 0; i < ${#text}; i++)); do
    char=${text:i:1}
    case $char in
      $'\n') escaped+='\n' ;;
      $'\t') escaped+='\t' ;;
      $'\r') escaped+='\r' ;;
      [[:cntrl:]]) printf -v char '\\x%02x' "'$char"; escaped+=$char ;;
      [[:ascii:]]) escaped+=$char ;;
      *)
        # The length of a UTF-8 sequence by its first byte, and the range
        # of its second byte (no overlong forms, surrogates or code points
        # above U+10FFFF).
        printf -v code %d "'$char"
        n=0 low=128 high=191
        if ((code >= 0xc2 && code <= 0xdf)); then n=2
        elif ((code >= 0xe0 && code <= 0xef)); then n=3
          ((code != 0xe0)) || low=160
          ((code != 0xed)) || high=159
        elif ((code >= 0xf0 && code <= 0xf4)); then n=4
          ((code != 0xf0)) || low=144
          ((code != 0xf4)) || high=143
        fi
        for ((k = 1; k < n; k++)); do
          next=-1
          [ $((i + k)) -ge ${#text} ] || printf -v next %d "'${text:i+k:1}"
          ((k == 1 && next >= low && next <= high || k > 1 && next >= 128 && next <= 191)) || { n=0; break; }
        done
        if ((n == 2 && code == 0xc2)) && [[ ${text:i+1:1} < $'\xa0' ]]; then
          # A C1 control character, U+0080 to U+009F.
          printf -v char '\\x%02x\\x%02x' "$code" "'${text:i+1:1}"
          escaped+=$char
          i=$((i + 1))
        elif ((n > 0)); then
          escaped+=${text:i:n}
          i=$((i + n - 1))
        else
          printf -v char '\\x%02x' "$code"
          escaped+=$char
        fi
        ;;
    esac
  done
  text=$escaped
}

# absolute_folder VAR FOLDER: the folder's absolute path with every link
# resolved (so that a SOURCE that is a link to a folder is searched), taken
# from cd rather than from a command substitution, which would drop line
# feeds at its end.
absolute_folder() {
  local here=$PWD folder=$2
  [[ $folder == /* ]] || folder=./$folder  # so that a folder named "-" is no cd option
  cd -P -- "$folder" 2>/dev/null || return 1
  printf -v "$1" %s "$PWD"
  cd -- "$here"
}

# staging_folder VAR FOLDER: the staging folder of FOLDER (both below DEST),
# beside it: games/Elite -> games/.imgsieve-staging.Elite.
staging_folder() {
  local parent=
  [[ $2 == */* ]] && parent=${2%/*}/
  printf -v "$1" %s "$parent$staging_prefix${2##*/}"
}

# --- Arguments and environment ---

[ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: $script SOURCE DEST [MODE]" >&2; exit 2; }
escape shown_source "$1"
[ -d "$1" ] || usage_error "$shown_source is not a folder"
absolute_folder source_dir "$1" || usage_error "cannot enter $shown_source"
mode=${3-C}

jobs=${JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]{0,3}$ ]]; then
  escape shown "$jobs"
  usage_error "JOBS must be a whole number from 1 to 9999, not '$shown'"
fi

# The tool by an absolute path: it runs in the staging folders.
tool_name=${IMGSIEVE:-imgsieve}
escape shown_tool "$tool_name"
case $tool_name in
  */*) tool=$tool_name ;;
  *) tool=$(type -P -- "$tool_name") || usage_error "$shown_tool is not on PATH" ;;
esac
[ -x "$tool" ] && [ ! -d "$tool" ] || usage_error "$shown_tool is not an executable program"
[[ $tool == /* ]] || tool=$PWD/$tool

# DEST only once the rest is known good, so that a refused run makes none.
escape shown_dest "$2"
mkdir -p -- "$2" || usage_error "cannot make the folder $shown_dest"
absolute_folder dest_dir "$2" || usage_error "cannot enter $shown_dest"

manifest=$dest_dir/MANIFEST.tsv
sums=$dest_dir/SHA256SUMS

# --- Interruption ---

signal=
declare -A running=()  # batch subshell's pid -> its slot

# No new batch is started, and the running ones end their tools, remove
# their unfinished staging folders and return.
on_signal() {
  [ "$BASHPID" = $$ ] || not_mine
  [ -n "$signal" ] || signal=$1
  [ ${#running[@]} -eq 0 ] || kill -TERM "${!running[@]}" 2>/dev/null
}
for name in INT TERM HUP; do
  trap "on_signal $name" "$name"
done

# A subshell (or a tool's process before it has become the tool) that a
# signal reaches before it has set traps of its own runs its parent's: it
# just ends.
not_mine() {
  exec 2>/dev/null
  exit 1
}

{ : >>"$manifest" && : >>"$sums"; } 2>/dev/null || usage_error "cannot write into $shown_dest"
# One run at a time into DEST: the lock on the manifest is held by the
# script and its subshells (not by the tools, which are waited for anyway,
# so that nothing they leave running holds it).
exec {manifest_lock}>>"$manifest"
flock -n "$manifest_lock" || usage_error "another run is extracting into $shown_dest"
# The script's temporary files, removed at its end rather than by an EXIT
# trap, which such a subshell would run too. The folder is named first and
# made then, so that a Ctrl-C that ends mkdir at once leaves no folder of
# an unknown name behind.
work=${TMPDIR:-/tmp}/imgsieve-collection.$$.$SRANDOM
[[ $work == /* ]] || work=$PWD/$work
mkdir -m 700 -- "$work" 2>/dev/null || { [ -n "$signal" ] && [ -d "$work" ]; } ||
  usage_error "cannot make a temporary folder in ${TMPDIR:-/tmp}"
# The run's lock on its temporary folder, held like the manifest's: while
# any process of the run lives, no later run takes the folder for stale.
exec {work_lock}>>"$work/lock"
flock -n "$work_lock"

# Removes the temporary folders that runs killed outright (SIGKILL, power
# loss) left behind: only folders of ours named as the script names them,
# whose run's process is gone and whose lock nobody holds, holding nothing
# but the files the script makes.
remove_stale_work() {
  local dir entry pid stale
  for dir in "${work%/*}"/imgsieve-collection.*; do
    [[ ${dir##*/} =~ ^imgsieve-collection\.([0-9]+)\.[0-9]+$ ]] || continue
    pid=${BASH_REMATCH[1]}
    [ "$dir" != "$work" ] && [ -d "$dir" ] && [ ! -L "$dir" ] && [ -O "$dir" ] || continue
    ! kill -0 "$pid" 2>/dev/null || continue
    stale=yes
    for entry in "$dir"/* "$dir"/.[!.]* "$dir"/..?*; do
      [ -e "$entry" ] || [ -L "$entry" ] || continue
      [[ ${entry##*/} =~ ^(lock|found|(manifest|sums|output|image-sums|checksums)\.[0-9]+)$ ]] &&
        [ -f "$entry" ] && [ ! -L "$entry" ] || { stale=; break; }
    done
    [ -n "$stale" ] || continue
    [ ! -e "$dir/lock" ] || flock -n "$dir/lock" true 2>/dev/null || continue
    rm -rf -- "$dir"
  done
}

# --- The collection ---

found=()
todo=()           # the images to extract in this run
declare -A folder_of=()  # final folder below DEST -> its image below SOURCE
declare -A needed_by=()  # folder below DEST -> an image whose folder lies in it
already=0         # images whose folder is there already
extracted=0
unfinished=0      # images neither extracted nor failed in this run
failures=()       # "name: reason", escaped
refused=()        # the manifest lines of the images that fail at once
clashing=()       # the folders of those whose folder other images need
todo_stagings=()  # their staging folders

# record_line LINE: appends one manifest line and counts its outcome.
record_line() {
  local line=$1 outcome=${1##*$'\t'}
  printf '%s\n' "$line" >>"$manifest"
  if [ "$outcome" = extracted ]; then
    extracted=$((extracted + 1))
  else
    failures+=("${line%%$'\t'*}: ${outcome#failed: }")
  fi
}

# Lists go through files in $work rather than pipes: bash reads a pipe a
# byte at a time. Sorted, so that which of two images with one folder gets
# it does not hang on the order of the folder's entries.
list_images() {
  find "$source_dir" -mindepth 1 -type d -name "$staging_prefix*" -prune -o \
    -name '*.[dD]64' -print0 | LC_ALL=C sort -z >"$work/found"
  mapfile -d '' -t found <"$work/found"
}

# read_lines ARRAY FILE: the file's lines; a last line without its line
# feed (cut off by a run killed outright) is dropped, and cut set.
read_lines() {
  local -n into=$1
  mapfile into <"$2"
  cut=
  if [ ${#into[@]} -gt 0 ] && [[ ${into[-1]} != *$'\n' ]]; then
    unset 'into[-1]'
    cut=yes
  fi
  into=("${into[@]%$'\n'}")
}

# The manifest's lines, and the folder of each image it names as extracted.
manifest_lines=()
manifest_cut=
declare -A extracted_into=()  # escaped image name -> its escaped folder
read_manifest() {
  local line rest cut
  read_lines manifest_lines "$manifest"
  manifest_cut=$cut
  for line in "${manifest_lines[@]}"; do
    [[ $line == *$'\t'extracted ]] || continue
    rest=${line#*$'\t'*$'\t'}
    extracted_into[${line%%$'\t'*}]=${rest%$'\t'*}
  done
}

# Sorts the images into those that are done already and those to extract.
# An image is done when its folder is there and the manifest names it as
# extracted into that folder; a folder without such a line is extracted
# again (and taken over only if it holds what the tool writes). Some fail
# at once, on every run: those that are no regular file (never opened: a
# FIFO would hang the tool), one named only ".d64", one whose folder other
# images need as their parent (games.d64 beside games/Elite.d64), and a
# second image for the same folder (games/Elite.d64 and games/Elite.D64).
sort_images() {
  local i image name folder shown prefix names=() folders=()
  local -A is_done=()
  for i in "${!found[@]}"; do
    names[i]=${found[i]#"${source_dir%/}"/}
    folders[i]=${names[i]%.[dD]64}
    prefix=${folders[i]}
    while [[ $prefix == */* ]]; do
      prefix=${prefix%/*}
      [ -z "${needed_by[$prefix]+set}" ] || break  # and so are the folders above it
      needed_by[$prefix]=${names[i]}
    done
  done
  if [ ${#extracted_into[@]} -gt 0 ]; then
    for i in "${!found[@]}"; do
      folder=${folders[i]}
      [ -n "${folder##*/}" ] && [ -z "${needed_by[$folder]+set}" ] && [ -d "$dest_dir/$folder" ] || continue
      escape shown "${names[i]}"
      [ "${extracted_into[$shown]-}" = "${shown%.[dD]64}" ] || continue
      [ -z "${folder_of[$folder]+set}" ] || continue
      already=$((already + 1))
      folder_of[$folder]=${names[i]}
      is_done[$i]=yes
    done
  fi
  for i in "${!found[@]}"; do
    [ -z "${is_done[$i]+set}" ] || continue
    image=${found[i]} name=${names[i]} folder=${folders[i]}
    if [ -z "${folder##*/}" ]; then
      refuse "$name" "its name leaves no name for its folder"
    elif [ -n "${needed_by[$folder]+set}" ]; then
      refuse "$name" "its folder is needed as the parent of that of ${needed_by[$folder]}"
      clashing+=("$folder")
    elif [ ! -f "$image" ]; then
      refuse "$name" "not a file"
    elif [ -n "${folder_of[$folder]+set}" ]; then
      refuse "$name" "its folder is that of ${folder_of[$folder]} too"
    else
      folder_of[$folder]=$name
      todo+=("$image")
    fi
  done
}

# refuse NAME REASON: an image that fails before it is extracted, recorded
# once the manifest's earlier lines for it are gone.
refuse() {
  local name reason
  escape name "$1"
  escape reason "$2"
  refused+=("$name"$'\t-\t-\t'"failed: $reason")
}

# Drops the manifest lines of the images that this run tries again, removes
# what an earlier run left of them (their staging folders, and their
# NAME.failed folders unless such a folder is another image's own), and
# makes their staging folders, all at once.
prepare_images() {
  local image name folder staging leftovers=() line
  for image in "${todo[@]}"; do
    name=${image#"${source_dir%/}"/}
    folder=${name%.[dD]64}
    staging_folder staging "$folder"
    todo_stagings+=("$dest_dir/$staging")
    [ ! -e "$dest_dir/$staging" ] || leftovers+=("$dest_dir/$staging")
    [ ! -e "$dest_dir/$folder.failed" ] || [ -n "${folder_of[$folder.failed]+set}" ] ||
      leftovers+=("$dest_dir/$folder.failed")
  done
  # What an earlier run left of an image whose folder other images need now
  # (its NAME.failed folder, unless other images need that too).
  for folder in "${clashing[@]}"; do
    staging_folder staging "$folder"
    [ ! -e "$dest_dir/$staging" ] || leftovers+=("$dest_dir/$staging")
    [ ! -e "$dest_dir/$folder.failed" ] || [ -n "${folder_of[$folder.failed]+set}" ] ||
      [ -n "${needed_by[$folder.failed]+set}" ] || leftovers+=("$dest_dir/$folder.failed")
  done
  [ ${#leftovers[@]} -eq 0 ] || printf '%s\0' "${leftovers[@]}" | xargs -0 rm -rf --
  [ ${#todo_stagings[@]} -eq 0 ] || printf '%s\0' "${todo_stagings[@]}" | xargs -0 mkdir -p --

  drop_lines
}

# Drops the manifest lines of the images tried again (and, should an
# interrupted run have left one twice, all but its last line), and the
# SHA256SUMS lines of the files in the folders of the images extracted
# again (and lines there twice). A file is rewritten only when it changes.
drop_lines() {
  local i image name folder line path kept=() lines=() cut
  local -A again=() seen=() last=()
  [ ${#manifest_lines[@]} -gt 0 ] || [ -n "$manifest_cut" ] || return 0
  for image in "${todo[@]}"; do
    escape name "${image#"${source_dir%/}"/}"
    again[$name]=1
  done
  for line in "${refused[@]}"; do
    again[${line%%$'\t'*}]=1
  done
  for i in "${!manifest_lines[@]}"; do
    last[${manifest_lines[i]%%$'\t'*}]=$i
  done
  for i in "${!manifest_lines[@]}"; do
    name=${manifest_lines[i]%%$'\t'*}
    [ -n "${again[$name]+set}" ] || [ "${last[$name]}" != "$i" ] || kept+=("${manifest_lines[i]}")
  done
  if [ ${#kept[@]} -ne ${#manifest_lines[@]} ] || [ -n "$manifest_cut" ]; then
    printf '%s' "${kept[@]/%/$'\n'}" >"$manifest"
  fi

  # The folders as sha256sum writes them: with \\, \n and \r escaped in a
  # line that begins with a backslash, as they are in older versions too.
  local -A plain=() escaped=()
  for image in "${todo[@]}"; do
    folder=${image#"${source_dir%/}"/}
    folder=./${folder%.[dD]64}
    plain[$folder]=1
    folder=${folder//\\/\\\\}
    folder=${folder//$'\n'/\\n}
    escaped[${folder//$'\r'/\\r}]=1
  done
  [ -s "$sums" ] || return 0
  read_lines lines "$sums"
  kept=()
  for line in "${lines[@]}"; do
    [ -z "${seen[$line]+set}" ] || continue
    seen[$line]=1
    path=${line#*  }
    path=${path%/*}
    if [[ $line == \\* ]]; then
      [ -z "${escaped[$path]+set}" ] && [ -z "${escaped[${path%/*}]+set}" ] || continue
    else
      [ -z "${plain[$path]+set}" ] && [ -z "${plain[${path%/*}]+set}" ] || continue
    fi
    kept+=("$line")
  done
  if [ ${#kept[@]} -ne ${#lines[@]} ] || [ -n "$cut" ]; then
    printf '%s' "${kept[@]/%/$'\n'}" >"$sums"
  fi
}

# The staging folders of the images that no batch has finished: after an
# interruption, those of the batches not started.
remove_unused_stagings() {
  local staging unused=()
  for staging in "${todo_stagings[@]}"; do
    [ ! -e "$staging" ] || unused+=("$staging")
  done
  [ ${#unused[@]} -eq 0 ] || printf '%s\0' "${unused[@]}" | xargs -0 rm -rf --
}

record_refused() {
  local line
  for line in "${refused[@]}"; do
    record_line "$line"
  done
}

# --- One batch of images, in a subshell of its own ---

# extract_batch SLOT IMAGE...: extracts each image into its staging folder,
# checksums the images and the extracted files, renames the good staging
# folders and leaves the batch's manifest and SHA256SUMS lines in the slot's
# files, $work/manifest.SLOT and $work/sums.SLOT. A few processes serve the
# whole batch, so that the script costs little next to the tool.
extract_batch() {
  local slot=$1
  shift
  local images=("$@") names=() folders=() stagings=() reasons=() image_sums=() file_sums=() recorded=()
  local i tool_pid= image_sums_pid= renaming= recording= stop_pending= tool_output=$work/output.$slot from_tool files
  local batch_pid=$BASHPID
  trap on_batch_signal TERM HUP INT
  shopt -s dotglob nullglob
  cd -- "$dest_dir" || exit 1

  for i in "${!images[@]}"; do
    names[i]=${images[i]#"${source_dir%/}"/}
    folders[i]=${names[i]%.[dD]64}
    staging_folder "stagings[i]" "${folders[i]}"
  done
  # The tools append to one file, read on from where the last one ended.
  : >"$tool_output"
  exec {from_tool}<"$tool_output"

  start_image_sums
  for i in "${!images[@]}"; do
    run_tool "$i"
  done
  checksum_all
  rename_good
  record_batch
}

# files_in FOLDER: sets files to the files in a staging folder, directly in
# it or in the disk's folder inside.
files_in() {
  local entry inner
  files=()
  for entry in "$1"/*; do
    if [ -f "$entry" ]; then
      files+=("$entry")
    elif [ -d "$entry" ]; then
      for inner in "$entry"/*; do
        [ ! -f "$inner" ] || files+=("$inner")
      done
    fi
  done
}

# A signal that comes while the batch records its images waits until they
# are recorded, so that no image is recorded twice.
on_batch_signal() {
  [ "$BASHPID" = "$batch_pid" ] || not_mine
  if [ -n "$recording" ]; then
    stop_pending=yes
  else
    stop_batch
  fi
}

# On a signal: ends the running tool (which removes its unfinished file;
# one that ignores SIGTERM gets SIGKILL two seconds later), records what the
# batch has renamed already and removes the rest of its staging folders.
stop_batch() {
  trap '' TERM HUP INT
  local pid timer ended
  for pid in $tool_pid $image_sums_pid; do
    kill -TERM "$pid" 2>/dev/null || continue
    sleep 2 {manifest_lock}>&- {work_lock}>&- &
    timer=$!
    ended=
    wait -n -p ended "$pid" "$timer"
    if [ "$ended" = "$timer" ]; then
      kill -KILL "$pid" 2>/dev/null
    else
      kill -KILL "$timer" 2>/dev/null
    fi
    wait "$pid" "$timer" 2>/dev/null  # not "Killed" for the timer
  done
  cd -- "$dest_dir" || exit 1  # the tool may have been running in a staging folder
  [ -z "$renaming" ] || record_batch renamed-only
  local i
  for i in "${!stagings[@]}"; do
    [ ! -e "${stagings[i]}" ] || rm -rf -- "${stagings[i]}"
  done
  exit 1
}

# run_tool I: runs the tool on image I in its staging folder; an image it
# fails on gets a reason.
run_tool() {
  local i=$1 status lines line errors=0 first_error=
  if ! cd -- "${stagings[i]}" 2>/dev/null; then
    reasons[i]="cannot enter its staging folder"
    return
  fi
  # In the background, so that a signal can end it at once.
  "$tool" "${images[i]}" ${mode:+"$mode"} >>"$tool_output" 2>&1 {manifest_lock}>&- {work_lock}>&- {from_tool}<&- &
  tool_pid=$!
  wait "$tool_pid"
  status=$?
  tool_pid=
  cd -- "$dest_dir"
  mapfile -t -u "$from_tool" lines
  for line in "${lines[@]}"; do
    if [[ $line == 'ERROR!'* ]]; then
      errors=$((errors + 1))
      [ -n "$first_error" ] || first_error=$line
    fi
  done
  if [ "$status" -ne 0 ]; then
    reasons[i]="status $status"
    [ ${#lines[@]} -eq 0 ] || reasons[i]+=": ${lines[${#lines[@]} - 1]}"
  elif [ "$errors" -gt 0 ]; then
    reasons[i]="$errors files could not be extracted ($first_error)"
  fi
}

# The images' checksums, one sha256sum for the whole batch, taken in the
# background while the tools run.
start_image_sums() {
  sha256sum -- "${images[@]}" >"$work/image-sums.$slot" 2>/dev/null &
  image_sums_pid=$!
}

# Collects the images' checksums and takes those of the files in the good
# images' staging folders, one sha256sum for all. Should a file be
# unreadable, each image is checksummed on its own; a good image whose files
# cannot be read fails.
checksum_all() {
  local i lines complete=yes
  wait "$image_sums_pid"
  image_sums_pid=
  mapfile -t lines <"$work/image-sums.$slot"
  [ ${#lines[@]} -eq ${#images[@]} ] || complete=
  for i in "${!images[@]}"; do
    if [ -z "$complete" ]; then
      lines[i]=$(sha256sum -- "${images[i]}" 2>/dev/null) || lines[i]=-
    fi
    lines[i]=${lines[i]%%  *}
    image_sums[i]=${lines[i]#\\}
  done
  if ! checksum_files "${!images[@]}"; then
    for i in "${!images[@]}"; do
      checksum_files "$i" || reasons[i]="its files cannot be read for their checksums"
    done
  fi
}

# checksum_files I...: sets file_sums[I], the SHA256SUMS lines of the files
# of each good image I, with the paths they will have once renamed; fails
# when a file cannot be read.
checksum_files() {
  local i arguments=() counts=() lines=() next=0 k
  for i; do
    counts[i]=0
    file_sums[i]=
    [ -z "${reasons[i]-}" ] || continue
    files_in "${stagings[i]}"
    arguments+=("${files[@]/#/./}")
    counts[i]=${#files[@]}
  done
  [ ${#arguments[@]} -gt 0 ] || return 0
  sha256sum -- "${arguments[@]}" >"$work/checksums.$slot" 2>/dev/null
  mapfile -t lines <"$work/checksums.$slot"
  [ ${#lines[@]} -eq ${#arguments[@]} ] || return 1
  for i; do
    for ((k = next; k < next + counts[i]; k++)); do
      file_sums[i]+=${lines[k]/"/$staging_prefix"/\/}$'\n'
    done
    next=$((next + counts[i]))
  done
}

# One rename.ul for all the good images of the batch (a process per image
# would cost about as much as the tool); it leaves a staging folder whose
# final name is taken.
rename_good() {
  local i good=()
  for i in "${!images[@]}"; do
    [ -n "${reasons[i]-}" ] || good+=("${stagings[i]}")
  done
  [ ${#good[@]} -eq 0 ] && return
  renaming=yes
  rename.ul --no-overwrite -- "$staging_prefix" '' "${good[@]}" >/dev/null 2>&1
}

# record_batch [renamed-only]: the manifest and SHA256SUMS lines of the
# batch's images. A good image whose folder was there already (left by a run
# killed before it could record it) takes it over when it holds just what
# the tool wrote now, and fails when not. A failed image's staging folder
# becomes NAME.failed when it holds files and that name is free, else it is
# removed.
record_batch() {
  local only=${1-} i name folder reason kept
  [ -n "$only" ] || recording=yes
  for i in "${!images[@]}"; do
    [ -z "${recorded[i]-}" ] || continue
    if [ -z "$only" ] && [ -z "${reasons[i]-}" ] && [ -e "${stagings[i]}" ] && [ -d "${folders[i]}" ]; then
      if diff -r -q -- "${stagings[i]}" "${folders[i]}" >/dev/null 2>&1; then
        rm -rf -- "${stagings[i]}"
      else
        reasons[i]="its folder is there already and holds other files than the tool writes"
      fi
    fi
    if [ -z "${reasons[i]-}" ] && [ ! -e "${stagings[i]}" ]; then
      escape name "${names[i]}"
      escape folder "${folders[i]}"
      printf '%s' "${file_sums[i]}" >>"$work/sums.$slot"
      printf '%s\t%s\t%s\textracted\n' "$name" "${image_sums[i]}" "$folder" >>"$work/manifest.$slot"
      recorded[i]=yes
      continue
    fi
    [ -z "$only" ] || continue
    [ -n "${reasons[i]-}" ] || reasons[i]="its folder is there already"
    kept=-
    files_in "${stagings[i]}"
    if [ ${#files[@]} -gt 0 ] && [ ! -e "${folders[i]}.failed" ] &&
       mv -T -- "${stagings[i]}" "${folders[i]}.failed" 2>/dev/null; then
      escape kept "${folders[i]}.failed"
    else
      rm -rf -- "${stagings[i]}"
    fi
    escape name "${names[i]}"
    escape reason "${reasons[i]}"
    printf '%s\t%s\t%s\tfailed: %s\n' "$name" "${image_sums[i]--}" "$kept" "$reason" >>"$work/manifest.$slot"
    recorded[i]=yes
  done
  recording=
  [ -z "$stop_pending" ] || stop_batch
}

# --- Running the batches ---

# record_slot SLOT: appends what a finished batch left in its slot's files.
# SHA256SUMS first: a run killed in between leaves lines for the files of
# images that the manifest does not name, which the next run drops as it
# extracts those images again, rather than images named as extracted whose
# files have no lines.
record_slot() {
  local slot=$1 lines line
  mapfile -t lines <"$work/sums.$slot"
  [ ${#lines[@]} -eq 0 ] || printf '%s\n' "${lines[@]}" >>"$sums"
  mapfile -t lines <"$work/manifest.$slot"
  for line in "${lines[@]}"; do
    record_line "$line"
  done
  : >"$work/manifest.$slot"
  : >"$work/sums.$slot"
}

# Hands the images out in batches to up to $jobs subshells at a time, the
# next batch to whichever is free first. A batch is a $jobs-th of what is
# left (at most 32 images): large ones first, small ones at the end, so that
# the subshells end at about the same time.
run_batches() {
  local count=${#todo[@]} next=0 size slot pid status free=()
  for ((slot = 0; slot < jobs; slot++)); do
    free+=("$slot")
    : >"$work/manifest.$slot"
    : >"$work/sums.$slot"
  done
  while :; do
    while [ -z "$signal" ] && [ "$next" -lt "$count" ] && [ ${#free[@]} -gt 0 ]; do
      size=$(((count - next + jobs - 1) / jobs))
      [ "$size" -le 32 ] || size=32
      slot=${free[-1]}
      unset 'free[-1]'
      extract_batch "$slot" "${todo[@]:next:size}" &
      running[$!]=$slot
      [ -z "$signal" ] || kill -TERM "$!" 2>/dev/null
      next=$((next + size))
    done
    [ ${#running[@]} -gt 0 ] || break
    pid=
    wait -n -p pid
    status=$?
    if [ -n "${pid-}" ] && [ -n "${running[$pid]+set}" ]; then
      finish_batch "$pid"
    else
      # Interrupted by a signal, wait -n may have missed a batch that ended
      # at that moment (and then finds no child at all: status 127).
      for pid in "${!running[@]}"; do
        [ "$status" != 127 ] && kill -0 "$pid" 2>/dev/null || finish_batch "$pid"
      done
    fi
  done
}

finish_batch() {
  local slot=${running[$1]}
  unset "running[$1]"
  record_slot "$slot"
  free+=("$slot")
}

print_summary() {
  local shown_dest
  escape shown_source "$source_dir"
  escape shown_dest "$dest_dir"
  local finished=$((extracted + ${#failures[@]}))
  printf 'extracted %d of %d images from %s into %s' "$extracted" "$finished" "$shown_source" "$shown_dest"
  [ "$already" -eq 0 ] || printf ' (%d extracted already)' "$already"
  printf '\n'
  unfinished=$((${#found[@]} - already - finished))
  if [ -n "$signal" ]; then
    printf 'interrupted by SIG%s: %d images not extracted yet; run again to resume\n' "$signal" "$unfinished"
  elif [ "$unfinished" -gt 0 ]; then
    printf '%d images left unfinished (see the messages above); run again to extract them\n' "$unfinished"
  fi
  if [ ${#failures[@]} -gt 0 ]; then
    printf '%d failed:\n' "${#failures[@]}"
    printf '%s\n' "${failures[@]}" | sort | sed 's/^/  /'
  fi
}

[ -n "$signal" ] || remove_stale_work
list_images
[ -n "$signal" ] || read_manifest
[ -n "$signal" ] || sort_images
[ -n "$signal" ] || prepare_images
record_refused
[ -n "$signal" ] || run_batches
remove_unused_stagings
print_summary
rm -rf -- "$work"
if [ -n "$signal" ]; then
  exit $((128 + $(kill -l "$signal")))
fi
[ ${#failures[@]} -eq 0 ] && [ "$unfinished" -eq 0 ]
