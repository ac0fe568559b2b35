#!/usr/bin/env bash
# Runs every fuzzer of a TW_FUZZ build for a bounded time each, one after the other, and fails
# when one of them finds a crash, a leak, a timeout or undefined behaviour.
#   Usage: fuzz/run.sh BUILD_DIR SECONDS [NAME...]
# New inputs land in BUILD_DIR/fuzz-corpus/NAME (the committed seeds in fuzz/corpus/NAME are only
# read); a failing input is kept as BUILD_DIR/fuzz-artifacts/NAME-crash-... with its report.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: $0 BUILD_DIR SECONDS [NAME...]}
seconds=${2:?usage: $0 BUILD_DIR SECONDS [NAME...]}
shift 2
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for exe in "$build"/fuzz/*_fuzz; do names+=("$(basename "$exe" _fuzz)"); done
fi

failed=()
for name in "${names[@]}"; do
  exe="$build/fuzz/${name}_fuzz"
  corpus="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts"
  mkdir -p "$corpus" "$artifacts"
  args=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1
        -artifact_prefix="$artifacts/$name-")
  [ -f "$here/$name.dict" ] && args+=(-dict="$here/$name.dict")
  log="$artifacts/$name.log"
  echo "== $name: ${seconds}s"
  if "$exe" "${args[@]}" "$corpus" "$here/corpus/$name" >"$log" 2>&1; then
    awk '/^stat::number_of_executed_units/ {e=$2} /^stat::new_units_added/ {n=$2} /^stat::peak_rss_mb/ {r=$2}
         END {printf "executions %s, new inputs %s, peak RSS %s MB, ", e, n, r}' "$log"
    echo "corpus $(ls "$corpus" | wc -l) files"
  else
    echo "FAILED: $name (the report follows; the input is in $artifacts)"
    grep -v '^#[0-9]' "$log" | tail -60
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzers with findings: ${failed[*]}"
  exit 1
fi
