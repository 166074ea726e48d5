#!/usr/bin/env bash
# Cross-builds the Windows program with MinGW-w64 (the `windows` preset:
# build-windows/imgsieve.exe, statically linked), packs the zip
# build-windows/imgsieve-<version>-win64.zip with CPack and checks what it
# holds: the Windows users' README.txt and LICENSE.txt with CR LF line ends,
# and a stripped program with its version information and manifest, which
# needs no DLL beyond the system's own, and the collection program, which
# may need BCrypt's too. `cmake --install` must install the same four files. A second build in another folder, later, must give the
# same zip, byte for byte. Then the end-to-end tests of tests/windows/ run
# with the program from the zip under Wine, beside a Linux build of the tool
# made in build-wine/linux for comparison, and the collection program's
# archive readers and SHA-256 in a Windows program of their own. Wine runs
# in a temporary prefix of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
wine=${IMGSIEVE_WINE:-/usr/lib/wine/wine64}

for program in x86_64-w64-mingw32-g++ x86_64-w64-mingw32-objdump unzip; do
  if ! command -v "$program" >/dev/null; then
    echo "windows check: $program is missing (package g++-mingw-w64-x86-64 or unzip)" >&2
    exit 1
  fi
done
if [ ! -x "$wine" ]; then
  echo "windows check: $wine is missing (package wine64)" >&2
  exit 1
fi

# The collection program's libarchive and expat, cross-built from Debian's
# sources into the build cache where they are not there yet (a few minutes,
# once per set of package versions).
libarchive=$(scripts/windows-libarchive.sh | tail -n 1)
[ -f "$libarchive/lib/libarchive_static.a" ] || { echo "windows check: scripts/windows-libarchive.sh built no libarchive" >&2; exit 1; }
# Its expat (the DATs in XML), the same way.
expat=$(scripts/windows-expat.sh | tail -n 1)
[ -f "$expat/lib/libexpat.a" ] || { echo "windows check: scripts/windows-expat.sh built no expat" >&2; exit 1; }

cmake --preset windows -DIMGSIEVE_WINDOWS_LIBARCHIVE="$libarchive" -DIMGSIEVE_WINDOWS_EXPAT="$expat"
cmake --build --preset windows -j "$jobs"

fail() {
  echo "windows check: $*" >&2
  exit 1
}

# The zip: imgsieve.exe, imgsieve-collection.exe, README.txt and LICENSE.txt
# in one folder named as the zip, the texts with CR LF line ends, and
# nothing else.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)
package=imgsieve-$version-win64
rm -f "build-windows/$package.zip"
(cd build-windows && cpack -G ZIP >cpack.log 2>&1) || { cat build-windows/cpack.log >&2; fail "cpack -G ZIP failed"; }
zip=$PWD/build-windows/$package.zip
[ -f "$zip" ] || fail "cpack -G ZIP did not write $zip"
unzip -l "$zip"
listed=$(unzip -Z1 "$zip" | sort)
expected=$(printf '%s\n' "$package/LICENSE.txt" "$package/README.txt" "$package/imgsieve-collection.exe" \
  "$package/imgsieve.exe")
[ "$listed" = "$expected" ] || fail "the zip holds $(echo $listed), not $(echo $expected)"
# The Wine tests below run the program as unpacked from the zip.
unpacked=$PWD/build-wine/zip
rm -rf "$unpacked"
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
for text in packaging/windows/README.txt:README.txt LICENSE:LICENSE.txt; do
  source=${text%%:*} packed=$unpacked/$package/${text#*:}
  cmp -s <(sed "s/@PROJECT_VERSION@/$version/g; s/\$/\r/" "$source") "$packed" ||
    fail "${text#*:} is not $source with CR LF line ends"
done
exe=$unpacked/$package/imgsieve.exe
collection_exe=$unpacked/$package/imgsieve-collection.exe

# Stripped, with the version information (resource type 16) and the
# manifest (type 24) that names the version, and no link time.
# The tools' output is read whole before it is searched: piped into grep -q,
# a writer left behind dies of SIGPIPE, which fails a check that should pass
# and hides the fault from one that fails on a match (`... && fail`).
sections=$(x86_64-w64-mingw32-objdump -h "$exe") || fail "objdump -h cannot read imgsieve.exe"
[[ $sections != *' .debug'* ]] || fail "imgsieve.exe holds debug information"
symbols=$(x86_64-w64-mingw32-objdump -t "$exe") || fail "objdump -t cannot read imgsieve.exe"
grep -q '^\[' <<<"$symbols" && fail "imgsieve.exe is not stripped"
resources=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^010 *Entry: ID: \(0x[0-9a-f]*\),.*/\1/p; s/^0[0-9a-f]*   Entry: ID: \(0x[0-9a-f]*\),.*/\1/p')
for type in 0x000010 0x000018; do
  grep -qx "$type" <<<"$resources" ||
    fail "imgsieve.exe lacks the resource of type $type (it has $(echo $resources))"
done
wide=$(strings -el "$exe") || fail "strings cannot read imgsieve.exe"
wide_short=$(strings -el -n 3 "$exe") || fail "strings cannot read imgsieve.exe"
narrow=$(strings "$exe") || fail "strings cannot read imgsieve.exe"
grep -qx ProductName <<<"$wide" || fail "the version information names no product"
grep -qx "$version" <<<"$wide_short" || fail "the version information does not give the version $version"
grep -q '^imgsieve: list a Commodore D64' <<<"$wide" || fail "the version information has no description"
grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$narrow" || fail "imgsieve.exe has no application manifest"

# cmake --install: the zip's four files, the same bytes.
rm -rf build-wine/installed
cmake --install build-windows --prefix "$PWD/build-wine/installed" >/dev/null
diff -r "$unpacked/$package" build-wine/installed || fail "cmake --install does not install the zip's files"

# Reproducible: a second build in a folder of another name, later, packs
# the same zip.
sleep 1
rm -rf build-wine/second-build
(umask 0002 && cmake -S . -B build-wine/second-build --toolchain "$PWD/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DIMGSIEVE_TESTS=OFF -DIMGSIEVE_WINDOWS_LIBARCHIVE="$libarchive" -DIMGSIEVE_WINDOWS_EXPAT="$expat" &&
    cmake --build build-wine/second-build -j "$jobs" &&
  cd build-wine/second-build && cpack -G ZIP) >build-wine/second-build.log 2>&1 ||
  { cat build-wine/second-build.log >&2; fail "the second Windows build and its zip failed"; }
cmp "$zip" "build-wine/second-build/$package.zip" || fail "a second build of the same sources made another zip"

# Statically linked: only DLLs that every Windows has.
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
case " $(echo $dlls) " in
  *" kernel32.dll "*) ;;
  *) echo "windows check: objdump shows no kernel32.dll among the DLLs of imgsieve.exe" >&2; exit 1 ;;
