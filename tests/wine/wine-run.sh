#!/usr/bin/env bash
# Runs a Windows program under wine64 in the given prefix, which is created on first use (one
# creation at a time: ctest runs tests side by side). The program's exit status is returned.
#   wine-run.sh WINE64 WINEPREFIX PROGRAM.exe [ARGS...]
set -uo pipefail
wine=$1 prefix=$2
shift 2
export WINEPREFIX=$prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winebrowser.exe=d"   # no Mono, Gecko or browser
if [ ! -f "$prefix/.ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.ready" ]; then
      timeout 300 "$wine" wineboot -i >/dev/null 2>&1
      "$(dirname "$wine")/wineserver" -w
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
