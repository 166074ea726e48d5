#!/usr/bin/env bash
# Builds expat for the Windows build of imgsieve-collection (its reading of
# DATs in XML): Debian's own source package of expat, cross-compiled with
# MinGW-w64 into a static library. The result goes into a build cache
# outside the repository, one folder per package version:
#
#   ${XDG_CACHE_HOME:-$HOME/.cache}/imgsieve/windows-expat/<version>/
#     include/expat.h include/expat_external.h  lib/libexpat.a
#
# and `current` beside them names the last one built, which the Windows
# CMake build finds by itself (or give -DIMGSIEVE_WINDOWS_EXPAT=<folder>).
# A folder already built is used as it is: the script then only prints it.
#
# The source comes through apt-get with a source list of our own, made from
# the machine's Debian list (the same URIs, suites and keyring, type
# deb-src), in the cache too: nothing of the machine's apt setup changes.
# apt checks the source index's signature and the files' hashes,
# dpkg-source -x the .dsc's signature and the files' checksums again.
# IMGSIEVE_REFRESH=1 reads the source index again (else once per cache).
#
# Prints the folder on its last line of standard output.
set -euo pipefail

root=${XDG_CACHE_HOME:-$HOME/.cache}/imgsieve/windows-expat
apt_state=$root/apt
host=x86_64-w64-mingw32
machine_list=${IMGSIEVE_DEBIAN_SOURCES:-/etc/apt/sources.list.d/debian.sources}

fail() {
  echo "windows-expat: $*" >&2
  exit 1
}

[ -f /usr/share/keyrings/debian-keyring.gpg ] || fail "the Debian maintainers' keys are missing (package debian-keyring)"
for program in apt-get apt-cache dpkg-source $host-gcc $host-ar cmake make; do
  command -v "$program" >/dev/null || fail "$program is missing"
done
[ -f "$machine_list" ] || fail "no Debian source list at $machine_list"

mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial" "$apt_state/parts"
apt_options=(-o "Dir::Etc::sourcelist=/dev/null" -o "Dir::Etc::sourceparts=$apt_state/parts"
  -o "Dir::State::Lists=$apt_state/lists" -o "Dir::Cache=$apt_state/cache"
  -o "Dir::State::status=/var/lib/dpkg/status" -o "APT::Sandbox::User=root")
sed 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$machine_list" >"$apt_state/parts/debian.sources"
if [ "${IMGSIEVE_REFRESH:-0}" = 1 ] || ! compgen -G "$apt_state/lists/*Sources*" >/dev/null; then
  apt-get "${apt_options[@]}" -q update >&2 || fail "apt-get update with the source list failed"
fi

expat_version=$(apt-cache "${apt_options[@]}" showsrc expat | sed -n 's/^Version: //p' | sort -V | tail -n 1)
[ -n "$expat_version" ] || fail "the source index names no expat"
# The recipe's own number goes into the key too: a change of the options
# below builds a new folder.
recipe=1
key=expat-$expat_version+r$recipe
key=${key//[:~]/_}
prefix=$root/$key
if [ -f "$prefix/built" ]; then
  ln -sfn "$key" "$root/current"
  echo "$prefix"
  exit 0
fi

work=$root/work-$key
rm -rf "$work" "$prefix"
mkdir -p "$work/sources" "$prefix/include" "$prefix/lib"
trap 'rm -rf "$work"' EXIT
jobs=${IMGSIEVE_JOBS:-$(nproc)}

# The source package, unpacked by dpkg-source (signature and checksums),
# whose .dsc must carry a valid signature of the maintainers' keys of
# debian-keyring.
(cd "$work/sources" && apt-get "${apt_options[@]}" -q source --download-only "expat=$expat_version" >&2) ||
  fail "apt-get source failed"
dsc=$(ls "$work/sources"/expat_*.dsc)
dpkg-source --require-valid-signature -x "$dsc" "$work/expat" >&2 || fail "dpkg-source -x $dsc failed"
# Upstream's CMake project is the folder of the library's own sources in
# some releases, the top in others.
source_dir=$work/expat
[ -f "$source_dir/CMakeLists.txt" ] || source_dir=$work/expat/expat
[ -f "$source_dir/CMakeLists.txt" ] || fail "the expat source has no CMakeLists.txt"

# The library alone, static: no tools, examples, tests or documents, so
# that nothing is run. No toolchain emulator.
cat >"$work/toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc)
set(CMAKE_CXX_COMPILER $host-g++)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
# Debian builds it with autotools and XML_GE=1 (its security fixes test
# `#if XML_GE == 1` and `#if XML_DTD == 1`): the same here, where CMake's
# configuration header defines XML_DTD and XML_NS without a value.
cmake -S "$source_dir" -B "$work/build" --toolchain "$work/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$work/installed" -DCMAKE_C_FLAGS="-DXML_GE=1" \
  -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
  -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF >&2 ||
  fail "configuring expat failed"
sed -i 's/^#define \(XML_DTD\|XML_NS\)$/#define \1 1/' "$work/build/expat_config.h"
grep -qx '#define XML_DTD 1' "$work/build/expat_config.h" || fail "expat_config.h defines no XML_DTD"
cmake --build "$work/build" -j "$jobs" >&2 || fail "building expat failed"
cmake --install "$work/build" >&2 || fail "installing expat into $work/installed failed"
library=$(find "$work/installed" -name 'libexpat*.a' | head -n 1)
[ -n "$library" ] || fail "libexpat.a was not built"
cp "$library" "$prefix/lib/libexpat.a"
cp "$work/installed/include/expat.h" "$work/installed/include/expat_external.h" "$prefix/include/"

printf '%s\n' "expat $expat_version" >"$prefix/built"
ln -sfn "$key" "$root/current"
echo "$prefix"