esac
for dll in $dlls; do
  case "$dll" in
    kernel32.dll|msvcrt.dll) ;;
    *) echo "windows check: imgsieve.exe needs $dll; it must be linked statically" >&2; exit 1 ;;
  esac
done

# The collection program: stripped, with its manifest (the names of its
# folders go through the core's narrow calls in UTF-8), and libarchive,
# liblzma, libbz2 and zlib linked in statically: no DLL beyond the system's
# own, BCrypt's (its SHA-256) and advapi32's
# (libarchive's archive_util.c, which every reader links, names temporary
# files with the CryptoAPI's random numbers; a DLL of every Windows).
sections=$(x86_64-w64-mingw32-objdump -h "$collection_exe") || fail "objdump -h cannot read imgsieve-collection.exe"
[[ $sections != *' .debug'* ]] || fail "imgsieve-collection.exe holds debug information"
narrow=$(strings "$collection_exe") || fail "strings cannot read imgsieve-collection.exe"
grep -q '<activeCodePage[^>]*>UTF-8<' <<<"$narrow" || fail "imgsieve-collection.exe has no manifest that asks for UTF-8"
dlls=$(x86_64-w64-mingw32-objdump -p "$collection_exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
[[ " $(echo $dlls) " == *" kernel32.dll "* ]] || fail "objdump shows no kernel32.dll among the DLLs of imgsieve-collection.exe"
for dll in $dlls; do
  case "$dll" in
    kernel32.dll|msvcrt.dll|bcrypt.dll|advapi32.dll) ;;
    *) fail "imgsieve-collection.exe needs $dll; it must be linked statically" ;;
  esac
done

cmake -S . -B build-wine/linux -DIMGSIEVE_TESTS=OFF
cmake --build build-wine/linux -j "$jobs" --target imgsieve imgsieve-collection

cmake -S tests/windows -B build-wine/tests -DIMGSIEVE_EXE="$exe" \
  -DIMGSIEVE_LINUX_BINARY="$PWD/build-wine/linux/imgsieve" -DWINE_PROGRAM="$wine" \
  -DIMGSIEVE_COLLECTION_EXE="$collection_exe" \
  -DIMGSIEVE_COLLECTION_LINUX_BINARY="$PWD/build-wine/linux/imgsieve-collection" \
  -DIMGSIEVE_WINDOWS_LIBARCHIVE="$libarchive" -DIMGSIEVE_WINDOWS_EXPAT="$expat"
cmake --build build-wine/tests -j "$jobs"
# The collection program's Windows pieces (tests/windows/archive_readers_check.exe)
# link libarchive statically too: no DLL beyond the system's own and BCrypt's.
check_exe=build-wine/tests/archive_readers_check.exe
[ -f "$check_exe" ] || fail "$check_exe was not built (is libz-mingw-w64-dev installed, and the libarchive of scripts/windows-libarchive.sh?)"
for dll in $(x86_64-w64-mingw32-objdump -p "$check_exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u); do
  case "$dll" in
    kernel32.dll|msvcrt.dll|bcrypt.dll|advapi32.dll) ;;
    *) fail "archive_readers_check.exe needs $dll; libarchive and zlib must be linked statically" ;;
  esac
done
# The suite is one test program (one Wine prefix for all): its own XML
# output counts its tests one by one.
[ -z "${IMGSIEVE_JUNIT:-}" ] || export GTEST_OUTPUT=xml:$IMGSIEVE_JUNIT/wine.xml
ctest --test-dir build-wine/tests --output-on-failure
