#!/usr/bin/env bash
# Writes the instance glb sample with the io tests, then runs the Khronos glTF validator on it.
#   check-sample.sh <scatter_io_tests> <work folder>
# Exit 77 (skipped) when node is missing.
set -euo pipefail
tests=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null; then
  echo "node is missing: the glTF validator does not run (install nodejs)"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
SCATTER_IO_SAMPLE_DIR=$work "$tests" --gtest_filter=Instances.GlbReadsBackBitForBit --gtest_brief=1
node "$here/validate.js" "$work/instances.glb"
