#!/usr/bin/env bash
# The library outlives a run: the files listed when the editor is closed are listed again at the
# next start, each read and checked anew, so a file removed in between is listed with its reason
# (and then forgotten) while the start goes on. With the setting off nothing comes back.
# What the editor lists is read from its accessibility tree (a11y.py beside this file).
# Usage: library_restart_test.sh EDITOR WM_CLOSE
source "$(dirname "$0")/lib.sh"
editor=$1 wm_close=$2
a11y_script="$(cd "$(dirname "$0")" && pwd)/a11y.py"
start_display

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
export XDG_CONFIG_HOME=$WORK/config
config="$XDG_CONFIG_HOME/Tonvale/Sorvinta Private RC"
title="Tonvale Sorvinta | Ver.1.00"

music=$WORK/music
mkdir -p "$music"
sox -n -r 44100 -c 2 -b 16 "$music/a.wav" synth 1 sine 440
sox -n -r 44100 -c 2 -b 16 "$music/b.flac" synth 1 sine 330

# Starts the editor with the arguments given and waits for its window.
start() {
  "$editor" "$@" >"$WORK/out" 2>"$WORK/err" &
  pid=$!
  track "$pid"
  wait_for 30 window_named "$title" >/dev/null || fail "no window"
  wait_for 30 bash -c "'$python' '$a11y_script' $pid text status >/dev/null 2>&1" || fail "the page did not start"
}
# Closes the window as a user does and waits for the editor to end.
close() {
  "$wm_close" "$(window_named "$title")"
  wait_for 20 bash -c "! kill -0 $pid 2>/dev/null" || fail "the editor did not end on close"
}
listed() {
  "$python" "$a11y_script" "$pid" rows 2>/dev/null | awk -F'\t' '{ print $1 "|" $2 "|" $9 }' >"$WORK/rows" &&
    [ "$(cat "$WORK/rows")" = "$1" ]
}
ready() { [ "$("$python" "$a11y_script" "$pid" text status 2>/dev/null)" = "$1" ]; }

start "$music/a.wav" "$music/b.flac"
wait_for 60 listed "a.wav|WAV|ループなし
b.flac|FLAC|ループなし" || fail "the first run lists other rows: $(cat "$WORK/rows")"
close

# b.flac goes; a.wav is listed again, b.flac with why it is not, and the start goes on.
rm "$music/b.flac"
start
wait_for 60 listed "a.wav|WAV|ループなし
b.flac|—|ファイルが見つからないか、サイズが上限を超えています" || fail "the second run lists other rows: $(cat "$WORK/rows")"
wait_for 20 ready "準備完了 • a.wav" || fail "a.wav was not shown"
close

# The file that was gone is forgotten; a.wav comes back once more, beside a new one from the
# command line (after it, without a second a.wav).
sox -n -r 44100 -c 1 -b 16 "$music/c.wav" synth 1 sine 550
start "$music/c.wav" "$music/a.wav"
wait_for 60 listed "a.wav|WAV|ループなし
c.wav|WAV|ループなし" || fail "the third run lists other rows: $(cat "$WORK/rows")"
close

# Turned off: nothing comes back, and nothing is kept for later.
"$python" - "$config/settings.json" <<'PY'
import json, sys
path = sys.argv[1]
try:
    o = json.load(open(path))
except (OSError, ValueError):
    o = {}
o['rememberLibrary'] = False
json.dump(o, open(path, 'w'))
PY
start
wait_for 30 ready "準備完了 • 読み込みだけではファイルを変更しません" || fail "the page did not start"
sleep 2
listed "" || fail "files were listed with remembering off: $(cat "$WORK/rows")"
close
[ "$(cat "$config/library.json")" = "[]" ] || fail "the library was kept: $(cat "$config/library.json")"
echo "library restart test passed"
