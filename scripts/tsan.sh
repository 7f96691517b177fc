#!/usr/bin/env bash
# Builds the concurrency test, and only what it needs, with the coordinate
# side under ThreadSanitizer and runs it: eight threads building CRSs and
# transformers, transforming and reading the registry at once. A race report
# fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths below the checkout are hashed relative to it, so clones in other
# folders share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
scripts/setup.sh
TERVANE_GIB_PER_JOB=3
. scripts/jobs.sh
# Release flags and the compiler of scripts/test.sh, so that everything
# ThreadSanitizer does not instrument (TERVANE_TSAN) comes from its cache.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVANE_BUILD_TESTS=ON -DTERVANE_TSAN=ON "$@" >/dev/null
cmake --build build/tsan -j "$jobs" --target tervane_thread_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" build/tsan/libs/tervane/tervane_thread_test
