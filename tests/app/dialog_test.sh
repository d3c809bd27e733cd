#!/usr/bin/env bash
# The native dialogs on the real window, driven by keystrokes: the open dialog returns the chosen
# files as absolute paths (its filter ignores letter case and hides other files), a cancel is the
# cancelled value; the save dialog asks before replacing an existing file exactly when asked to.
# Usage: dialog_test.sh HARNESS PAGE BRIDGE
source "$(dirname "$0")/lib.sh"
harness=$1 page=$2 bridge=$3
start_display

music="$WORK/music" out="$WORK/out"
mkdir -p "$music" "$out"
printf 'RIFF' >"$music/one.wav"
printf 'RIFF' >"$music/TWO.WAV"
printf 'text' >"$music/notes.txt"
printf 'RIFF' >"$out/exists.wav"

start_harness "$harness" "$page" "$bridge" "$WORK/config"
wait_for 30 window_named "Tonvale Sorvinta | Ver.1.00" >/dev/null || fail "no window"

open_title="音声ファイルを選択 / Add files" save_title="別名で保存 / Save as"
# Focuses the dialog named $1 once it is shown.
dialog() {
  wait_for 10 window_named "$1" >/dev/null || fail "no dialog '$1'"
  xdotool windowfocus --sync "$(window_named "$1")"
  sleep 0.5  # shown is not yet ready for keys
}
typed() {
  xdotool type --delay 30 "$1"
  sleep 0.5
}
untitled() { xdotool search --onlyvisible --name '^$' 2>/dev/null | wc -l; }

# Chooses every file that the open dialog shows in folder $1 (the location field takes one folder;
# with several files allowed, GTK takes the choice from the list, not from a typed file name).
# Synthesised keys can reach a dialog before it is ready for them; while the dialog is still open
# without an answer, the keys are sent again (at most three times). $2 = which answer to wait for.
choose_all_in() {
  local try
  for try in 1 2 3; do
    dialog "$open_title"
    xdotool key ctrl+l && sleep 0.5
    typed "$1/"
    xdotool key Return
    sleep 1
    xdotool key ctrl+a && sleep 0.5
    xdotool key Return
    hnth '^open ' "$2" 5 && return 0
    window_named "$open_title" >/dev/null || return 1
  done
  return 1
}

# A folder with one audio file and a text file: the one file, as an absolute path.
mkdir -p "$WORK/single"
printf 'RIFF' >"$WORK/single/only.aiff"
printf 'text' >"$WORK/single/only.txt"
hsay open
choose_all_in "$WORK/single" 1 || fail "no answer from the open dialog"
[ "$HLINE" = "open ok $WORK/single/only.aiff" ] || fail "one file: $HLINE"

# Both audio files whatever the case of their names, in the dialog's order; not the text file.
hsay open
choose_all_in "$music" 2 || fail "no answer from the open dialog"
[ "$HLINE" = "open ok $music/TWO.WAV"$'\t'"$music/one.wav" ] || fail "all files: $HLINE"

# Cancelled.
hsay open
dialog "$open_title"
xdotool key Escape
hnth '^open ' 3 || fail "no answer after cancel"
[ "$HLINE" = "open cancelled 操作がキャンセルされました" ] || fail "cancel: $HLINE"

# Save onto an existing file without asking: the path comes back at once.
hsay save exists.wav 0
dialog "$save_title"
xdotool key ctrl+a && sleep 0.5
typed "$out/exists.wav"
before=$(untitled)
xdotool key Return
hnth '^save ' 1 || fail "no answer from the save dialog"
[ "$HLINE" = "save ok $out/exists.wav" ] || fail "save without asking: $HLINE"
[ "$(untitled)" -le "$before" ] || fail "a question was shown although replacing was allowed without one"

# Save onto an existing file, asking: the replace question comes first. Refusing it keeps the
# dialog open with no answer; accepting it (its default) gives the path.
hsay save exists.wav 1
dialog "$save_title"
xdotool key ctrl+a && sleep 0.5
typed "$out/exists.wav"
before=$(untitled)
xdotool key Return
more() { [ "$(untitled)" -gt "$before" ]; }
wait_for 10 more || fail "no replace question"
xdotool key Escape
sleep 1
window_named "$save_title" >/dev/null || fail "refusing the replace question closed the dialog"
[ "$(grep -c '^save ' "$WORK/harness.out")" = 1 ] || fail "refusing the replace question gave an answer"
xdotool windowfocus --sync "$(window_named "$save_title")" key Return
wait_for 10 more || fail "no replace question the second time"
sleep 0.5
xdotool key Return
hnth '^save ' 2 || fail "no answer after replacing"
[ "$HLINE" = "save ok $out/exists.wav" ] || fail "save with asking: $HLINE"

# A new name in the save dialog, asking: no question, the new path.
hsay save new.flac 1
dialog "$save_title"
xdotool key ctrl+a && sleep 0.5
typed "$out/new.flac"
xdotool key Return
hnth '^save ' 3 || fail "no answer for a new name"
[ "$HLINE" = "save ok $out/new.flac" ] || fail "new name: $HLINE"

hsay quit
hwait '^exit$' 20 || fail "the harness did not end"
echo "dialog test passed"
