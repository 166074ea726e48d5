#!/usr/bin/env bash
# Installs the plain build into a temporary prefix and checks the installed
# tree, the manual page's rendering and the Debian package made by CPack.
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

# cmake --install: the binary and the page, nothing else.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
expect_lines "the installed tree" <(cd "$work/prefix" && find . -mindepth 1 | sort) \
  ./bin ./bin/imgsieve ./share ./share/man ./share/man/man1 ./share/man/man1/imgsieve.1
[ -x "$work/prefix/bin/imgsieve" ] || fail "bin/imgsieve is not executable"
cmp "$source_dir/man/imgsieve.1" "$work/prefix/share/man/man1/imgsieve.1" ||
  fail "the installed page is not man/imgsieve.1"
check_binary "$work/prefix/bin/imgsieve"
check_page "$work/prefix/share/man/man1/imgsieve.1"

# cpack -G DEB: one package with the binary, the page and the copyright file.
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
[ "$(dpkg-deb -f "$deb" Maintainer)" = "the imgsieve developers" ] || fail "wrong Maintainer"
dpkg-deb -f "$deb" Description | head -n 1 | grep -q 'D64' || fail "no one-line description"
dpkg-deb -f "$deb" Description | grep -q 'MIT licence' || fail "the description names no licence"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "the package does not depend on libc6"

dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | sort -k3 >"$work/contents.txt"
expect_lines "the package's contents" "$work/contents.txt" \
  "drwxr-xr-x root/root ./usr/" \
  "drwxr-xr-x root/root ./usr/bin/" \
  "-rwxr-xr-x root/root ./usr/bin/imgsieve" \
  "drwxr-xr-x root/root ./usr/share/" \
  "drwxr-xr-x root/root ./usr/share/doc/" \
  "drwxr-xr-x root/root ./usr/share/doc/imgsieve/" \
  "-rw-r--r-- root/root ./usr/share/doc/imgsieve/copyright" \
  "drwxr-xr-x root/root ./usr/share/man/" \
  "drwxr-xr-x root/root ./usr/share/man/man1/" \
  "-rw-r--r-- root/root ./usr/share/man/man1/imgsieve.1"

# What the package would install works where it lands.
dpkg-deb -x "$deb" "$work/unpacked"
cmp "$source_dir/LICENSE" "$work/unpacked/usr/share/doc/imgsieve/copyright" ||
  fail "the package's copyright file is not LICENSE"
cmp "$source_dir/man/imgsieve.1" "$work/unpacked/usr/share/man/man1/imgsieve.1" ||
  fail "the package's page is not man/imgsieve.1"
check_binary "$work/unpacked/usr/bin/imgsieve"
check_page "$work/unpacked/usr/share/man/man1/imgsieve.1"

echo "install check: the installed tree, the manual page and $(basename "$deb") are as expected"
