#!/usr/bin/env bash
# Sets everything up and runs every test: the C++ tests through CTest, then
# the Python tests through pytest against the freshly installed module.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths below the checkout are hashed relative to it, so clones in other
# folders share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
scripts/setup.sh
. scripts/jobs.sh
cmake -S . -B build/cpp -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVANE_BUILD_TESTS=ON >/dev/null
cmake --build build/cpp -j "$jobs"
ctest --test-dir build/cpp -j "$jobs" --output-on-failure
scripts/install.sh
"${PYTHON:-python3}" -m pytest -q tests/python
