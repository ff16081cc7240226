#!/usr/bin/env bash
# Runs a Windows program under wine with a private, quiet prefix.
#
# Now and then wine fails to start a program at all: it exits non-zero within a few
# milliseconds, before the program has printed a byte (seen once in CI, on a test that passes
# everywhere else). Every program run here prints something when it fails, so a failure with
# no output at all is taken as wine's, said on stderr, and the program is started again, at
# most twice more. The program's output is passed on when it ends.
set -euo pipefail
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/scatter-jobs-wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
fi

out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
  status=0
  wine "$@" >"$out" 2>"$err" || status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then
    break
  fi
  echo "wine-run.sh: wine exited with status $status before $1 printed anything" \
       "(attempt $attempt of 3)" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
