#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (all targets side by side) from the seed corpus, keeping
# each target's growing corpus and any crash input under the work folder.
#   tests/fuzz/run.sh SECONDS [--bin DIR] [--seeds DIR] [--work DIR]
# Defaults are the native tree's folders (build/native/tests/fuzz/...).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:?usage: run.sh SECONDS [--bin DIR] [--seeds DIR] [--work DIR]}"
shift
bin="$root/build/native/tests/fuzz/targets"
seeds="$root/build/native/tests/fuzz/seeds"
work="$root/build/native/tests/fuzz/work"
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin="$2"; shift 2 ;;
    --seeds) seeds="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
targets=("$bin"/fuzz_*)
if [ ! -x "${targets[0]}" ]; then
  echo "no fuzz targets in $bin (build the native tree first)" >&2
  exit 1
fi
mkdir -p "$work"
pids=()
names=()
for t in "${targets[@]}"; do
  name="$(basename "$t")"
  name="${name#fuzz_}"
  corpus="$work/corpus/$name"
  mkdir -p "$corpus" "$work/crashes/$name"
  dirs=("$corpus")
  [ -d "$seeds/$name" ] && dirs+=("$seeds/$name")
  # rss_limit and malloc_limit catch an allocation made from an unchecked length.
  "$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -malloc_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$work/crashes/$name/" "${dirs[@]}" >"$work/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/${names[$i]}.log" | grep -o '[0-9]*$' || echo '?')"
    echo "ok   ${names[$i]}: $runs runs in ${seconds}s"
  else
    echo "FAIL ${names[$i]}: see $work/${names[$i]}.log and $work/crashes/${names[$i]}/"
    tail -n 30 "$work/${names[$i]}.log"
    status=1
  fi
done
exit $status
