#!/usr/bin/env bash
# The web engine's processes hold none of the service's sockets: the real editor under its own
# Xvfb, and for every process it started (the web and network processes of WebKitGTK), no
# descriptor in /proc/<pid>/fd is the loopback listener or a connection the service accepted.
# Usage: descriptors_test.sh EDITOR
source "$(dirname "$0")/lib.sh"
editor=$1

start_display
export XDG_CONFIG_HOME="$WORK/config"
"$editor" >"$WORK/out" 2>"$WORK/err" &
pid=$!
track "$pid"

port=$(wait_for 30 listen_port "$pid" >/dev/null && listen_port "$pid") || fail "the editor listens on no loopback port"
wait_for 30 connected "$port" || fail "the page never asked the service for anything"

# Every process below the editor, however deep.
descendants() {
  local parent=$1 stat child
  for stat in /proc/[0-9]*/stat; do
    child=${stat#/proc/}
    child=${child%/stat}
    # The parent id is the fourth field, after the name in parentheses (which may hold spaces).
    [ "$(sed 's/^.*) //' "$stat" 2>/dev/null | cut -d' ' -f2)" = "$parent" ] || continue
    echo "$child"
    descendants "$child"
  done
}
engine_started() { [ -n "$(descendants "$pid")" ]; }
wait_for 30 engine_started || fail "the editor started no web engine process"
# The page has loaded and talked to the service: connections were accepted by now.
sleep 2

# The service's sockets: the listener and the accepted connections, i.e. every TCP socket whose
# local end is 127.0.0.1:<port> (the engine's own client ends have other local ports).
hex=$(printf '%04X' "$port")
# (A connection already closed and waiting out its last seconds has no inode: 0.)
server_inodes=$(awk -v port="$hex" '$2 == "0100007F:" port && $10 != 0 { print $10 }' /proc/net/tcp | sort -u)
[ -n "$server_inodes" ] || fail "no socket on port $port found"
# The editor itself holds them.
for inode in $server_inodes; do
  find "/proc/$pid/fd" -lname "socket:\[$inode\]" 2>/dev/null | grep -q . ||
    fail "socket $inode on port $port is not the editor's"
done

checked=0
for child in $(descendants "$pid"); do
  [ -d "/proc/$child/fd" ] || continue
  name=$(cat "/proc/$child/comm" 2>/dev/null || echo "?")
  held=$(find "/proc/$child/fd" -lname 'socket:*' -printf '%l\n' 2>/dev/null | sed 's/[^0-9]//g' | sort -u)
  for inode in $server_inodes; do
    if grep -qx "$inode" <<<"$held"; then
      fail "process $child ($name) holds the service's socket $inode (port $port)"
    fi
  done
  checked=$((checked + 1))
done
[ "$checked" -gt 0 ] || fail "no engine process could be inspected"
echo "checked $checked engine processes: none holds the service's sockets ($(wc -w <<<"$server_inodes") of them)"
