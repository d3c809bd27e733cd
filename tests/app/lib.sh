# Shared by the window tests: a private X display, the editor's process, what it listens on.
# Each test sources this file, calls start_display, and leaves the cleaning to the EXIT trap.
set -euo pipefail
# A command that fails outside any test of its status ends the test; say which one.
trap 'echo "FAIL: ${BASH_SOURCE[0]##*/} line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR

# On failure the display is kept as a picture in $APP_ARTIFACTS (the build folder) when set.
fail() {
  echo "FAIL: $*" >&2
  [ -s "${WORK:-}/harness.err" ] && { echo "harness stderr:"; tail -n 20 "$WORK/harness.err"; } >&2
  [ -s "${WORK:-}/harness.out" ] && { echo "harness answers:"; tail -n 20 "$WORK/harness.out"; } >&2
  if [ -n "${DISPLAY:-}" ] && [ -n "${APP_ARTIFACTS:-}" ]; then
    import -window root "$APP_ARTIFACTS/$(basename "$0" .sh)-failure.png" 2>/dev/null &&
      echo "display at the failure: $APP_ARTIFACTS/$(basename "$0" .sh)-failure.png" >&2
  fi
  exit 1
}

_pids=()
_cleanup() {
  local pid
  for pid in "${_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "${WORK:-}" ] && rm -rf "$WORK"
}
trap _cleanup EXIT

# A scratch folder of this test (removed on exit).
WORK=$(mktemp -d)

# Starts Xvfb on a display number that it picks itself (so that tests running side by side never
# share one) and exports DISPLAY. A server that gives up at once (it lost a race for a number to
# another one starting) is started again.
start_display() {
  local file="$WORK/display" try i pid
  for try in 1 2 3; do
    : >"$file"
    Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$file" >"$WORK/xvfb.log" 2>&1 &
    pid=$!
    for i in $(seq 200); do
      [ -s "$file" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    if [ -s "$file" ] && kill -0 "$pid" 2>/dev/null; then
      _pids+=("$pid")
      export DISPLAY=":$(head -n 1 "$file")"
      return 0
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
}

# Remembers a background process so that the EXIT trap ends it.
track() { _pids+=("$1"); }

# Waits until `cmd...` succeeds, for at most $1 seconds; false on time-out.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# The id of the first window whose name is exactly $1, other than window $2 when given. A search
# can come back empty while another window of the display appears or goes away, so an empty
# answer is asked again a few times.
window_named() {
  local id try
  for try in 1 2 3 4 5; do
    for id in $(xdotool search --name "$1" 2>/dev/null || true); do
      [ "$id" = "${2:-}" ] && continue
      [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}

# The id of the first visible window whose name matches the extended regular expression $1,
# asked again a few times like window_named.
first_visible() {
  local id try
  for try in 1 2 3 4 5; do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# The loopback port that process $1 listens on (from /proc: no extra tools).
listen_port() {
  local pid=$1 inodes
  inodes=$(find "/proc/$pid/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | sed 's/[^0-9]//g')
  [ -n "$inodes" ] || return 1
  local hex
  hex=$(awk -v list="$inodes" 'BEGIN { n = split(list, a, "\n"); for (i = 1; i <= n; i++) want[a[i]] = 1 }
    $4 == "0A" && ($10 in want) && $2 ~ /^0100007F:/ { split($2, p, ":"); print p[2]; exit }' /proc/net/tcp)
  [ -n "$hex" ] || return 1
  echo $((16#$hex))
}

# True once a connection to loopback port $1 has been accepted (the page's first request).
connected() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v port="$hex" '$4 == "01" && $2 == "0100007F:" port { found = 1 } END { exit !found }' /proc/net/tcp
}

# True when the screenshot $1 shows more than a handful of colours (something was drawn).
drawn() {
  local colours
  colours=$(convert "$1" -format '%k' info: 2>/dev/null) || return 1
  [ "$colours" -gt 8 ]
}

# Starts the window-layer harness ($1, with its three arguments after it) as a co-process:
# `hsay LINE` sends a command, `hwait PATTERN [SECONDS]` waits for an answer line matching the
# extended regular expression PATTERN and leaves it in $HLINE. Every line read is also kept in
# $WORK/harness.out, so that `hnth PATTERN N` can find a line that arrived while waiting for another.
start_harness() {
  coproc HARNESS { "$@" 2>"$WORK/harness.err"; }
  track "$HARNESS_PID"
  HPID=$HARNESS_PID
  exec {HOUT}<&"${HARNESS[0]}" {HIN}>&"${HARNESS[1]}"
}
hsay() { printf '%s\n' "$*" >&"$HIN"; }
hwait() {
  local pattern=$1 limit=${2:-30}
  local end=$((SECONDS + limit))
  while [ "$SECONDS" -lt "$end" ]; do
    if IFS= read -r -t 1 HLINE <&"$HOUT"; then
      printf '%s\n' "$HLINE" >>"$WORK/harness.out"
      [[ $HLINE =~ $pattern ]] && return 0
    fi
  done
  return 1
}
# Asks the page in the harness: runs the function body $1 there and leaves its JSON result in
# $RESULT. False when the script failed (the page not loaded yet).
ask() {
  hsay "js $1"
  hwait '^js(-error)? ' 20 || fail "the harness does not answer"
  RESULT=${HLINE#js }
  [[ $HLINE == "js "* ]]
}
# Waits until the N-th answer line matching PATTERN has arrived and leaves it in $HLINE.
hnth() {
  local pattern=$1 n=$2 limit=${3:-30}
  local end=$((SECONDS + limit))
  local have
  while :; do
    have=$(grep -cE "$pattern" "$WORK/harness.out" 2>/dev/null || true)
    [ "${have:-0}" -ge "$n" ] && break
    [ "$SECONDS" -lt "$end" ] || return 1
    hwait "$pattern" 1 || true
  done
  HLINE=$(grep -E "$pattern" "$WORK/harness.out" | sed -n "${n}p")
}
