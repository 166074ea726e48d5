#!/usr/bin/env bash
# Cross-builds the Windows program with MinGW-w64 (the `windows` preset:
# build-windows/imgsieve.exe, statically linked), checks that it needs no
# DLL beyond the system's own, and runs the end-to-end tests of
# tests/windows/ with it under Wine, beside a Linux build of the tool made in
# build-wine/linux for comparison. Wine runs in a temporary prefix of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
wine=${IMGSIEVE_WINE:-/usr/lib/wine/wine64}

for program in x86_64-w64-mingw32-g++ x86_64-w64-mingw32-objdump; do
  if ! command -v "$program" >/dev/null; then
    echo "windows check: $program is missing (package g++-mingw-w64-x86-64)" >&2
    exit 1
  fi
done
if [ ! -x "$wine" ]; then
  echo "windows check: $wine is missing (package wine64)" >&2
  exit 1
fi

cmake --preset windows
cmake --build --preset windows -j "$jobs"
exe=$PWD/build-windows/imgsieve.exe

# Statically linked: only DLLs that every Windows has.
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for dll in $dlls; do
  case "$dll" in
    kernel32.dll|msvcrt.dll) ;;
    *) echo "windows check: imgsieve.exe needs $dll; it must be linked statically" >&2; exit 1 ;;
  esac
done

cmake -S . -B build-wine/linux -DIMGSIEVE_TESTS=OFF
cmake --build build-wine/linux -j "$jobs" --target imgsieve

cmake -S tests/windows -B build-wine/tests -DIMGSIEVE_EXE="$exe" \
  -DIMGSIEVE_LINUX_BINARY="$PWD/build-wine/linux/imgsieve" -DWINE_PROGRAM="$wine"
cmake --build build-wine/tests -j "$jobs"
ctest --test-dir build-wine/tests --output-on-failure
