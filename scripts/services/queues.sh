#!/usr/bin/env bash
# beanstalkd and the fauxqs SQS emulator for the queue tests, both on 127.0.0.1 at free ports.
#   queues.sh start STATE_DIR   prints TW_BEANSTALKD_ADDR=host:port and TW_SQS_ENDPOINT=url
#   queues.sh stop STATE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
action=${1:?usage: $0 start|stop STATE_DIR}
state=${2:?usage: $0 start|stop STATE_DIR}

# running and not a zombie
alive() { [ -f "$1" ] && local st && st=$(ps -o stat= -p "$(cat "$1")" 2>/dev/null) && [ -n "$st" ] && [ "${st#Z}" = "$st" ]; }

wait_for() {  # name, tenths of a second, probe...
  local name=$1 max=$2 i=0; shift 2
  until "$@" >/dev/null 2>&1; do
    i=$((i + 1))
    if [ "$i" -ge "$max" ]; then echo "$name did not come up" >&2; return 1; fi
    sleep 0.1
  done
}

bs_probe() { printf 'stats\r\nquit\r\n' | nc -N -w1 127.0.0.1 "$1" | grep -q '^OK '; }
sqs_probe() { curl -sf -m 1 "http://127.0.0.1:$1/health"; }

stop_one() {  # pid file
  if alive "$1"; then
    local pid; pid=$(cat "$1")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do alive "$1" || break; sleep 0.1; done
    alive "$1" && kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$1"
}

case "$action" in
  start)
    mkdir -p "$state"
    stop_one "$state/beanstalkd.pid"
    stop_one "$state/fauxqs.pid"
    if ! command -v beanstalkd >/dev/null || ! command -v nc >/dev/null; then
      echo "beanstalkd or nc missing: run scripts/install-deps.sh test" >&2; exit 1
    fi
    if [ ! -d "$top/tests/services/node_modules/fauxqs" ]; then
      (cd "$top/tests/services" && npm ci --no-audit --no-fund --loglevel=error) >&2
    fi

    bs_port=$("$top/scripts/free-port.sh")
    beanstalkd -l 127.0.0.1 -p "$bs_port" >"$state/beanstalkd.log" 2>&1 &
    echo $! >"$state/beanstalkd.pid"
    wait_for beanstalkd 50 bs_probe "$bs_port"

    sqs_port=$("$top/scripts/free-port.sh")
    (cd "$top/tests/services" && FAUXQS_PORT=$sqs_port exec node fauxqs-loopback.mjs) >"$state/fauxqs.log" 2>&1 &
    echo $! >"$state/fauxqs.pid"
    wait_for fauxqs 150 sqs_probe "$sqs_port" || { cat "$state/fauxqs.log" >&2; exit 1; }

    echo "TW_BEANSTALKD_ADDR=127.0.0.1:$bs_port"
    echo "TW_SQS_ENDPOINT=http://127.0.0.1:$sqs_port"
    ;;
  stop)
    stop_one "$state/fauxqs.pid"
    stop_one "$state/beanstalkd.pid"
    ;;
  *) echo "usage: $0 start|stop STATE_DIR" >&2; exit 2 ;;
esac
