#!/usr/bin/env bash
# The editor's own page on the real window, through the real routes: a dirty report from the
# page makes the close guard ask; the page's exit button ends the main loop through the quit
# route and closeWindow, with no question although the host was told of unsaved edits.
# Usage: page_quit_test.sh HARNESS WM_CLOSE PAGE BRIDGE
source "$(dirname "$0")/lib.sh"
harness=$1 wm_close=$2 page=$3 bridge=$4
start_display

start_harness "$harness" "$page" "$bridge" "$WORK/config"
title="Tonvale Sorvinta | Ver.1.00"
wait_for 30 window_named "$title" >/dev/null || fail "no window"
win=$(window_named "$title")
ready() { ask 'return document.readyState === "complete" && !!document.getElementById("quit")' && [ "$RESULT" = true ]; }
wait_for 30 ready || fail "the page did not load"

boxes() { xdotool search --onlyvisible --name '^Tonvale Sorvinta$' 2>/dev/null | wc -l; }
one_box() { [ "$(boxes)" = 1 ]; }
no_box() { [ "$(boxes)" = 0 ]; }

# The page reports unsaved edits the way its list does; a close request then asks, and Enter
# (No) keeps the window.
ask 'const r = await fetch("dirty?value=1", {method: "POST"}); return r.status'
[[ $RESULT == 20* ]] || fail "the dirty route answered $RESULT"
"$wm_close" "$win"
wait_for 10 one_box || fail "no question after the page reported unsaved edits"
box=$(first_visible '^Tonvale Sorvinta$') || fail "no question to answer"
xdotool windowfocus --sync "$box" key Return
wait_for 10 no_box || fail "the question did not go away"

# The exit button: the quit route clears the flag and closes without a question.
# (The loop may end before the script's own answer comes back, so only the end is waited for.)
hsay 'js document.getElementById("quit").click(); return 1'
hwait '^exit$' 20 || fail "the exit button did not end the editor"
[ "$(boxes)" = 0 ] || fail "a question was shown on the way out"
wait "$HPID" || fail "the harness ended with an error"
echo "page quit test passed"
