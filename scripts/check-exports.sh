#!/usr/bin/env bash
# Checks the shipped library file: no imports, no entry routine, exactly the table's exports.
#   check-exports.sh so|dll LIBRARY export_table.inc
set -euo pipefail
kind=$1 lib=$2 table=$3
expected=$( { echo "burst.initialize"; sed -n 's/^SCATTER_EXPORT("\([0-9a-f]*\)".*/\1/p' "$table"; } | sort)
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$kind" = so ]; then
  readelf -d "$lib" | grep -q NEEDED && fail "has NEEDED entries: $(readelf -d "$lib" | grep NEEDED)"
  readelf -d "$lib" | grep -qE 'INIT|FINI' && fail "has initialisation or finalisation routines"
  undefined=$(readelf -W --dyn-syms "$lib" | awk '$7 == "UND" && $8 != "" {print $8}')
  [ -z "$undefined" ] || fail "imports symbols: $undefined"
  actual=$(readelf -W --dyn-syms "$lib" | awk '$7 != "UND" && $5 == "GLOBAL" {print $8}' | sed 's/@.*//' | sort)
  readelf -W -l "$lib" | grep GNU_STACK | grep -q RWE && fail "asks for an executable stack"
else
  dump=$(x86_64-w64-mingw32-objdump -p "$lib")
  grep -q 'AddressOfEntryPoint[[:space:]]*0*$' <<<"$dump" || fail "has an entry point: $(grep AddressOfEntryPoint <<<"$dump")"
  dlls=$(grep -E '^[[:space:]]*DLL Name:' <<<"$dump" || true)
  [ -z "$dlls" ] || fail "imports from: $dlls"
  actual=$(awk '/\[Ordinal\/Name Pointer\] Table/{f=1; next} f && /^[[:space:]]*\[/{print $NF; next} f{f=0}' <<<"$dump" | sort)
fi

if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "exports differ from the table (< expected, > actual)"
fi
echo "ok: $(wc -l <<<"$actual") exports, no imports, no entry routine"
