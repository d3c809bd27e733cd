#!/usr/bin/env bash
# The page's alerts, confirmations and prompts, and the question before the page is left, come up
# as the editor's own boxes: titled "Tonvale Sorvinta", owned by the window, the page's text and
# buttons in the page's language, and the answer reaches the page. No window on the display ever
# carries the page's address (its prefix keeps other programs out of the service).
# The boxes are raised through the page's own controls where the page has them, in Japanese and
# then in English. Their texts and buttons are read from the accessibility tree (a11y.py).
# Usage: script_dialog_test.sh HARNESS PAGE BRIDGE
source "$(dirname "$0")/lib.sh"
harness=$1 page=$2 bridge=$3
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

song=$WORK/song.wav
sox -n -r 44100 -c 1 -b 16 "$song" synth 2 sine 440
start_harness "$harness" "$page" "$bridge" "$WORK/config" "$song"
title="Tonvale Sorvinta | Ver.1.00"
caption="Tonvale Sorvinta"
wait_for 30 window_named "$title" >/dev/null || fail "no window"
win=$(window_named "$title")
pid=$(xdotool getwindowpid "$win")
a11y() { "$python" "$a11y_script" "$pid" "$@" 2>/dev/null; }
ready() {
  ask 'return document.getElementById("status").textContent' && [ "$RESULT" = '"準備完了 • song.wav"' ]
}
wait_for 60 ready || fail "the song was not listed and shown: $RESULT"
ask 'return location.pathname'
prefix=${RESULT//\"/}
[[ $prefix =~ ^/[0-9a-f]{64}/$ ]] || fail "unexpected page path $prefix"

# Every window of the display by name; none may show the address or the prefix.
no_address() {
  local id name
  for id in $(xdotool search --name '' 2>/dev/null || true); do
    name=$(xdotool getwindowname "$id" 2>/dev/null || true)
    case $name in
      *127.0.0.1* | *http* | *"${prefix:1:64}"*) fail "a window is titled \"$name\"" ;;
    esac
  done
}

# Runs $1 in the page once this request has been answered (the box holds the page until then),
# then waits for the box, checks it and answers it with the button $2.
# $3: the expected text, or "~ja"/"~en" for a text of that language; $4: the buttons, sorted.
box() {
  local raise=$1 press=$2 text=$3 buttons=$4
  # The answer to this request may come only once the box is answered (it holds the page).
  hsay "js setTimeout(() => { $raise }, 0); return 1"
  wait_for 20 a11y box >/dev/null || fail "no box for: $raise"
  first_visible "^$caption\$" >/dev/null || fail "the box is not titled $caption: $raise"
  wait_for 5 bash -c "'$python' '$a11y_script' '$pid' box 2>/dev/null | grep -c '^button' >/dev/null" ||
    fail "the box has no buttons: $raise"
  a11y box >"$WORK/box"
  no_address
  local shown got
  shown=$(grep '^text' "$WORK/box" | cut -f2- | head -n 1)
  got=$(grep '^button' "$WORK/box" | cut -f2 | sort | paste -sd '|')
  case $text in
    "~ja") grep -qP '[\x{3041}-\x{30F6}\x{4E00}-\x{9FAF}]' <<<"$shown" || fail "not Japanese: $shown" ;;
    "~en") grep -qP '[\x{3041}-\x{30F6}\x{4E00}-\x{9FAF}]' <<<"$shown" && fail "not English: $shown" ;;
    *) [ "$shown" = "$text" ] || fail "the box for \"$raise\" reads \"$shown\", not \"$text\"" ;;
  esac
  [ "$got" = "$buttons" ] || fail "the box for \"$raise\" has the buttons $got, not $buttons"
  # The box is the window's own: a second one of the same title would be a leftover.
  [ "$(xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null | wc -l)" = 1 ] || fail "more than one box"
  a11y press "$press" || fail "no button $press"
  wait_for 10 bash -c "! '$python' '$a11y_script' '$pid' box >/dev/null" || fail "the box stayed"
  hwait '^js ' 20 || fail "the page did not answer after: $raise"
}
answer_is() { ask "return window.got === undefined ? 'undefined' : window.got" && [ "$RESULT" = "$1" ]; }

# A selection dragged over the middle of the waveform, for the cut. Being a real press, it also
# lets the engine ask before the page is left (it asks only on a page the user has used).
drag_selection() {
  ask 'const r = document.getElementById("wave").getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round).join(" ")'
  read -r left top width height <<<"${RESULT//\"/}"
  eval "$(xdotool getwindowgeometry --shell "$win")"
  local y=$((Y + top + height / 2))
  xdotool mousemove --sync $((X + left + width / 4)) $y mousedown 1 mousemove --sync $((X + left + width / 2)) $y \
    mousemove --sync $((X + left + 3 * width / 4)) $y mouseup 1
  selected() { ask 'return document.getElementById("selA").value !== ""' && [ "$RESULT" = true ]; }
  wait_for 10 selected || fail "no selection was made"
}
same_file=$(sha256sum <"$song")

