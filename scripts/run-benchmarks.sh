#!/usr/bin/env bash
# Runs the benchmark program and keeps a copy of the figures with the machine they came from.
set -euo pipefail
bin=$1
shift || true
out=build/bench-$(date +%Y%m%d-%H%M%S).txt
{
  echo "date: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores"
  "$bin/scatter_bench" --benchmark_counters_tabular=true "$@"
} 2>&1 | tee "$out"
echo "figures saved in $out"
