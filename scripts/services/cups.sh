#!/usr/bin/env bash
# A private CUPS scheduler for the tests: its own configuration, spool, logs and unix socket under
# STATE_DIR, a loopback port chosen free at start, no authentication, and RAW queues whose device
# is a capture listener that writes each job's bytes to a file.
# Device discovery sees only the made-up printers of cups-discovery-backend; a second scheduler
# (TW_CUPS_LOCKED_SERVER) refuses to add printers.
#   cups.sh start STATE_DIR   prints CUPS_SERVER=..., TW_CUPS_QUEUE=..., TW_CUPS_CAPTURE_DIR=..., ...
#   cups.sh stop STATE_DIR    stops what start started (by recorded process id)
#   cups.sh stop-scheduler STATE_DIR   stops cupsd alone; its spooled jobs wait for the next start
# Every parent folder of STATE_DIR must be enterable by user lp, or the socket backend cannot read
# the spooled job.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=${1:?usage: $0 start|stop STATE_DIR}
base=${2:?usage: $0 start|stop STATE_DIR}
queue=tw_raw              # RAW queue to the capture listener
second=tw_raw_second      # a second RAW queue, so that listing shows more than one
rejecting=tw_rejecting    # a queue that refuses jobs

# Running, and not a zombie left by an exited shell.
alive() { [ -f "$1" ] && local st && st=$(ps -o stat= -p "$(cat "$1")" 2>/dev/null) && [ -n "$st" ] && [ "${st#Z}" = "$st" ]; }

stop_pid() {
  local file=$1
  if alive "$file"; then
    kill "$(cat "$file")" 2>/dev/null || true
    for _ in $(seq 1 50); do alive "$file" || break; sleep 0.1; done
  fi
  rm -f "$file"
}

# A private back-end folder: the socket and ipp back ends (asked for devices, both only name their
# scheme) and a made-up discovery back end, nothing else. The stock folder also holds the SNMP and
# DNS-SD back ends, which broadcast on the network whenever a client asks the scheduler for
# devices; no test may do that.
serverbin() {
  local sb=$base/serverbin
  mkdir -p "$sb/backend"
  for d in filter daemon cgi-bin monitor notifier; do [ -e "$sb/$d" ] || ln -s "/usr/lib/cups/$d" "$sb/$d"; done
  ln -sf /usr/lib/cups/backend/socket "$sb/backend/socket"
  ln -sf /usr/lib/cups/backend/ipp "$sb/backend/ipp"
  install -m 0755 "$here/cups-discovery-backend" "$sb/backend/twtest"
}

# Starts a scheduler over DIR unless one runs there: its port chosen free, the shared back-end
# folder, and POLICY_LIMITS added to the default policy (before its catch-all).
scheduler() {
  local dir=$1 limits=$2
  mkdir -p "$dir"/{etc,spool/tmp,cache,state,log}
  chmod 755 "$dir"
  if alive "$dir/cupsd.pid" && CUPS_SERVER=$dir/state/cups.sock lpstat -r 2>/dev/null | grep -q 'is running'; then
    return 0
  fi
  stop_pid "$dir/cupsd.pid"
  local port
  port=$("$here/../free-port.sh")
  cat > "$dir/etc/cups-files.conf" <<CONF
ServerRoot $dir/etc
ServerBin $base/serverbin
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
Printcap $dir/state/printcap
User lp
Group lp
SystemGroup root
CONF
  # No job limit and no history of finished jobs: the load runs put tens of thousands of jobs
  # through one scheduler, which would otherwise refuse jobs at 500 and slow down with each one kept.
  # Every service the tests start subscribes to job notifications for its few minutes' lease:
  # hundreds of them in one run would pass the default limit of 100.
  cat > "$dir/etc/cupsd.conf" <<CONF
LogLevel warn
Listen 127.0.0.1:$port
Listen $dir/state/cups.sock
Browsing No
WebInterface No
DefaultAuthType None
PreserveJobHistory No
PreserveJobFiles No
MaxJobs 0
MaxSubscriptions 10000
<Location />
  Order allow,deny
  Allow from 127.0.0.1
  Allow from @LOCAL
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
$limits
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
  CUPS_SERVER=$dir/state/cups.sock
  cupsd -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" >>"$dir/log/cupsd.out" 2>&1 &
  echo $! > "$dir/cupsd.pid"
  for _ in $(seq 1 100); do CUPS_SERVER=$dir/state/cups.sock lpstat -r 2>/dev/null | grep -q 'is running' && break; sleep 0.1; done
  if ! CUPS_SERVER=$dir/state/cups.sock lpstat -r 2>/dev/null | grep -q 'is running'; then
    echo "cups.sh: cupsd did not start" >&2
    tail -20 "$dir/log/error_log" "$dir/log/cupsd.out" >&2 || true
    exit 1
  fi
}

