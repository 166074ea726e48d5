#!/usr/bin/env bash
# Builds the tool and the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan/ and runs the whole test suite
# there; then with ThreadSanitizer in build-tsan/ and runs the unit tests
# there, among them the runs on threads of their own, and the collection
# program's end-to-end tests, whose workers are threads. A sanitizer report
# ends the process with status 99 (or aborts it), so that no test can take
# it for one of the tool's own statuses.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
build=${IMGSIEVE_ASAN_BUILD_DIR:-build-asan}

cmake -S . -B "$build" -DIMGSIEVE_TESTS=ON -DIMGSIEVE_SANITIZE=ON
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=exitcode=99:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=exitcode=99
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir "$build" --output-on-failure -j "$jobs" ${IMGSIEVE_JUNIT:+--output-junit "$IMGSIEVE_JUNIT/sanitizers.xml"}

tsan_build=${IMGSIEVE_TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$tsan_build" -DIMGSIEVE_TESTS=ON -DIMGSIEVE_SANITIZE_THREAD=ON
cmake --build "$tsan_build" -j "$jobs" --target unit_tests collection_tests
export TSAN_OPTIONS=exitcode=99:halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/checks/thread-sanitizer.supp
ctest --test-dir "$tsan_build" --output-on-failure -j "$jobs" -L 'unit|collection' \
  ${IMGSIEVE_JUNIT:+--output-junit "$IMGSIEVE_JUNIT/thread-sanitizer.xml"}
