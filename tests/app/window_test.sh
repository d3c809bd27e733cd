#!/usr/bin/env bash
# The real editor under its own Xvfb: the window with its title, size and place, the page loaded
# by WebKitGTK (its first request reaches the service and something is drawn), the configuration
# folder, a second instance beside the first, and a close request from the "window manager" ending
# the process with status 0 after the server has closed its connections.
# Usage: window_test.sh EDITOR WM_CLOSE SCREENSHOT
source "$(dirname "$0")/lib.sh"
editor=$1 wm_close=$2 screenshot=$3

start_display
export XDG_CONFIG_HOME="$WORK/config"
"$editor" >"$WORK/out" 2>"$WORK/err" &
pid=$!
track "$pid"

title="Tonvale Sorvinta | Ver.1.00"
wait_for 30 window_named "$title" >/dev/null || fail "no window named '$title'"
win=$(window_named "$title")

port=$(wait_for 10 listen_port "$pid" >/dev/null && listen_port "$pid") || fail "the editor listens on no loopback port"
wait_for 30 connected "$port" || fail "the page never asked the service for anything"

# 1200 x 810, centred on the 1600 x 1000 screen.
geometry=$(xwininfo -id "$win")
width=$(awk '/^ *Width:/ { print $2 }' <<<"$geometry")
height=$(awk '/^ *Height:/ { print $2 }' <<<"$geometry")
x=$(awk '/Absolute upper-left X:/ { print $4 }' <<<"$geometry")
y=$(awk '/Absolute upper-left Y:/ { print $4 }' <<<"$geometry")
[ "$width" = 1200 ] && [ "$height" = 810 ] || fail "window is ${width}x${height}, not 1200x810"
[ "$x" = 200 ] && [ "$y" = 95 ] || fail "window at $x,$y, not centred (200,95)"
has_icon() { xprop -id "$win" _NET_WM_ICON | grep -q 'Icon (64 x 64)'; }
wait_for 10 has_icon || fail "the window carries no icon"

folder="$XDG_CONFIG_HOME/Tonvale/Sorvinta Private RC"
[ "$(stat -c %a "$folder")" = 700 ] || fail "configuration folder is not 0700"
[ "$(stat -c %a "$XDG_CONFIG_HOME/Tonvale")" = 700 ] || fail "its parent was not made 0700"
wait_for 10 test -d "$folder/WebKit" || fail "the web engine keeps its data elsewhere"

# The page is drawn once it has loaded; the shot stays in the build folder.
rm -f "$screenshot"
shot() { import -window "$win" "$screenshot" 2>/dev/null && drawn "$screenshot"; }
wait_for 30 shot || fail "the window shows nothing (see $screenshot)"

# A second instance beside the first: its own window, port and page, the same configuration
# folder; closing it leaves the first running.
"$editor" >"$WORK/out2" 2>"$WORK/err2" &
pid2=$!
track "$pid2"
two() { [ "$(xdotool search --name "^Tonvale Sorvinta \| Ver\.1\.00\$" 2>/dev/null | wc -l)" = 2 ]; }
wait_for 30 two || fail "the second instance opened no window"
win2=$(window_named "$title" "$win") || fail "the second window went away"
port2=$(wait_for 10 listen_port "$pid2" >/dev/null && listen_port "$pid2") || fail "the second instance listens on no port"
[ "$port2" != "$port" ] || fail "both instances on port $port"
wait_for 30 connected "$port2" || fail "the second instance's page never asked its service for anything"
"$wm_close" "$win2" || fail "could not close the second window"
wait_for 20 bash -c "! kill -0 $pid2 2>/dev/null" || fail "the second instance did not end"
status=0
wait "$pid2" || status=$?
[ "$status" = 0 ] || fail "second instance: exit status $status; stderr: $(cat "$WORK/err2")"
kill -0 "$pid" 2>/dev/null || fail "the first instance ended with the second"

# A kept-alive connection that has had its answer and now idles: shutdown closes the server with
# every connection at once. Left open, it would hold the exit until the 30-second idle limit.
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n\r\n' "$port" >&3
IFS= read -r -t 10 reply <&3 || fail "the service did not answer"
[[ $reply == "HTTP/1.1 404"* ]] || fail "unexpected answer: $reply"
"$wm_close" "$win" || fail "could not send WM_DELETE_WINDOW"
wait_for 20 bash -c "! kill -0 $pid 2>/dev/null" ||
  fail "the editor did not end after the close request (an idle connection held the shutdown?)"
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || fail "exit status $status, not 0; stderr: $(cat "$WORK/err")"
timeout 5 cat <&3 >/dev/null || fail "an open connection was not closed"
# GLib and GTK report misuse of their objects on standard error; a clean run has none.
if grep -E 'GLib-GObject-(WARNING|CRITICAL)|Gtk-CRITICAL|GLib-CRITICAL' "$WORK/err"; then
  fail "GLib or GTK reported misuse"
fi
exec 3<&-
echo "window test passed: page loaded, screenshot in $screenshot"
