#!/usr/bin/env bash
# Start-up with a page that cannot be rendered (its base-URL placeholder missing): the render
# check shows its own message before any window opens, and the process ends with status 0.
# Usage: broken_page_test.sh EDITOR-WITH-BROKEN-PAGE
source "$(dirname "$0")/lib.sh"
editor=$1
text="画面コードの接続設定が見つかりません"

status=0
env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$WORK/a" timeout 60 "$editor" >/dev/null 2>"$WORK/err" || status=$?
[ "$status" = 0 ] || fail "no display: status $status"
grep -qxF "$text" "$WORK/err" || fail "no display: stderr lacks the render message: $(cat "$WORK/err")"
grep -qF "アプリの画面を起動できませんでした。" "$WORK/err" && fail "no display: start-up went past the render check"

start_display
XDG_CONFIG_HOME="$WORK/b" "$editor" >/dev/null 2>"$WORK/err" &
pid=$!
track "$pid"
wait_for 30 window_named "Tonvale Sorvinta" >/dev/null || fail "no message box"
window_named "Tonvale Sorvinta | Ver.1.00" >/dev/null && fail "the main window opened"
xdotool windowfocus --sync "$(window_named "Tonvale Sorvinta")" key Return
wait_for 30 bash -c "! kill -0 $pid 2>/dev/null" || fail "still running after the box was dismissed"
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || fail "display: status $status"
echo "broken page test passed"
