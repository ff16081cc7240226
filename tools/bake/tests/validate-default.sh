#!/usr/bin/env bash
# Bakes a pass with scatter-bake, then runs the Khronos glTF validator on its instances.glb.
#   validate-default.sh <scatter-bake> <pass.json> <work folder> <validate.js>
# Exit 77 (skipped) when node is missing.
set -euo pipefail
bake=$1 pass=$2 work=$3 validate=$4
if ! command -v node >/dev/null; then
  echo "node is missing: the glTF validator does not run (install nodejs)"
  exit 77
fi
rm -rf "$work"
"$bake" "$pass" --out "$work" --no-picture > "$work.log" || { cat "$work.log"; exit 1; }
node "$validate" "$work/instances.glb"
