#!/usr/bin/env bash
# Builds the concurrency test, and only the libraries it needs, with
# ThreadSanitizer and runs it: eight threads building CRSs and transformers,
# transforming and reading the registry at once. A race report fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths below the checkout are hashed relative to it, so clones in other
# folders share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
scripts/setup.sh
TERVANE_GIB_PER_JOB=3
. scripts/jobs.sh
cxx=g++
if command -v clang++-19 >/dev/null; then cxx=clang++-19; fi
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DTERVANE_BUILD_TESTS=ON -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
  "$@" >/dev/null
cmake --build build/tsan -j "$jobs" --target tervane_thread_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" build/tsan/libs/tervane/tervane_thread_test
