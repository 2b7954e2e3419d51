#!/usr/bin/env bash
# Sets up the machine (scripts/setup.sh), then runs every test: a short run of every fuzz target
# (clang), and the whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
#   TEST_BUILD_DIR (default build-test)
# Every test runs with KV_TESTS_REQUIRE_ALL=1: a skip for a missing tool, corpus or privilege fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${TEST_BUILD_DIR:-$here/build-test}"
KV_SETUP_BUILD=0 KV_SETUP_TESTS=1 "$here/scripts/setup.sh"
"$here/scripts/fuzz-smoke.sh"

# One sanitized build serves every test; -O1 -g1 keeps it quick to build and to run, and a unity build
# (sixteen sources compiled as one) takes about a third of the compile time. Names private to a source
# file must therefore differ from those of the other files of its library or test program.
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 \
  -DKV_SANITIZE=address,undefined -DKV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" >"$build_dir/build.log" 2>&1 ||
  { tail -n 60 "$build_dir/build.log" >&2; exit 1; }
# Leaks inside the desktop libraries (Qt, fontconfig, D-Bus) are theirs, not ours.
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_stack_use_after_return=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1"
# The checkers are the Debian programs the set-up script installs (python3 with its fontTools among
# them); a python3 of the user's own that comes first on PATH lacks those modules and starts slowly.
export PATH="/usr/bin:$PATH"
# The set-up above installed everything the tests use: a test that finds a tool, the corpus or a
# privilege missing fails, naming it, instead of skipping (tests/support/TestSupport.h).
export KV_TESTS_REQUIRE_ALL=1
cd "$build_dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900
