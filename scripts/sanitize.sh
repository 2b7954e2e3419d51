#!/usr/bin/env bash
# Builds the library tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs them.
#   scripts/sanitize.sh     # SANITIZE_BUILD_DIR (default build-asan)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${SANITIZE_BUILD_DIR:-$here/build-asan}"
targets=(common_tests pdf_tests)
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKV_SANITIZE=address,undefined -DKV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --target "${targets[@]}" >"$build_dir/build.log" 2>&1 ||
  { tail -n 40 "$build_dir/build.log" >&2; exit 1; }
for t in "${targets[@]}"; do
  if "$build_dir/tests/$t" --gtest_brief=1 >"$build_dir/$t.log" 2>&1; then
    echo "$t under ASan+UBSan: $(grep -m1 -o '[0-9]* tests\? from' "$build_dir/$t.log" | grep -o '^[0-9]*') tests, no finding"
  else
    echo "$t under ASan+UBSan: FAILED" >&2
    tail -n 60 "$build_dir/$t.log" >&2
    exit 1
  fi
done
