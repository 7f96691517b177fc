#!/usr/bin/env bash
# Builds and installs the `tervane` extension module into the current Python.
# The build directory (build/py) is kept, so a rebuild compiles only changes.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths below the checkout are hashed relative to it, so clones in other
# folders share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# The module's build runs as many compilers as the other builds do (one per
# core, fewer when memory is short), not ninja's default of cores + 2.
. scripts/jobs.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}
PY=${PYTHON:-python3}
"$PY" -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps . 2>&1 \
  | grep -v "Running pip as the 'root' user" || true
"$PY" -c "import tervane" >/dev/null