for lang in ja en; do
  if [ "$lang" = en ]; then
    ask 'document.getElementById("languageMode").click(); return document.documentElement.lang'
    [ "$RESULT" = '"en"' ] || fail "the page did not switch to English"
    ok=OK cancel=Cancel
    nothing="There are no changes to save." bars="Bars per Loop" exit="Discard unsaved changes and exit?"
    leave="Discard unsaved changes?"
  else
    ok=OK cancel=キャンセル
    nothing="保存する変更がありません。" bars="ループの小節数" exit="未保存の変更を破棄して終了しますか？"
    leave="未保存の変更を破棄しますか？"
  fi
  # Nothing is unsaved yet: the save button says so.
  box 'document.getElementById("save").click()' "$ok" "$nothing" "OK"
  # A prompt gives what was typed, or null when cancelled; the page's own text is translated.
  box 'window.got = prompt("ループの小節数", "8")' "$ok" "$bars" "$(printf '%s\n' "$cancel" OK | sort | paste -sd '|')"
  answer_is '"8"' || fail "the prompt answered $RESULT"
  hsay 'js setTimeout(() => { window.got = prompt("ループの小節数", "8") }, 0); return 1'
  wait_for 20 a11y box >/dev/null || fail "no prompt"
  xdotool windowfocus --sync "$(first_visible "^$caption\$")" type --delay 40 12
  a11y press "$ok"
  hwait '^js ' 20 || fail "the page did not answer after the prompt"
  wait_for 10 answer_is '"12"' || fail "the typed prompt answered $RESULT"
  box 'window.got = prompt("ループの小節数", "8")' "$cancel" "$bars" "$(printf '%s\n' "$cancel" OK | sort | paste -sd '|')"
  answer_is null || fail "the cancelled prompt answered $RESULT"

  # Unsaved edits: a loop applied through the form.
  ask 'for (const [id, v] of [["start", "4410"], ["end", "44100"]]) { const e = document.getElementById(id); e.value = v; e.dispatchEvent(new Event("input")); e.dispatchEvent(new Event("change")) } document.getElementById("stage").click(); return document.getElementById("n3").textContent'
  [ "$RESULT" = '"1"' ] || fail "the loop did not make the entry unsaved: $RESULT"
  buttons=$(printf '%s\n' "$cancel" OK | sort | paste -sd '|')
  # The exit question, refused: the page stays.
  box 'document.getElementById("quit").click()' "$cancel" "$exit" "$buttons"
  ask 'return document.getElementById("exitMessage").hidden' && [ "$RESULT" = true ] || fail "the page exited"
  # The overwrite confirmation, refused: the file stays as it was.
  box 'document.getElementById("save").click(); document.getElementById("chooseOverwrite").click()' \
    "$cancel" "~$lang" "$buttons"
  [ "$(sha256sum <"$song")" = "$same_file" ] || fail "the refused overwrite changed the file"
  # The cut confirmation, refused: the dialog waits for another choice.
  drag_selection
  box 'document.getElementById("cutOpen").click(); document.getElementById("cutDelete").click()' \
    "$cancel" "~$lang" "$buttons"
  ask 'const d = document.getElementById("cutDialog"); const open = d.open; d.close(); return open' &&
    [ "$RESULT" = true ] || fail "the refused cut closed its dialog"
  # Leaving the page with unsaved edits, refused: the page stays as it is.
  box 'window.got = "before"; location.reload()' "$cancel" "$leave" "$buttons"
  sleep 1
  answer_is '"before"' || fail "the page was left: $RESULT"
  ask 'return document.getElementById("n3").textContent' && [ "$RESULT" = '"1"' ] || fail "edits lost"
  # Back to no unsaved edits for the next language.
  box 'document.getElementById("reset").click()' "$ok" "~$lang" "$buttons"
  wait_for 10 ask 'return document.getElementById("n3").textContent === "0"' || fail "the revert was not made"
done

# The exit question, accepted in English: the editor ends.
ask 'for (const [id, v] of [["start", "4410"], ["end", "44100"]]) { const e = document.getElementById(id); e.value = v; e.dispatchEvent(new Event("change")) } document.getElementById("stage").click(); return 1'
hsay 'js setTimeout(() => document.getElementById("quit").click(), 0); return 1'
wait_for 20 a11y box >/dev/null || fail "no exit question"
a11y press OK
hwait '^exit$' 20 || fail "the accepted exit question did not end the editor"
wait "$HPID" || fail "the harness ended with an error"
echo "script dialog test passed"
