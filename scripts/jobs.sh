# Sourced by the build scripts: how many compilers to run at once. One per
# core, but no more than one per 2 GiB of available memory (or per
# TERVANE_GIB_PER_JOB GiB: the sanitizer build asks for 3, its instrumented
# test files take the most), so a small machine kills no compiler.
per_job_kib=$((${TERVANE_GIB_PER_JOB:-2} * 1048576))
mem_kib=$(awk '/MemAvailable/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
jobs=$(nproc)
if [ "${mem_kib:-0}" -gt 0 ]; then
  by_mem=$((mem_kib / per_job_kib))
  if [ "$by_mem" -lt 1 ]; then by_mem=1; fi
  if [ "$by_mem" -lt "$jobs" ]; then jobs=$by_mem; fi
fi