start() {
  if ! command -v cupsd >/dev/null || ! command -v lpadmin >/dev/null || [ ! -x /usr/lib/cups/backend/socket ]; then
    if [ "${CI:-}" = true ]; then echo "cups.sh: cupsd or lpadmin missing" >&2; exit 1; fi
    echo "cups.sh: cups is not installed; printing integration tests will skip" >&2
    return 0
  fi
  mkdir -p "$base"/{log,capture}
  chmod 755 "$base" "$base/capture"
  serverbin
  local sock=$base/state/cups.sock
  export CUPS_SERVER=$sock

  if ! alive "$base/capture.pid"; then
    local capture_port
    capture_port=$("$here/../free-port.sh")
    echo "$capture_port" > "$base/capture.port"
    python3 "$here/capture.py" --port "$capture_port" --outdir "$base/capture" >"$base/log/capture.out" 2>&1 &
    echo $! > "$base/capture.pid"
    for _ in $(seq 1 50); do grep -q listening "$base/log/capture.out" && break; alive "$base/capture.pid" || break; sleep 0.1; done
    if ! grep -q listening "$base/log/capture.out"; then
      echo "cups.sh: capture listener did not start" >&2
      cat "$base/log/capture.out" >&2
      exit 1
    fi
  fi
  # The made-up back end reports its network label printer at the capture listener.
  cp "$base/capture.port" "$base/serverbin/capture-port"
  local device="socket://127.0.0.1:$(cat "$base/capture.port")"

  scheduler "$base" ""
  # A second scheduler whose policy forbids adding printers, as a stock one does for users outside
  # its administrators' group.
  # (An address rule would not do: the scheduler always lets local clients through those.)
  scheduler "$base/locked" "  <Limit CUPS-Add-Modify-Printer>
    AuthType Basic
    Require user tw-nobody-may-add
  </Limit>"
  export CUPS_SERVER=$sock

  # lpadmin on an existing queue changes it in place, so this is safe to repeat. No model: RAW.
  lpadmin -p "$queue" -E -v "$device" -D "Tarnwell test raw queue"
  lpadmin -p "$second" -E -v "$device" -D "Tarnwell second test raw queue"
  lpadmin -p "$rejecting" -E -v "$device" -D "Tarnwell test queue refusing jobs"
  cupsreject -r "refusing jobs for the tests" "$rejecting"

  echo "CUPS_SERVER=$sock"
  echo "TW_CUPS_LOCKED_SERVER=$base/locked/state/cups.sock"
  echo "TW_CUPS_QUEUE=$queue"
  echo "TW_CUPS_SECOND_QUEUE=$second"
  echo "TW_CUPS_REJECTING_QUEUE=$rejecting"
  echo "TW_CUPS_CAPTURE_DIR=$base/capture"
}

case "$action" in
  start) start ;;
  stop)
    stop_pid "$base/capture.pid"
    stop_pid "$base/locked/cupsd.pid"
    stop_pid "$base/cupsd.pid"
    ;;
  stop-scheduler) stop_pid "$base/cupsd.pid" ;;
  *) echo "usage: $0 start|stop|stop-scheduler STATE_DIR" >&2; exit 2 ;;
esac
