#!/usr/bin/env bash
# Cross-builds the tool statically for s390x (64-bit, big-endian) and arm64
# with Debian's cross compilers (toolchain files cmake/<triplet>.cmake, build
# folders build-cross/<triplet>/) and runs the whole end-to-end suite against
# each build under qemu-user: the tests are built natively in
# build-cross/tests with IMGSIEVE_TEST_BINARY naming the cross-built program,
# and IMGSIEVE_TEST_LAUNCHER runs it with qemu-<arch>-static.
# IMGSIEVE_CROSS_TARGETS picks the builds ("triplet:qemu-arch ...").
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
targets=${IMGSIEVE_CROSS_TARGETS:-"s390x-linux-gnu:s390x aarch64-linux-gnu:aarch64"}

fail() {
  echo "cross check: $*" >&2
  exit 1
}

for target in $targets; do
  triplet=${target%%:*} arch=${target#*:}
  command -v "$triplet-g++" >/dev/null || fail "$triplet-g++ is missing (package g++-$triplet)"
  command -v "qemu-$arch-static" >/dev/null || fail "qemu-$arch-static is missing (package qemu-user-static)"
done

for target in $targets; do
  triplet=${target%%:*} arch=${target#*:}
  echo "== $triplet under qemu-$arch-static"
  build=build-cross/$triplet
  cmake -S . -B "$build" --toolchain "$PWD/cmake/$triplet.cmake" -DIMGSIEVE_TESTS=OFF
  cmake --build "$build" -j "$jobs" --target imgsieve
  binary=$PWD/$build/imgsieve
  description=$(file -b "$binary")
  echo "$description"
  case "$description" in
    *"statically linked"*) ;;
    *) fail "$binary is not linked statically" ;;
  esac
  case "$arch:$description" in
    s390x:*MSB*"IBM S/390"*|aarch64:*LSB*"ARM aarch64"*) ;;
    *) fail "$binary is not a program for $arch (big-endian for s390x)" ;;
  esac

  cmake -S . -B build-cross/tests -DIMGSIEVE_TESTS=ON -DIMGSIEVE_TEST_BINARY="$binary"
  cmake --build build-cross/tests -j "$jobs" --target e2e_tests
  IMGSIEVE_TEST_LAUNCHER="qemu-$arch-static" ctest --test-dir build-cross/tests -L e2e --output-on-failure -j "$jobs" \
    ${IMGSIEVE_JUNIT:+--output-junit "$IMGSIEVE_JUNIT/cross-$triplet.xml"}
done
