#!/usr/bin/env bash
# Runs the differential query oracle of the SQL engine in a release build:
#   scripts/query_oracle.sh [SECONDS [FIRST_SEED [OPTION...]]]
# for SECONDS (default 3600) from FIRST_SEED (default: taken from the
# clock, so that runs cover new seeds). OPTIONs go to quern_query_oracle
# as they are (--skip-known passes over the queries that would only show
# engine faults already known; --no-subquery-collations keeps collated
# columns out of subqueries, views and CTEs). Every finding is printed as
# a script that reproduces it (run it with quern_query_oracle --script
# FILE) with the expected and the engine's rows; the last line sums up the
# run. The exit status is 1 when something was found.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths below the checkout are hashed relative to it, so clones in other
# folders share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
seconds=${1:-3600}
first=${2:-$(($(date +%s) % 100000 * 10000))}
shift $(($# > 2 ? 2 : $#))
scripts/setup.sh
. scripts/jobs.sh
cmake -S . -B build/cpp -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVANE_BUILD_TESTS=ON >/dev/null
cmake --build build/cpp -j "$jobs" --target quern_query_oracle
exec build/cpp/libs/marlune/quern_query_oracle --seed "$first" --seconds "$seconds" --queries 30 "$@"
