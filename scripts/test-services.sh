#!/usr/bin/env bash
# Starts or stops the real services the tests run against (private cupsd with capture queues,
# beanstalkd, the SQS emulator), all on loopback with ports chosen free at start.
# Each scripts/services/NAME.sh takes "start STATE_DIR" (printing KEY=VALUE lines for the tests'
# environment) and "stop STATE_DIR". The collected lines land in BUILD/test-services.env.
#   Usage: test-services.sh start|stop BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=${1:?usage: $0 start|stop BUILD_DIR}
build=$(mkdir -p "${2:-build}" && cd "${2:-build}" && pwd)
# Every parent folder of the cupsd state must be enterable by user lp: keep it under /tmp.
key=$(printf '%s' "$build" | md5sum | cut -c1-10)
state=${TW_SERVICES_DIR:-/tmp/tarnwell-services-$key}
envfile="$build/test-services.env"

case "$action" in
  start)
    mkdir -p "$state"; chmod 755 "$state"
    : > "$envfile.tmp"
    echo "TW_SERVICES_DIR=$state" >> "$envfile.tmp"
    for svc in "$here"/services/*.sh; do
      [ -e "$svc" ] || continue
      bash "$svc" start "$state/$(basename "$svc" .sh)" >> "$envfile.tmp"
    done
    mv "$envfile.tmp" "$envfile"
    ;;
  stop)
    for svc in "$here"/services/*.sh; do
      [ -e "$svc" ] || continue
      bash "$svc" stop "$state/$(basename "$svc" .sh)" || true
    done
    ;;
  *) echo "usage: $0 start|stop BUILD_DIR" >&2; exit 2 ;;
esac
