#!/usr/bin/env bash
# Builds every libFuzzer harness (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one:
#   scripts/fuzz.sh [SECONDS]
# for SECONDS (default 30) per harness, several at once (FUZZ_JOBS, by
# default as many as the build runs compilers). Each harness starts from its
# seed corpus in the repository (libs/<package>/fuzz/<reader>_corpus) and
# grows a copy of it under build/fuzz/corpus/<harness>, kept between runs.
# An input that crashes, trips a sanitizer, breaks an invariant of its
# harness, runs too long or takes too much memory is a finding: it is saved
# under build/fuzz/findings/ and the exit status is 1. One line a harness
# gives the inputs it executed.
set -euo pipefail
cd "$(dirname "$0")/.."
# Paths below the checkout are hashed relative to it, so clones in other
# folders share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
seconds=${1:-30}
scripts/setup.sh
TERVANE_GIB_PER_JOB=3
. scripts/jobs.sh
. scripts/asan_tree.sh
cmake --build "$asan_tree" -j "$jobs" --target fuzzers

parallel=${FUZZ_JOBS:-$jobs}
out="$asan_tree/fuzz-logs"
findings="$PWD/$asan_tree/findings"
rm -rf "$out"
mkdir -p "$out" "$findings"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run_one() {
  local name=$1 seeds=$2
  local bin corpus
  bin=$(find "$asan_tree/libs" -name "$name" -type f -perm -u+x | head -n 1)
  corpus="$asan_tree/corpus/$name"
  mkdir -p "$corpus"
  if [ -d "$seeds" ]; then cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true; fi
  local dict=()
  [ -f "${seeds%_corpus}.dict" ] && dict=(-dict="${seeds%_corpus}.dict")
  "$bin" "$corpus" "${dict[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$findings/$name-" >"$out/$name.log" 2>&1
}

status=0
names=()
running=0
while read -r name seeds; do
  [ -n "$name" ] || continue
  names+=("$name")
  ( set +e; run_one "$name" "$seeds"; echo $? >"$out/$name.rc" ) &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done <"$asan_tree/fuzzers.txt"
wait || true

for name in "${names[@]}"; do
  rc=$(cat "$out/$name.rc" 2>/dev/null || echo 1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$name.log" | tail -n 1)
  if [ "$rc" = 0 ]; then
    printf '%-24s %12s inputs\n' "$name" "${execs:-?}"
  else
    status=1
    printf '%-24s %12s inputs  FINDING (exit %s)\n' "$name" "${execs:-?}" "$rc"
    grep -E "ERROR|runtime error|SUMMARY|Test unit written|==[0-9]+==" "$out/$name.log" | head -n 20 || true
    echo "  (full log: $out/$name.log)"
  fi
done
exit "$status"
