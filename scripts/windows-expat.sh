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
# The source comes through apt-get with a source list of our own in the
# cache, checked and unpacked as scripts/debian-sources.sh describes: nothing
# of the machine's apt setup changes. IMGSIEVE_REFRESH=1 reads the source
# index again (else once per cache).
#
# Prints the folder on its last line of standard output.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/debian-sources.sh"

root=${XDG_CACHE_HOME:-$HOME/.cache}/imgsieve/windows-expat
host=x86_64-w64-mingw32
debian_sources_begin "$root" windows-expat
debian_sources_check $host-gcc $host-ar cmake make
debian_sources_index

expat_version=$(debian_sources_newest expat)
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

# The source package, unpacked by dpkg-source (signature and checksums).
debian_sources_fetch "$work" "expat=$expat_version"
debian_sources_unpack "$work" expat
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
library=$(find "$work/installed" -name 'libexpat*.a' -print -quit)
[ -n "$library" ] || fail "libexpat.a was not built"
cp "$library" "$prefix/lib/libexpat.a"
cp "$work/installed/include/expat.h" "$work/installed/include/expat_external.h" "$prefix/include/"

printf '%s\n' "expat $expat_version" >"$prefix/built"
ln -sfn "$key" "$root/current"
echo "$prefix"
