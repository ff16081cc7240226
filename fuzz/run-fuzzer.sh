#!/usr/bin/env bash
# Runs one fuzz target for a bounded time from its committed corpus, without changing the
# corpus: new inputs and any crashing input go to the work folder.
#   run-fuzzer.sh <target binary> <corpus folder> <work folder> <seconds>
set -euo pipefail
target=$1 corpus=$2 work=$3 seconds=$4
rm -rf "$work"
mkdir -p "$work/new" "$corpus"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# -detect_leaks=0: the harness checks the host's own accounting after every input, and the host's
# double-free bookkeeping grows a set of freed addresses, which would make libFuzzer run a leak
# scan on nearly every input (a thirtieth of the speed). LeakSanitizer still runs at exit.
status=0
"$target" -max_total_time="$seconds" -detect_leaks=0 -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/new" "$corpus" >"$work/log" 2>&1 ||
  status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log")
echo "$(basename "$target"): ${runs:-?} runs in ${seconds} s, ${rate:-?} executions/s"
if [ "$status" -ne 0 ]; then
  tail -n 60 "$work/log"
  ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* 2>/dev/null || true
fi
exit "$status"
