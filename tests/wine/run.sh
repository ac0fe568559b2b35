#!/usr/bin/env bash
# Runs the mingw-built winspool test program under wine against the private cupsd, then finds the
# label it printed among the capture listener's files, byte for byte.
#   run.sh WINE64 EXE WINEPREFIX
set -uo pipefail
wine=$1 exe=$2 prefix=$3

skip() {
  if [ "${CI:-}" = true ]; then echo "FAIL: $*" >&2; exit 1; fi
  echo "skipped: $*"
  exit 77
}
if [ -z "${CUPS_SERVER:-}" ] || [ -z "${TW_CUPS_QUEUE:-}" ] || [ -z "${TW_CUPS_CAPTURE_DIR:-}" ]; then
  skip "no private cupsd (scripts/test-services.sh start sets CUPS_SERVER and TW_CUPS_*)"
fi

export WINEPREFIX=$prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko set-up for a console program
wineserver="$(dirname "$wine")/wineserver"
marker="wine-$$-$(date +%s%N)"

timeout 500 "$wine" "$exe" "$TW_CUPS_QUEUE" "$marker" 2> >(grep -v -e 'rundll32.exe' -e 'configuration' >&2)
rc=$?

# The same bytes the program printed: a label around the marker with 0x00 0x02 0xFF in it.
expected=$(mktemp)
trap 'rm -f "$expected"' EXIT
printf '^XA^FD%s^FS\000\002\377^XZ' "$marker" > "$expected"
arrived=no
for _ in $(seq 1 300); do
  for f in "$TW_CUPS_CAPTURE_DIR"/conn-*.bin; do
    [ -e "$f" ] && cmp -s "$f" "$expected" && { arrived=yes; break 2; }
  done
  sleep 0.1
done
if [ $arrived = yes ]; then echo "ok   label arrived byte for byte at the capture listener"; else
  echo "FAIL label did not arrive at the capture listener"; rc=1; fi

[ -x "$wineserver" ] && "$wineserver" -w 2>/dev/null   # our prefix's server goes before we return
exit $rc
