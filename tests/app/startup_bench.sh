#!/usr/bin/env bash
# How long the editor takes from being started to the page's first request reaching the service
# (a connection to its loopback port accepted), on a private Xvfb. Prints each run and the median.
# A measurement, not a test: nothing here passes or fails on the time.
# Usage: startup_bench.sh EDITOR WM_CLOSE [RUNS]
source "$(dirname "$0")/lib.sh"
editor=$1 wm_close=$2 runs=${3:-10}
start_display

now_ms() { echo $(($(date +%s%N) / 1000000)); }
times=()
for run in $(seq "$runs"); do
  config="$WORK/config-$run"  # a fresh folder each time: the first start of a new user
  t0=$(now_ms)
  XDG_CONFIG_HOME="$config" "$editor" >/dev/null 2>&1 &
  pid=$!
  track "$pid"
  port=
  until port=$(listen_port "$pid"); do
    kill -0 "$pid" || fail "run $run: the editor ended"
    sleep 0.002
  done
  until connected "$port"; do sleep 0.002; done
  t1=$(now_ms)
  times+=($((t1 - t0)))
  echo "run $run: $((t1 - t0)) ms to the first request"
  win=$(wait_for 10 window_named "Tonvale Sorvinta | Ver.1.00" >/dev/null && window_named "Tonvale Sorvinta | Ver.1.00")
  "$wm_close" "$win"
  wait "$pid" || true
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
echo "start-up to first request over $runs runs: median ${sorted[$((runs / 2))]} ms," \
  "min ${sorted[0]} ms, max ${sorted[$((runs - 1))]} ms"
