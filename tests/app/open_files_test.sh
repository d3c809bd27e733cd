#!/usr/bin/env bash
# The editor started with files, as a file manager's "open with" starts it: every argument is a
# file name, relative ones taken against the current folder, and the files arrive in the library
# by the drop's road once the page has started; what cannot be added is listed with the reason.
# One of them is then overwritten in place through the page and read back by metaflac and flac.
# More files than one drop may bring are refused at start with a message box.
# What the editor shows is read from its accessibility tree (a11y.py beside this file).
# Usage: open_files_test.sh EDITOR
source "$(dirname "$0")/lib.sh"
editor=$1
a11y_script="$(cd "$(dirname "$0")" && pwd)/a11y.py"
start_display

# The accessibility bus lives on a session bus: one of this test's own, with its own runtime
# folder, so that runs side by side never meet there.
mkdir -m 700 "$WORK/runtime"
export XDG_RUNTIME_DIR=$WORK/runtime
unset NO_AT_BRIDGE
dbus-daemon --session --nofork --print-address=3 3>"$WORK/bus" >/dev/null 2>&1 &
track $!
wait_for 10 test -s "$WORK/bus" || fail "no session bus"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$WORK/bus")
export DBUS_SESSION_BUS_ADDRESS
python=
for p in /usr/bin/python3 python3; do
  if "$p" -c 'import gi' 2>/dev/null; then python=$p && break; fi
done
[ -n "$python" ] || fail "no Python with gi for the accessibility tree"
a11y() { "$python" "$a11y_script" "$pid" "$@" 2>/dev/null; }
status_is() { [ "$(a11y text status)" = "$1" ]; }
# A click in the middle of what `a11y centre ID` or `a11y cell TEXT` finds on the screen.
click() {
  local xy
  wait_for 20 a11y "$@" >/dev/null || fail "not on the screen: $*"
  xy=$(a11y "$@")
  # shellcheck disable=SC2086
  xdotool mousemove --sync $xy click 1
}
type_into() {
  click centre "$1"
  xdotool key ctrl+a type --delay 40 "$2"
}
export XDG_CONFIG_HOME=$WORK/config
title="Tonvale Sorvinta | Ver.1.00"

music=$WORK/music
mkdir -p "$music" "$music/folder.wav"
sox -n -r 44100 -c 2 -b 16 "$music/-one.wav" synth 2 sine 440
sox -n -r 44100 -c 2 -b 16 "$music/two.flac" synth 2 sine 330
echo "not audio" >"$music/notes.txt"

# A first "--" is skipped; after it "-one.wav" and "--display" are file names like any other (the
# second is missing): none is taken for an option, by the editor or by GTK.
(cd "$music" && exec "$editor" -- -one.wav --display ../music/two.flac notes.txt gone.wav folder.wav) \
  >"$WORK/out" 2>"$WORK/err" &
pid=$!
track "$pid"
wait_for 30 window_named "$title" >/dev/null || fail "no window"

listed() {
  a11y rows | awk -F'\t' '{ print $1 "|" $2 "|" $9 }' >"$WORK/rows" && [ "$(cat "$WORK/rows")" = "$1" ]
}
expected="-one.wav|WAV|ループなし
--display|—|ファイルが見つからないか、サイズが上限を超えています
two.flac|FLAC|ループなし
notes.txt|—|対応していないファイル形式です
gone.wav|—|ファイルが見つからないか、サイズが上限を超えています
folder.wav|—|通常のファイルのみ選択できます"
wait_for 60 listed "$expected" || fail "the library lists other rows:
$(cat "$WORK/rows")"
# The first file that could be read is the active one, as after a drop.
wait_for 20 status_is "準備完了 • -one.wav" || fail "status: $(a11y text status)"

# two.flac, chosen in the list, gets a loop and is overwritten in place.
click cell two.flac
wait_for 20 status_is "準備完了 • two.flac" || fail "two.flac was not activated: $(a11y text status)"
type_into start 4410
type_into end 66150
click centre stage
wait_for 20 status_is "編集内容を適用しました。保存するまで元ファイルは変更されません。" ||
  fail "the loop was not applied: $(a11y text status)"
click centre save
click centre chooseOverwrite
# The confirmation holds the page: it answers nothing until the question is answered.
wait_for 20 bash -c "! '$python' '$a11y_script' '$pid' text status >/dev/null 2>&1" || fail "no confirmation"
xdotool key Return
wait_for 30 status_is "1 件保存" || fail "not saved: $(a11y text status)"
tags=$(metaflac --export-tags-to=- "$music/two.flac")
grep -qx LOOPSTART=4410 <<<"$tags" && grep -qx LOOPLENGTH=61740 <<<"$tags" ||
  fail "metaflac reads other tags: $tags"
flac -t -s "$music/two.flac" || fail "flac finds the overwritten file broken"
[ "$(cd "$music" && ls -A | sort | tr '\n' ' ')" = "-one.wav folder.wav notes.txt two.flac " ] ||
  fail "the folder holds other files: $(ls -A "$music")"
kill "$pid"
wait_for 20 bash -c "! kill -0 $pid 2>/dev/null" || fail "the editor did not end"

# 65 files: a message says why none is opened, before the window; the editor then starts empty.
names=()
for i in $(seq 65); do names+=("$music/-one.wav"); done
"$editor" "${names[@]}" >"$WORK/out" 2>"$WORK/err" &
pid=$!
track "$pid"
box_text=$'一度に開けるファイルは 64 個までです。\nAt most 64 files can be opened at once.'
wait_for 30 a11y has "$box_text" || fail "no message about the 65 files"
window_named "$title" >/dev/null && fail "the window came before the message was answered"
box=$(first_visible '^Tonvale Sorvinta$') || fail "no message box to answer"
xdotool windowfocus --sync "$box" key Return
wait_for 30 window_named "$title" >/dev/null || fail "no window after the message"
wait_for 30 status_is "準備完了 • 読み込みだけではファイルを変更しません" || fail "the page did not start: $(a11y text status)"
listed "" || fail "files were listed: $(cat "$WORK/rows")"
echo "open files test passed"
