#!/usr/bin/env bash
# The Windows program (the static .exe of `make windows`) under wine64, run from a folder whose
# name is not ASCII, against the private cupsd: what a packing station sees from the outside.
#   exe_test.sh WINE64 WINEPREFIX EXE LINUX_BINARY
# Needs the environment of scripts/test-services.sh (CUPS_SERVER, TW_CUPS_QUEUE,
# TW_CUPS_CAPTURE_DIR). Documents are not printed here: Ghostscript's Windows build is not at hand.
set -uo pipefail
wine=$1 prefix=$2 exe=$3 linux_binary=$4
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)

skip() {
  if [ "${CI:-}" = true ]; then echo "FAIL: $*" >&2; exit 1; fi
  echo "skipped: $*"
  exit 77
}
[ -f "$exe" ] || skip "no Windows program at $exe (make windows builds it)"
if [ -z "${CUPS_SERVER:-}" ] || [ -z "${TW_CUPS_QUEUE:-}" ] || [ -z "${TW_CUPS_CAPTURE_DIR:-}" ]; then
  skip "no private cupsd (scripts/test-services.sh start sets CUPS_SERVER and TW_CUPS_*)"
fi

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winebrowser.exe=d"
wineserver="$(dirname "$wine")/wineserver"
work=$(mktemp -d /tmp/tw-wine-exe.XXXXXX)
dir="$work/Tarnwell Ü 日本"
mkdir -p "$dir"
cp "$exe" "$dir/tarnwell-print-server.exe"
runner=""
cleanup() {
  [ -n "$runner" ] && kill "$runner" 2>/dev/null
  [ -n "${linux_pid:-}" ] && kill "$linux_pid" 2>/dev/null
  [ -n "${beats_pid:-}" ] && kill "$beats_pid" 2>/dev/null
  WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail=0
check() {  # description condition [details...]
  if eval "$2"; then echo "ok   $1"; else
    echo "FAIL $1"
    shift 2
    for f in "$@"; do [ -f "$f" ] && { echo "---- $f"; tail -c 3000 "$f"; echo; }; done
    fail=1
  fi
}
wait_for() {  # condition [tries of 0.25 s]
  for _ in $(seq 1 "${2:-240}"); do eval "$1" && return 0; sleep 0.25; done
  return 1
}
# The capture files that arrived since a snapshot, newest last.
snapshot() { ls "$TW_CUPS_CAPTURE_DIR" 2>/dev/null | sort > "$1"; }
arrived_since() { ls "$TW_CUPS_CAPTURE_DIR" 2>/dev/null | sort | comm -13 "$1" - | sed "s|^|$TW_CUPS_CAPTURE_DIR/|"; }

bash "$here/wine-run.sh" "$wine" "$prefix" cmd /c exit 0 >/dev/null 2>&1  # the prefix, once
cd "$dir" || exit 1
start() {  # stdout-file
  "$wine" ./tarnwell-print-server.exe >"$1" 2>&1 &
  runner=$!
}

# --- First start: no config.json yet. A big log.log and a week-old backup show the rotation. --
stale="log-2020-01-01T00-00-00.000.log"
echo old > "$stale"
head -c $((1048576 - 40)) /dev/zero | tr '\0' 'x' > log.log
start first.txt
wait_for '[ -s config.json ] && [ -s identity.txt ] && grep -q "Running from dir" log.log 2>/dev/null'
check "first start writes the default config.json (155 bytes) in the non-ASCII folder" \
  '[ "$(stat -c %s config.json 2>/dev/null)" = 155 ] && grep -q "my_printer9000" config.json' first.txt log.log
check "first start creates identity.txt" '[ -s identity.txt ] && grep -q "^AGE-SECRET-KEY-1" identity.txt' first.txt
check "the log names the folder in UTF-8" 'grep -q "Running from dir: .*Tarnwell Ü 日本" log.log' log.log
check "log.log past 1 MiB became a backup beside a fresh log.log" \
  '[ "$(ls log-*.log 2>/dev/null | grep -vc "$stale")" = 1 ] && [ "$(stat -c %s log.log)" -lt 100000 ]' log.log
check "a backup older than 7 days is removed" '[ ! -e "$stale" ]'
"$wineserver" -k 2>/dev/null
wait "$runner" 2>/dev/null
runner=""

# --- Second start: HTTP, HTTPS with a certificate made here, a queue secret to protect. -------
port=$("$top/scripts/free-port.sh")
sport=$("$top/scripts/free-port.sh")
secret="wJalrXUtnFEMI/K7MDENG-$$"
cat > config.json <<EOF
{"host": "127.0.0.1", "port": "$port", "secure_port": "$sport", "printer": "$TW_CUPS_QUEUE",
 "open_browser": false, "use_ssl": true,
 "queues": [{"type": "sqs", "region": "eu-west-1", "url": "http://127.0.0.1:9/queue", "key": "AKIDEXAMPLE", "secret": "$secret"}]}
EOF
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
  -keyout key.pem -out cert.pem >/dev/null 2>&1
start second.txt
wait_for 'curl -s -m 2 -o /dev/null "http://127.0.0.1:$port/info"'
check "/info answers over HTTP" 'curl -s -m 10 "http://127.0.0.1:$port/info" | grep -q "\"version\""' second.txt log.log
check "/info answers over HTTPS with the folder's cert.pem and key.pem" \
  'wait_for "curl -sk -m 5 https://127.0.0.1:$sport/info | grep -q \"\\\"version\\\"\"" 40' second.txt log.log
check "/printers lists the CUPS queue through winspool" \
  'curl -s -m 30 "http://127.0.0.1:$port/printers" | grep -q "\"name\":\"$TW_CUPS_QUEUE\""' log.log
check "the queue secret is stored encrypted and identity.txt opens it" \
  '! grep -q "$secret" config.json && grep -q "TW_ENC:" config.json &&
   { ! command -v age >/dev/null ||
     [ "$(sed -n "s/.*\"secret\": *\"TW_ENC:\([^\"]*\)\".*/\1/p" config.json | base64 -d | age -d -i identity.txt)" = "$secret" ]; }' \
  config.json log.log

# A ZPL label with bytes that a text path would mangle, byte for byte at the capture queue.
marker="wine-exe-$$-$(date +%s%N)"
printf '^XA^FD%s^FS\000\002\377^XZ' "$marker" > "$work/label.zpl"
curl -s -m 30 -o /dev/null --data-urlencode "label=$(base64 -w0 "$work/label.zpl")" "http://127.0.0.1:$port/"
found_zpl() { for f in "$TW_CUPS_CAPTURE_DIR"/conn-*.bin; do [ -e "$f" ] && cmp -s "$f" "$work/label.zpl" && return 0; done; return 1; }
check "a ZPL label arrives byte for byte" 'wait_for found_zpl 200' log.log

# A PNG label: the Windows program's ZPL must be the Linux program's, byte for byte.
png="$top/embed/logo1x.png"
snapshot "$work/before-win"
curl -s -m 60 -o /dev/null --data-urlencode "label=$(base64 -w0 "$png")" "http://127.0.0.1:$port/"
wait_for '[ -n "$(arrived_since "$work/before-win" | xargs -r grep -l "\^GF" 2>/dev/null)" ]' 200
mkdir -p "$work/linux"
cp "$linux_binary" "$work/linux/tarnwell-print-server"
lport=$("$top/scripts/free-port.sh")
printf '{"host": "127.0.0.1", "port": "%s", "printer": "%s", "open_browser": false}' "$lport" "$TW_CUPS_QUEUE" \
  > "$work/linux/config.json"
(cd "$work/linux" && exec ./tarnwell-print-server >stdout.txt 2>&1) &
linux_pid=$!
wait_for 'curl -s -m 2 -o /dev/null "http://127.0.0.1:$lport/info"'
snapshot "$work/before-linux"
curl -s -m 60 -o /dev/null --data-urlencode "label=$(base64 -w0 "$png")" "http://127.0.0.1:$lport/"
wait_for '[ -n "$(arrived_since "$work/before-linux" | xargs -r grep -l "\^GF" 2>/dev/null)" ]' 200
kill "$linux_pid" 2>/dev/null
same_png_zpl() {
  local w l
  for w in $(comm -13 "$work/before-win" "$work/before-linux" | sed "s|^|$TW_CUPS_CAPTURE_DIR/|"); do
    grep -q '\^GF' "$w" || continue
    for l in $(arrived_since "$work/before-linux"); do cmp -s "$w" "$l" && return 0; done
  done
  return 1
}
check "a PNG label arrives as the same ZPL as the Linux program prints" same_png_zpl log.log

curl -s -m 10 -o /dev/null "http://127.0.0.1:$port/shutdown"
wait "$runner"
rc=$?
runner=""
check "/shutdown ends the program with status 0" '[ $rc = 0 ]' log.log

# --- As a service of wine's service manager, with a heartbeat server to see the last beat. ----
hport=$("$top/scripts/free-port.sh")
python3 - "$hport" "$work/beats" <<'PY' &
import http.server, sys
class Beat(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open(sys.argv[2], "ab") as f:
            f.write(body + b"\n")
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass
http.server.HTTPServer(("127.0.0.1", int(sys.argv[1])), Beat).serve_forever()
PY
beats_pid=$!
cat > config.json <<EOF
{"host": "127.0.0.1", "port": "$port", "printer": "$TW_CUPS_QUEUE", "open_browser": false,
 "heart_beat_url": "http://127.0.0.1:$hport/beat", "heart_beat_interval": 3600}
EOF
service="TarnwellTest$$"
winexe=$("$wine" winepath -w "$dir/tarnwell-print-server.exe" 2>/dev/null)
"$wine" sc create "$service" binPath= "$winexe" >"$work/sc.txt" 2>&1
"$wine" net start "$service" >>"$work/sc.txt" 2>&1 &
check "started by the service manager it serves /info" \
  'wait_for "curl -s -m 2 -o /dev/null http://127.0.0.1:$port/info"' "$work/sc.txt" log.log
"$wine" net stop "$service" >>"$work/sc.txt" 2>&1
check "the stop control stops it after the last heartbeat" \
  'wait_for "! curl -s -m 1 -o /dev/null http://127.0.0.1:$port/info" 80 &&
   grep -q "Stopping on the service manager" log.log && grep -Eq "\"online\": *\"0\"" "$work/beats"' \
  "$work/sc.txt" log.log "$work/beats"
"$wine" sc delete "$service" >/dev/null 2>&1
kill "$beats_pid" 2>/dev/null
exit $fail
