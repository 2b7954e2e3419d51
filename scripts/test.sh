#!/usr/bin/env bash
# Sets up the machine and the build (scripts/setup.sh), then runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
# A short run of every fuzz target first (clang, sanitizers); the test summary closes the output.
"$here/scripts/fuzz-smoke.sh"
# The library tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
"$here/scripts/sanitize.sh"
cd "$build_dir"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
