#!/usr/bin/env bash
# A real drag of files from a second program onto the window: the capture records the dropped
# paths, the page's drop message goes through the injected bridge, the recorded paths reach the
# service's drop handling, and its reply comes back to the page as a `message` event.
# Usage: drop_test.sh HARNESS DRAG_SOURCE PAGE BRIDGE
source "$(dirname "$0")/lib.sh"
harness=$1 drag_source=$2 page=$3 bridge=$4
start_display

files="$WORK/files"
mkdir -p "$files"
printf 'RIFF' >"$files/a.wav"
printf 'text' >"$files/notes.txt"   # no audio extension: refused
ln -s a.wav "$files/link.wav"        # a link is never followed: refused
printf 'fLaC' >"$files/b.FLAC"

start_harness "$harness" "$page" "$bridge" "$WORK/config"
wait_for 30 window_named "Tonvale Sorvinta | Ver.1.00" >/dev/null || fail "no window"

# True once the page has had at least $1 answers.
answers() { ask 'return window.received.length' && [ "$RESULT" -ge "$1" ]; }
wait_for 30 answers 0 || fail "the page did not load"

drag() {  # drags the given paths from the second program onto the window
  "$drag_source" "$@" &
  local src=$!
  track "$src"
  wait_for 10 window_named "drag source" >/dev/null || fail "no drag source window"
  xdotool search --sync --onlyvisible --name '^drag source$' >/dev/null
  sleep 0.3  # mapped is not yet drawn: a press before that starts no drag
  xdotool mousemove 100 100 mousedown 1
  local x
  for x in 120 160 220 300 420 600 800; do
    xdotool mousemove "$x" 400
    sleep 0.1
  done
  xdotool mouseup 1
  kill "$src"
}
# Drags until the N-th drop message has reached the service. Synthesised pointer input can miss
# the start of a drag, so a drag that brought nothing is tried again (at most three times).
drop_files() {
  local n=$1 try
  shift
  for try in 1 2 3; do
    drag "$@"
    hnth '^drop ' "$n" 5 && return 0
  done
  return 1
}

drop_files 1 "$files/a.wav" "$files/notes.txt" "$files/link.wav" "$files/b.FLAC" ||
  fail "no drop message reached the service"
expected=$(printf '%s\t' "$files/a.wav" "$files/notes.txt" "$files/link.wav" "$files/b.FLAC")
[ "$HLINE" = "drop ${expected%$'\t'}" ] || fail "the service got other paths: $HLINE"
wait_for 10 answers 1 || fail "the reply never reached the page"
ask 'const r = window.received[0]; return [r.kind, r.files.map((f) => f && f.name)]'
[ "$RESULT" = '["tonvale-drop-result",["a.wav",null,null,"b.FLAC"]]' ] || fail "grants per file: $RESULT"
ask 'return window.received[0].files[0].id'
first_id=$RESULT

# The same file again: the same grant.
drop_files 2 "$files/a.wav" || fail "second drop did not reach the service"
wait_for 10 answers 2 || fail "no second reply"
ask 'return window.received[1].files[0].id'
[ "$RESULT" = "$first_id" ] || fail "a second drop made a new grant: $RESULT, first $first_id"

# A drop message without a drag: the paths of the last drag were used up, none are reused.
ask 'window.chrome.webview.postMessageWithAdditionalObjects("TONVALE_DROP_V1:" + JSON.stringify({id: "0123456789abcdef0123456789abcdef", key: encoderToken}), []); return 1'
hnth '^drop ' 3 10 || fail "the message did not reach the service"
[ "$HLINE" = "drop " ] || fail "old paths were handed over again: $HLINE"
wait_for 10 answers 3 || fail "no reply"
ask 'return window.received[2].files'
[ "$RESULT" = null ] || fail "files without paths: $RESULT"

# Other text messages are handed back unchanged; messages that are not text get nothing.
ask 'window.chrome.webview.postMessage({not: "text"}); window.chrome.webview.postMessage("hello"); return 1'
wait_for 10 answers 4 || fail "a text message did not come back"
ask 'return window.received.slice(3)'
[ "$RESULT" = '["hello"]' ] || fail "other messages: $RESULT"

# More files than one drop may bring: no paths are handed over, and no grants come back.
many=()
for i in $(seq 65); do
  printf 'RIFF' >"$files/many-$i.wav"
  many+=("$files/many-$i.wav")
done
drop_files 4 "${many[@]}" || fail "the drop of 65 files did not reach the service"
[ "$HLINE" = "drop " ] || fail "65 dropped files were handed over: ${HLINE:0:200}"
wait_for 10 answers 5 || fail "no reply to the drop of 65 files"
ask 'return window.received[4].files'
[ "$RESULT" = null ] || fail "grants for 65 files: $RESULT"

# The source check: a drop message from any other document than the page's own exact URL (here
# the same page under another URL below its prefix) gets no reply and never reaches the service;
# back at the page's own URL it does again.
ask 'history.replaceState(null, "", location.href + "?other"); post({}); return location.href'
[[ $RESULT == *'?other"' ]] || fail "the page did not change its URL: $RESULT"
sleep 3
[ "$(grep -c '^drop ' "$WORK/harness.out")" = 4 ] || fail "a message from another URL reached the service"
ask 'return window.received.length'
[ "$RESULT" = 5 ] || fail "a message from another URL was answered"
ask 'history.replaceState(null, "", location.href.replace("?other", "")); post({}); return 1'
hnth '^drop ' 5 10 || fail "a message from the page's own URL did not reach the service"
wait_for 10 answers 6 || fail "no reply at the page's own URL"

# A drop message posted without files (the page's ask for the files the editor was started with;
# this harness starts with none) never takes the paths of a drag: they stay for the message
# posted with the drop's files.
ask 'window.hold = true; return window.dropped'
before=$RESULT
dropped_more() { ask 'return window.dropped' && [ "$RESULT" -gt "$before" ]; }
for try in 1 2 3; do
  drag "$files/a.wav"
  wait_for 5 dropped_more && break
done
dropped_more || fail "the held drag never reached the page"
ask 'window.chrome.webview.postMessage("TONVALE_DROP_V1:" + JSON.stringify({id: "0123456789abcdef0123456789abcdef", key: encoderToken})); return 1'
hnth '^drop ' 6 10 || fail "the message without files did not reach the service"
[ "$HLINE" = "drop " ] || fail "a message without files took the drag's paths: $HLINE"
ask 'window.hold = false; post({}); return 1'
hnth '^drop ' 7 10 || fail "the message with files did not reach the service"
[ "$HLINE" = "drop $files/a.wav" ] || fail "the drag's paths were lost: $HLINE"

echo "drop test passed"
