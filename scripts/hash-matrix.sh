#!/usr/bin/env bash
# One axis of the determinism matrix: bakes one pass file with scatter-bake in every cell of the
# axis, prints `cell: hash` per cell (the total `hash` line of `--hash`), and fails naming every
# cell whose hash differs from the first cell's (or from --expect's value).
#
#   hash-matrix.sh processors BAKE PASS QEMU   native, then qemu-x86_64 -cpu Haswell,
#                                              SandyBridge, Nehalem, qemu64
#   hash-matrix.sh schedules BAKE PASS         all workers, one worker, chaos:1, chaos:2, chaos:3
#   hash-matrix.sh windows BAKE.EXE PASS       the Windows build under wine (scripts/wine-run.sh);
#                                              needs --expect HASH, the Linux build's value
#   hash-matrix.sh native BAKE PASS            the native build alone (with --expect-glb: the
#                                              pinned glb checked on this system)
#
# Options before the axis: --expect HASH compares every cell with HASH instead of the first cell;
# --expect-glb SHA256 also compares every cell's OUT/instances.glb, byte for byte by its SHA-256.
# HASH_MATRIX_SCENE: the scene options (unset: the reduced scene, --size 257 --density 0.1;
# empty: the pass as written). Each cell writes into a folder of its own (--out).
set -euo pipefail

expect=""
expect_glb=""
while [ "${1:-}" = "--expect" ] || [ "${1:-}" = "--expect-glb" ]; do
  case "$1" in
    --expect) expect="$2" ;;
    --expect-glb) expect_glb="$2" ;;
  esac
  shift 2
done
axis="${1:?usage: hash-matrix.sh [--expect HASH] [--expect-glb SHA256] processors|schedules|windows|native BAKE PASS [QEMU]}"
bake="${2:?the scatter-bake program}"
pass="${3:?the pass file}"
here="$(cd "$(dirname "$0")" && pwd)"
read -r -a scene <<<"${HASH_MATRIX_SCENE---size 257 --density 0.1}"
scene+=(--hash --no-picture)

names=()
commands=()
cell() {  # cell NAME COMMAND...: one cell, run as COMMAND PASS followed by the scene options
  names+=("$1")
  shift
  commands+=("$(printf '%q ' "$@")")
}

case "$axis" in
  processors)
    qemu="${4:?the qemu-x86_64 program}"
    cell native "$bake" "$pass"
    for cpu in Haswell SandyBridge Nehalem qemu64; do
      cell "$cpu" "$qemu" -cpu "$cpu" "$bake" "$pass"
    done
    ;;
  schedules)
    cell all-workers "$bake" "$pass"
    cell one-worker "$bake" "$pass" --workers 1
    for seed in 1 2 3; do
      cell "chaos:$seed" "$bake" "$pass" --schedule "chaos:$seed"
    done
    ;;
  windows)
    [ -n "$expect" ] || { echo "hash-matrix.sh windows: --expect HASH is required" >&2; exit 2; }
    cell windows bash "$here/wine-run.sh" "$bake" "$pass"
    ;;
  native)
    cell native "$bake" "$pass"
    ;;
  *)
    echo "hash-matrix.sh: unknown axis '$axis'" >&2
    exit 2
    ;;
esac

# The cells run at the same time (each qemu run is slow and uses one thread for the pass's
# workers' share); their outputs are kept for the cells that fail.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
pids=()
for i in "${!names[@]}"; do
  mkdir -p "$tmp/$i"
  eval "${commands[$i]} $(printf '%q ' "${scene[@]}") --out $(printf '%q' "$tmp/$i")" \
    >"$tmp/$i.out" 2>&1 &
  pids+=($!)
done
status=()
for i in "${!names[@]}"; do
  if wait "${pids[$i]}"; then status+=(0); else status+=($?); fi
  sed -i 's/\r$//' "$tmp/$i.out"  # a Windows program's lines end in CR LF
done

reference="$expect"
failed=()
for i in "${!names[@]}"; do
  hash="$(sed -n 's/^hash \([0-9a-f]\{16\}\)$/\1/p' "$tmp/$i.out" | tail -n 1)"
  if [ "${status[$i]}" -ne 0 ] || [ -z "$hash" ]; then
    echo "${names[$i]}: no hash (exit ${status[$i]})"
    tail -n 20 "$tmp/$i.out" | sed 's/^/    /'
    failed+=("${names[$i]}")
    continue
  fi
  build="$(sed -n 's/^processor level [0-9]*: \(.*\) build, .*$/\1/p' "$tmp/$i.out" | head -n 1)"
  echo "${names[$i]}: $hash${build:+  ($build build)}"
  if [ -n "$expect_glb" ]; then
    glb="$(sha256sum "$tmp/$i/instances.glb" 2>/dev/null | cut -d' ' -f1)"
    echo "${names[$i]}: instances.glb ${glb:-missing}"
    if [ "$glb" != "$expect_glb" ]; then
      echo "    instances.glb differs from the expected $expect_glb"
      failed+=("${names[$i]}")
      continue
    fi
  fi
  if [ -z "$reference" ]; then
    reference="$hash"
    reference_name="${names[$i]}"
    reference_index=$i
  elif [ "$hash" != "$reference" ]; then
    failed+=("${names[$i]}")
    # The first job whose hash differs from the reference cell's tells where the bits part.
    if [ -n "${reference_name:-}" ]; then
      first="$(diff <(grep -E '^  [0-9a-f]{16}  ' "$tmp/$reference_index.out") \
                    <(grep -E '^  [0-9a-f]{16}  ' "$tmp/$i.out") | grep -m1 '^>' || true)"
      if [ -n "$first" ]; then echo "    first job that differs:${first#>}"; fi
    fi
  fi
done

if [ "${#failed[@]}" -ne 0 ]; then
  echo "differs from ${reference_name:-the expected hash $expect}: ${failed[*]}"
  exit 1
fi
echo "all ${#names[@]} cells: $reference"
