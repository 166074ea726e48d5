#!/usr/bin/env bash
# Installs the plain build into a temporary prefix and checks the installed
# tree, the manual page's rendering and the Debian package made by CPack:
# its fields and files, lintian's verdict (no error, no warning), and an
# install, `man imgsieve` and a removal with dpkg in a folder of its own.
# Then it builds the same sources again, in another folder and later, and
# the package made there must be the same, byte for byte.
# The build folder is build/ (set IMGSIEVE_BUILD_DIR to check another one);
# nothing is installed on the machine itself.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
build=$(cd "${IMGSIEVE_BUILD_DIR:-build}" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

fail() {
  echo "install check: $*" >&2
  exit 1
}

# Compares the lines of a file with the expected text given as arguments.
expect_lines() {
  local what=$1 actual=$2
  shift 2
  if ! diff -u <(printf '%s\n' "$@") "$actual"; then
    fail "$what differs from what is expected (see above)"
  fi
}

# The installed binary lists the example image exactly as the tool does.
expected_listing=(
  "diskname: demo.01"
  "#          FN        TA  RL   T   S  SZ"
  " 1. hello            p    0  17   0   1"
  " 2. read me          s    0  17  10   2"
  " 3. tools            pr   0  19   0   3"
  "    657 blocks free"
)
check_binary() {
  local binary=$1 run
  run=$(mktemp -d "$work/run.XXXX")
  cp "$source_dir/examples/demo.d64" "$run/"
  (cd "$run" && "$binary" demo.d64 L) >"$work/listing.txt" || fail "$binary demo.d64 L failed"
  expect_lines "the listing of $binary" "$work/listing.txt" "${expected_listing[@]}"
  expect_lines "the files left by $binary" <(cd "$run" && find . -mindepth 1 | sort) ./demo.d64
}

# A file compressed as Debian wants it: gzip -9n, so the same bytes as
# `gzip -9n` makes of the source (no file name, no time stamp).
check_gzip() {
  local what=$1 compressed=$2 source=$3
  cmp <(gzip -9n -c "$source") "$compressed" >/dev/null || fail "$what is not $source compressed by gzip -9n"
}

# The page renders at 80 columns with no warning and no line too long.
check_page() {
  local page=$1
  MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l "$page" >"$work/page.txt" 2>"$work/page.err" ||
    fail "man -l $page failed: $(cat "$work/page.err")"
  if [ -s "$work/page.err" ]; then
    cat "$work/page.err" >&2
    fail "man --warnings -l $page printed warnings"
  fi
  grep -q '^IMGSIEVE(1)' "$work/page.txt" || fail "$page does not render as IMGSIEVE(1)"
  for section in NAME SYNOPSIS DESCRIPTION MODE 'NAME CONVERSION' 'DISK FOLDER' 'OUTPUT FILES' \
                 'P00 FORMAT' 'EXIT STATUS' FILES EXAMPLES; do
    grep -qx "$section" "$work/page.txt" || fail "$page has no section $section"
  done
  local widest
  widest=$(wc -L <"$work/page.txt")
  [ "$widest" -le 80 ] || fail "$page renders a line of $widest columns"
}

# The collection program, run as installed, extracts the example image; its
# page renders at 80 columns with no warning.
check_collection_command() {
  local bin=$1 page=$2 run
  run=$(mktemp -d "$work/collection.XXXX")
  mkdir "$run/images"
  cp "$source_dir/examples/demo.d64" "$run/images/"
  "$bin/imgsieve-collection" "$run/images" "$run/files" >"$work/collection.txt" 2>&1 ||
    fail "$bin/imgsieve-collection failed: $(cat "$work/collection.txt")"
  expect_lines "the report of $bin/imgsieve-collection" "$work/collection.txt" \
    "extracted 1 of 1 image from $run/images into $run/files" \
    "health of the 1 image read: 1 with warnings (see HEALTH.tsv)"
  (cd "$run/files" && sha256sum --quiet -c SHA256SUMS) || fail "the files of $bin/imgsieve-collection do not verify"
  check_gzip "the collection page" "$page" "$source_dir/man/imgsieve-collection.1"
  MANWIDTH=80 MANPAGER=cat PAGER=cat man --warnings -l "$page" >"$work/page.txt" 2>"$work/page.err" ||
    fail "man -l $page failed: $(cat "$work/page.err")"
  [ ! -s "$work/page.err" ] || fail "man --warnings -l $page printed warnings: $(cat "$work/page.err")"
  grep -q '^IMGSIEVE-COLLECTION(1)' "$work/page.txt" || fail "$page does not render as IMGSIEVE-COLLECTION(1)"
  [ "$(wc -L <"$work/page.txt")" -le 80 ] || fail "$page renders a line wider than 80 columns"
}

# cmake --install: the binary and the page, nothing else.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
expect_lines "the installed tree" <(cd "$work/prefix" && find . -mindepth 1 | sort) \
  ./bin ./bin/imgsieve ./bin/imgsieve-collection ./share ./share/man ./share/man/man1 \
  ./share/man/man1/imgsieve-collection.1.gz ./share/man/man1/imgsieve.1.gz
[ -x "$work/prefix/bin/imgsieve" ] || fail "bin/imgsieve is not executable"
check_gzip "the installed page" "$work/prefix/share/man/man1/imgsieve.1.gz" "$source_dir/man/imgsieve.1"
check_binary "$work/prefix/bin/imgsieve"
check_page "$work/prefix/share/man/man1/imgsieve.1.gz"
check_collection_command "$work/prefix/bin" "$work/prefix/share/man/man1/imgsieve-collection.1.gz"

# cpack -G DEB: one package with the binary, the page, the changelog and the
# copyright file.
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
shopt -s nullglob
debs=("$work"/package/*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || fail "cpack made ${#debs[@]} .deb files, not one"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "imgsieve_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "unexpected package file name $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = imgsieve ] || fail "the package is not named imgsieve"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[ "$maintainer" = "imgsieve developers <maintainers@users.noreply.c-seed-a60dae90.example>" ] ||
  fail "wrong Maintainer: $maintainer"
# Each field is read whole into a variable and tested there: piped into
# head or grep -q, dpkg-deb could die of SIGPIPE and fail the pipeline.
description=$(dpkg-deb -f "$deb" Description) && [[ ${description%%$'
'*} == *D64* ]] ||
  fail "no one-line description"
[[ $description == *'MIT licence'* ]] || fail "the description names no licence"
# The libraries the two programs link, as dpkg-shlibdeps finds them.
depends=$(dpkg-deb -f "$deb" Depends) || fail "the package has no Depends field"
for library in libc6 libssl3 zlib1g libarchive13 libexpat1 libstdc++6; do
  [[ $depends == *"$library"* ]] || fail "the package does not depend on $library"
done

dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | sort -k3 >"$work/contents.txt"
expect_lines "the package's contents" "$work/contents.txt" \
  "drwxr-xr-x root/root ./" \
  "drwxr-xr-x root/root ./usr/" \
  "drwxr-xr-x root/root ./usr/bin/" \
  "-rwxr-xr-x root/root ./usr/bin/imgsieve" \
  "-rwxr-xr-x root/root ./usr/bin/imgsieve-collection" \
  "drwxr-xr-x root/root ./usr/share/" \
  "drwxr-xr-x root/root ./usr/share/doc/" \
  "drwxr-xr-x root/root ./usr/share/doc/imgsieve/" \
  "-rw-r--r-- root/root ./usr/share/doc/imgsieve/changelog.gz" \
  "-rw-r--r-- root/root ./usr/share/doc/imgsieve/copyright" \
  "drwxr-xr-x root/root ./usr/share/man/" \
  "drwxr-xr-x root/root ./usr/share/man/man1/" \
  "-rw-r--r-- root/root ./usr/share/man/man1/imgsieve-collection.1.gz" \
  "-rw-r--r-- root/root ./usr/share/man/man1/imgsieve.1.gz"

# What the package would install works where it lands.
dpkg-deb -x "$deb" "$work/unpacked"
doc=$work/unpacked/usr/share/doc/imgsieve
check_gzip "the package's page" "$work/unpacked/usr/share/man/man1/imgsieve.1.gz" "$source_dir/man/imgsieve.1"
check_binary "$work/unpacked/usr/bin/imgsieve"
check_page "$work/unpacked/usr/share/man/man1/imgsieve.1.gz"
check_collection_command "$work/unpacked/usr/bin" "$work/unpacked/usr/share/man/man1/imgsieve-collection.1.gz"

# The changelog: packaging/debian/changelog, compressed; its newest entry is
# this version, by the package's maintainer.
check_gzip "the package's changelog.gz" "$doc/changelog.gz" "$source_dir/packaging/debian/changelog"
gzip -dc "$doc/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's newest entry is not version $version"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Maintainer)" = "$maintainer" ] ||
  fail "the changelog's newest entry is not by $maintainer"

# The copyright file, in the machine-readable form: one Files paragraph under
# the Expat (MIT) licence, whose text is LICENSE's, one blank to the left.
copyright=$doc/copyright
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
holder=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
grep -qx "Copyright: $holder" "$copyright" || fail "the copyright file does not say Copyright: $holder"
[ "$(grep -c '^License: Expat$' "$copyright")" = 2 ] || fail "the copyright file does not name the Expat licence twice"
sed -n '/^Permission/,$p' "$source_dir/LICENSE" >"$work/license-body"
sed -n '/^License: Expat$/h; //!H; ${x; p}' "$copyright" | tail -n +2 | sed 's/^ \.$//; s/^ //' >"$work/copyright-body"
diff -u "$work/license-body" "$work/copyright-body" || fail "the copyright file's licence text is not LICENSE's"

# lintian: no error and no warning (informational tags are shown, and fine).
if ! command -v lintian >/dev/null; then
  fail "lintian is not installed (package lintian)"
fi
lintian --allow-root --display-info --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 ||
  { cat "$work/lintian.txt" >&2; fail "lintian found errors or warnings in $(basename "$deb")"; }
grep -E '^[EW]: ' "$work/lintian.txt" && fail "lintian printed errors or warnings"
sed 's/^/  lintian: /' "$work/lintian.txt"

# dpkg installs it, man finds the page, and dpkg removes it leaving nothing,
# in a root folder with a package database of its own (libc6 is not in it).
root=$work/root admin=$work/dpkg
mkdir -p "$root" "$admin/info" "$admin/updates" "$admin/triggers"
touch "$admin/status"
dpkg_here() {
  dpkg --admindir="$admin" --instdir="$root" --force-depends --force-not-root "$@" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg $* failed"; }
}
dpkg_here -i "$deb"
[ "$(dpkg-query --admindir="$admin" -W -f='${Status}' imgsieve)" = "install ok installed" ] ||
  fail "dpkg -i did not leave imgsieve installed"
check_binary "$root/usr/bin/imgsieve"
MANPATH=$root/usr/share/man MANWIDTH=80 MANPAGER=cat PAGER=cat man imgsieve >"$work/man.txt" 2>&1 ||
  fail "man imgsieve failed: $(cat "$work/man.txt")"
head -n 1 "$work/man.txt" | grep -q '^IMGSIEVE(1)' || fail "man imgsieve does not show IMGSIEVE(1)"
MANWIDTH=80 MANPAGER=cat PAGER=cat man -l "$source_dir/man/imgsieve.1" >"$work/source-page.txt" 2>&1
cmp -s "$work/man.txt" "$work/source-page.txt" || fail "man imgsieve does not show man/imgsieve.1"
collection_page=$(MANPATH=$root/usr/share/man MANWIDTH=80 MANPAGER=cat PAGER=cat man imgsieve-collection 2>&1) &&
  [[ ${collection_page%%$'\n'*} == 'IMGSIEVE-COLLECTION(1)'* ]] ||
  fail "man imgsieve-collection does not show IMGSIEVE-COLLECTION(1)"
dpkg_here -r imgsieve
left=$(cd "$root" && find . -mindepth 1)
[ -z "$left" ] || fail "dpkg -r left: $left"

# Reproducible: a second build of the same sources, in a folder of another
# name, at a later time and under another file-creation mask, packs the same
# bytes.
sleep 1
again=$work/second-build
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
(umask 0002 && cmake -S "$source_dir" -B "$again" -DIMGSIEVE_TESTS=OFF -DCMAKE_BUILD_TYPE="$(cached CMAKE_BUILD_TYPE)" \
    -DCMAKE_CXX_COMPILER="$(cached CMAKE_CXX_COMPILER)" &&
  cmake --build "$again" -j "$(nproc)" && cd "$again" && cpack -G DEB -B "$work/package-again") \
  >"$work/again.log" 2>&1 || { cat "$work/again.log" >&2; fail "the second build and its package failed"; }
if ! cmp "$deb" "$work/package-again/$(basename "$deb")"; then
  diff <(dpkg-deb -c "$deb") <(dpkg-deb -c "$work/package-again/$(basename "$deb")") || true
  fail "a second build of the same sources made another $(basename "$deb")"
fi

echo "install check: the installed tree, the manual page and $(basename "$deb") are as expected and" \
  "reproducible; lintian is content"
