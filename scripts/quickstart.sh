#!/usr/bin/env bash
# Sets everything up and runs a real transformation.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths below the checkout are hashed relative to it, so clones in other
# folders share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
scripts/setup.sh
scripts/install.sh
"${PYTHON:-python3}" examples/quickstart.py
