#!/usr/bin/env bash
# Builds the C++ tests with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs them. They are built in the clang tree of the fuzz harnesses
# (scripts/asan_tree.sh), which instruments every library with both
# sanitizers already, so CI compiles the sanitized tree once for the tests
# and the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths below the checkout are hashed relative to it, so clones in other
# folders share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
scripts/setup.sh
TERVANE_GIB_PER_JOB=3
. scripts/jobs.sh
. scripts/asan_tree.sh
cmake --build "$asan_tree" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$asan_tree" -j "$jobs" --output-on-failure
