#!/usr/bin/env bash
# Runs the model-based workloads of the SQL engine in a release build:
#   scripts/workload.sh [SEEDS [STATEMENTS [FIRST_SEED [OPTIONS...]]]]
# SEEDS seeds (default 20) of STATEMENTS statements each (default 100000)
# from FIRST_SEED (default 1); further options go to quern_workload as they
# are (--family changes for writes among schema changes, --coverage,
# --no-transactions, --errors-only-in-autocommit, --no-key-updates,
# --no-cache-pressure, --batch N). The first seed that fails is reported, and the statements
# that led to it are written to build/workload-failure.sql, which
# quern_query_fuzz --script replays. The exit status is 1 on a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths below the checkout are hashed relative to it, so clones in other
# folders share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
seeds=${1:-20}
statements=${2:-100000}
first=${3:-1}
shift $(($# < 3 ? $# : 3))
scripts/setup.sh
. scripts/jobs.sh
cmake -S . -B build/cpp -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVANE_BUILD_TESTS=ON >/dev/null
cmake --build build/cpp -j "$jobs" --target quern_workload
exec build/cpp/libs/marlune-core/quern_workload --seed "$first" --seeds "$seeds" --statements "$statements" \
  --script build/workload-failure.sql "$@"
