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
# The sources come through apt-get with a source list of our own, made from
# the machine's Debian list (the same URIs, suites and keyring, type
# deb-src), in the cache too: nothing of the machine's apt setup changes.
# apt checks the source index's signature and the files' hashes,
# dpkg-source -x the .dsc's signature and the files' checksums again.
# IMGSIEVE_REFRESH=1 reads the source index again (else once per cache).
#
# Prints the folder on its last line of standard output.
set -euo pipefail

root=${XDG_CACHE_HOME:-$HOME/.cache}/imgsieve/windows-libarchive
apt_state=$root/apt
host=x86_64-w64-mingw32
machine_list=${IMGSIEVE_DEBIAN_SOURCES:-/etc/apt/sources.list.d/debian.sources}

fail() {
  echo "windows-libarchive: $*" >&2
  exit 1
}

[ -f /usr/share/keyrings/debian-keyring.gpg ] || fail "the Debian maintainers' keys are missing (package debian-keyring)"
for program in apt-get apt-cache dpkg-source $host-gcc $host-ar cmake make; do
  command -v "$program" >/dev/null || fail "$program is missing"
done
[ -f /usr/$host/lib/libz.a ] || fail "MinGW's static zlib is missing (package libz-mingw-w64-dev)"
[ -f "$machine_list" ] || fail "no Debian source list at $machine_list"

mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial" "$apt_state/parts"
apt_options=(-o "Dir::Etc::sourcelist=/dev/null" -o "Dir::Etc::sourceparts=$apt_state/parts"
  -o "Dir::State::Lists=$apt_state/lists" -o "Dir::Cache=$apt_state/cache"
  -o "Dir::State::status=/var/lib/dpkg/status" -o "APT::Sandbox::User=root")
sed 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$machine_list" >"$apt_state/parts/debian.sources"
if [ "${IMGSIEVE_REFRESH:-0}" = 1 ] || ! compgen -G "$apt_state/lists/*Sources*" >/dev/null; then
  apt-get "${apt_options[@]}" -q update >&2 || fail "apt-get update with the source list failed"
fi

newest_version() {
  apt-cache "${apt_options[@]}" showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -n 1
}
libarchive_version=$(newest_version libarchive)
xz_version=$(newest_version xz-utils)
bzip2_version=$(newest_version bzip2)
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
(cd "$work/sources" &&
  apt-get "${apt_options[@]}" -q source --download-only "libarchive=$libarchive_version" \
    "xz-utils=$xz_version" "bzip2=$bzip2_version" >&2) || fail "apt-get source failed"
unpack() {
  local dsc
  dsc=$(ls "$work/sources/$1"_*.dsc)
  # The maintainers' keys of debian-keyring: a .dsc of no valid signature
  # is refused, not only warned of.
  dpkg-source --require-valid-signature -x "$dsc" "$work/$1" >&2 || fail "dpkg-source -x $dsc failed"
}
unpack libarchive
unpack xz-utils
unpack bzip2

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
