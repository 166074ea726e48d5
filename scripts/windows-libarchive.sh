#!/usr/bin/env bash
# Builds libarchive for the Windows build of imgsieve-collection: Debian's
# own source packages of libarchive, xz-utils (liblzma) and bzip2,
# cross-compiled with MinGW-w64 into static libraries against MinGW's static
# zlib (package libz-mingw-w64-dev). The result goes into a build cache
# outside the repository, one folder per set of package versions:
#
#   ${XDG_CACHE_HOME:-$HOME/.cache}/imgsieve/windows-libarchive/<versions>/
#     include/  lib/libarchive_static.a lib/liblzma.a lib/libbz2.a
#
# and `current` beside them names the last one built, which the Windows
# CMake build finds by itself (or give -DIMGSIEVE_WINDOWS_LIBARCHIVE=<folder>).
# A folder already built is used as it is: the script then only prints it.
#
# The sources come through apt-get with a source list of our own in the
# cache, checked and unpacked as scripts/debian-sources.sh describes: nothing
# of the machine's apt setup changes. IMGSIEVE_REFRESH=1 reads the source
# index again (else once per cache).
#
# Prints the folder on its last line of standard output.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/debian-sources.sh"

root=${XDG_CACHE_HOME:-$HOME/.cache}/imgsieve/windows-libarchive
host=x86_64-w64-mingw32
debian_sources_begin "$root" windows-libarchive
debian_sources_check $host-gcc $host-ar cmake make
[ -f /usr/$host/lib/libz.a ] || fail "MinGW's static zlib is missing (package libz-mingw-w64-dev)"
debian_sources_index

libarchive_version=$(debian_sources_newest libarchive)
xz_version=$(debian_sources_newest xz-utils)
bzip2_version=$(debian_sources_newest bzip2)
[ -n "$libarchive_version" ] && [ -n "$xz_version" ] && [ -n "$bzip2_version" ] ||
  fail "the source index names no libarchive, xz-utils or bzip2"
# The recipe's own number goes into the key too: a change of the options
# below builds a new folder.
recipe=1
key=libarchive-$libarchive_version+xz-$xz_version+bzip2-$bzip2_version+r$recipe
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

# The source packages, unpacked by dpkg-source (signature and checksums).
debian_sources_fetch "$work" "libarchive=$libarchive_version" "xz-utils=$xz_version" "bzip2=$bzip2_version"
debian_sources_unpack "$work" libarchive
debian_sources_unpack "$work" xz-utils
debian_sources_unpack "$work" bzip2

# liblzma alone, static.
(cd "$work/xz-utils" &&
  ./configure --host=$host --enable-static --disable-shared --disable-xz --disable-xzdec \
    --disable-lzmadec --disable-lzmainfo --disable-scripts --disable-doc --disable-nls \
    --prefix="$prefix" >&2 &&
  make -j "$jobs" >&2 && make install >&2) || fail "building liblzma failed"

# libbz2 alone, static.
(cd "$work/bzip2" &&
  make CC=$host-gcc AR=$host-ar RANLIB=$host-ranlib libbz2.a >&2 &&
  cp libbz2.a "$prefix/lib/" && cp bzlib.h "$prefix/include/") || fail "building libbz2 failed"

# libarchive, static, against the two and MinGW's static zlib. The answer
# to zlib's WINAPI check is given: a cross build cannot run its test
# program. No toolchain emulator, so that nothing else is run either.
cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
cmake -S "$work/libarchive" -B "$work/libarchive-build" --toolchain "$work/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -DENABLE_TEST=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_ICONV=OFF -DENABLE_ZSTD=OFF \
  -DENABLE_LZ4=OFF -DENABLE_LIBB2=OFF -DENABLE_CNG=OFF -DENABLE_LZMA=ON -DENABLE_BZip2=ON \
  -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include -DZLIB_DLL=0 \
  -DZLIB_WINAPI_EXITCODE=1 -DZLIB_WINAPI_EXITCODE__TRYRUN_OUTPUT="" \
  -DLIBLZMA_INCLUDE_DIR="$prefix/include" -DLIBLZMA_LIBRARY="$prefix/lib/liblzma.a" \
  -DBZIP2_INCLUDE_DIR="$prefix/include" -DBZIP2_LIBRARIES="$prefix/lib/libbz2.a" >&2 ||
  fail "configuring libarchive failed"
cmake --build "$work/libarchive-build" --target archive_static -j "$jobs" >&2 || fail "building libarchive failed"
find "$work/libarchive-build" -name libarchive_static.a -exec cp {} "$prefix/lib/" \;
cp "$work/libarchive/libarchive/archive.h" "$work/libarchive/libarchive/archive_entry.h" "$prefix/include/"
[ -f "$prefix/lib/libarchive_static.a" ] || fail "libarchive_static.a was not built"

printf '%s\n' "libarchive $libarchive_version" "xz-utils $xz_version" "bzip2 $bzip2_version" >"$prefix/built"
ln -sfn "$key" "$root/current"
echo "$prefix"
