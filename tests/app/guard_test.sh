#!/usr/bin/env bash
# The close guard on the real window: a close request while a save runs shows only the warning
# and keeps the window; with unsaved edits it asks, and the question's default (Enter) keeps the
# window, Yes closes it; with neither it closes at once. closeWindow ends the loop without asking.
# Usage: guard_test.sh HARNESS WM_CLOSE PAGE BRIDGE
source "$(dirname "$0")/lib.sh"
harness=$1 wm_close=$2 page=$3 bridge=$4
start_display

title="Tonvale Sorvinta | Ver.1.00"
boxes() { xdotool search --onlyvisible --name '^Tonvale Sorvinta$' 2>/dev/null | wc -l; }
no_box() { [ "$(boxes)" = 0 ]; }
one_box() { [ "$(boxes)" = 1 ]; }

launch() {
  start_harness "$harness" "$page" "$bridge" "$WORK/config"
  wait_for 30 window_named "$title" >/dev/null || fail "no window"
  win=$(window_named "$title")
}
ended() { ! kill -0 "$HPID" 2>/dev/null; }
box_answer() {  # keys for the box that is open now
  local box
  box=$(first_visible '^Tonvale Sorvinta$') || fail "no box to answer"
  xdotool windowfocus --sync "$box" key "$@"
}

launch
# Busy and dirty: only the warning, never the question; OK keeps the window.
hsay busy 1 && hwait '^ok$' && hsay dirty 1 && hwait '^ok$' || fail "harness does not answer"
"$wm_close" "$win"
wait_for 10 one_box || fail "busy: no warning shown"
# Tab, Return: on the warning's one button that is OK; on the question it would be Yes.
box_answer Tab Return
wait_for 10 no_box || fail "busy: the warning did not go away"
sleep 0.5
ended && fail "busy: the window closed while a save runs"
window_named "$title" >/dev/null || fail "busy: the window is gone"

# Dirty only: the question; Enter takes its default, No, and keeps the window.
hsay busy 0 && hwait '^ok$'
"$wm_close" "$win"
wait_for 10 one_box || fail "dirty: no question shown"
box_answer Return
wait_for 10 no_box || fail "dirty: the question did not go away"
sleep 0.5
ended && fail "dirty: Enter closed the window; No must be the default"

# Dirty, answered Yes: the window closes and the loop ends.
"$wm_close" "$win"
wait_for 10 one_box || fail "dirty: no question the second time"
box_answer Tab Return
hwait '^exit$' 20 || fail "dirty: Yes did not close the window"
wait "$HPID" || fail "harness ended with an error"

# Neither flag: the close goes through without any box.
launch
"$wm_close" "$win"
hwait '^exit$' 20 || fail "clean: the window did not close"
wait "$HPID" || true

# closeWindow (the quit route's path) asks nothing, even with unsaved edits.
launch
hsay dirty 1 && hwait '^ok$'
hsay quit
hwait '^exit$' 20 || fail "closeWindow did not end the loop"
[ "$(boxes)" = 0 ] || fail "closeWindow showed a box"
echo "close guard test passed"
