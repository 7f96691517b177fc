#!/usr/bin/env bash
# Runs the metamorphic query fuzzer of the SQL engine in a release build:
#   scripts/query_fuzz.sh [SECONDS [FIRST_SEED [FAMILY [OPTION...]]]]
# for SECONDS (default 3600) from FIRST_SEED (default: taken from the
# clock, so that runs cover new seeds), with the queries of FAMILY: general,
# access (joins read through indexes, rowids and WITHOUT ROWID keys bounded
# by subqueries), expression (one function, its arguments as literals,
# columns, parameters, subqueries and expressions, a COLLATE on one) or all
# (the default: the three on each seed). OPTIONs go to
# quern_query_fuzz as they are (--queries N sets the queries a seed).
# Every finding is printed with scripts that build its databases again
# (run one with quern_query_fuzz --script FILE); the last line sums up the
# run. The exit status is 1 when something was found.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths below the checkout are hashed relative to it, so clones in other
# folders share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
seconds=${1:-3600}
first=${2:-$(($(date +%s) % 100000 * 10000))}
family=${3:-all}
shift $(($# > 3 ? 3 : $#))
scripts/setup.sh
. scripts/jobs.sh
cmake -S . -B build/cpp -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVANE_BUILD_TESTS=ON >/dev/null
cmake --build build/cpp -j "$jobs" --target quern_query_fuzz
exec build/cpp/libs/marlune-core/quern_query_fuzz --seed "$first" --seconds "$seconds" --family "$family" "$@"
