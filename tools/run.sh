#!/usr/bin/env bash
# Starts the editor (build/sorvinta). With a display it simply runs there. Without one it says so,
# runs the editor on a virtual display (Xvfb), saves a screenshot of the window to
# build/screenshot.png once the page has loaded, and keeps running until interrupted.
set -euo pipefail
cd "$(dirname "$0")/.."
editor=build/sorvinta
[ -x "$editor" ] || { echo "run.sh: $editor is not built; run 'make build' first" >&2; exit 1; }

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$editor"
fi

echo "No display found: starting the editor on a virtual display (Xvfb)."
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display number itself and reports it.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
pids+=("$!")
for _ in $(seq 200); do
  [ -s "$display_file" ] && break
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.05
done
display=$(head -n 1 "$display_file" 2>/dev/null || true)
rm -f "$display_file"
[ -n "$display" ] || { echo "run.sh: could not start Xvfb" >&2; exit 1; }
display=":$display"
export DISPLAY=$display
echo "Virtual display $DISPLAY"

"$editor" &
editor_pid=$!
pids=("$editor_pid" "${pids[@]}")

# The port the editor listens on, from /proc (no extra tools needed).
listen_port() {
  local inodes hex
  inodes=$(find "/proc/$editor_pid/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | sed 's/[^0-9]//g')
  [ -n "$inodes" ] || return 1
  hex=$(awk -v list="$inodes" 'BEGIN { n = split(list, a, "\n"); for (i = 1; i <= n; i++) want[a[i]] = 1 }
    $4 == "0A" && ($10 in want) && $2 ~ /^0100007F:/ { split($2, p, ":"); print p[2]; exit }' /proc/net/tcp)
  [ -n "$hex" ] && echo $((16#$hex))
}
# "Loaded": the page's first request reached the service (a connection to it was accepted).
connected() {
  awk -v port="$(printf '%04X' "$1")" '$4 == "01" && $2 == "0100007F:" port { f = 1 } END { exit !f }' /proc/net/tcp
}

port=
for _ in $(seq 300); do
  kill -0 "$editor_pid" 2>/dev/null || break
  port=$(listen_port) && break
  sleep 0.1
done
loaded=
if [ -n "$port" ]; then
  for _ in $(seq 300); do
    connected "$port" && { loaded=1; break; }
    kill -0 "$editor_pid" 2>/dev/null || break
    sleep 0.1
  done
fi
if [ -n "$loaded" ]; then
  sleep 1  # let the page draw its first frame
  win=$(xdotool search --name '^Tonvale Sorvinta \| Ver\.1\.00$' 2>/dev/null | head -n 1 || true)
  if [ -n "$win" ] && import -window "$win" build/screenshot.png 2>/dev/null; then
    echo "Screenshot of the window: build/screenshot.png"
  else
    import -window root build/screenshot.png && echo "Screenshot of the display: build/screenshot.png"
  fi
else
  echo "run.sh: the page did not load; no screenshot taken" >&2
fi

echo "The editor is running on $DISPLAY; press Ctrl+C to stop."
status=0
wait "$editor_pid" || status=$?
exit "$status"
