#!/usr/bin/env bash
# The editor's page comes up in the stored language from its first paint. Two witnesses:
# - each frame the page could paint: a script of the test, run at document start beside the
#   bridge, notes before every frame the list's heading and whether the body is shown; every
#   frame that shows the body shows the heading of the stored language;
# - the display, photographed as fast as it can be from the moment the window exists: every
#   picture in which the page shows its headings shows them as they stand once settled.
# Usage: first_paint_test.sh HARNESS PAGE BRIDGE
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
title="Tonvale Sorvinta | Ver.1.00"

cat "$bridge" - >"$WORK/bridge.js" <<'JS'
(() => {
  const frames = [];
  window.tnFrames = frames;
  // Noted once this frame's pending microtasks (the language script's rewriting of text that
  // code wrote during the frame) have run: what the frame then paints.
  const note = () => {
    const h = document.getElementById('heading');
    if (h && document.body) {
      frames.push([h.textContent, getComputedStyle(document.body).visibility, Math.round(performance.now())]);
    }
  };
  const look = () => {
    queueMicrotask(note);
    if (frames.length < 2000) requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
})();
JS

# How many pixels of the rectangle W H X Y ($3..$6) differ between the pictures $1 and $2 beyond
# the shading of an edge (a button's border or a slider's knob drawn a moment later).
differing() {
  convert "$1" -crop "$3x$4+$5+$6" +repage "$WORK/a.png"
  convert "$2" -crop "$3x$4+$5+$6" +repage "$WORK/b.png"
  compare -metric AE -fuzz 15% "$WORK/a.png" "$WORK/b.png" null: 2>&1 | cut -d' ' -f1
}
# The same rectangle filled with one colour only (nothing drawn there yet).
blank() { [ "$(convert "$1" -crop "$2x$3+$4+$5" +repage -format '%k' info: 2>/dev/null)" -le 1 ]; }

# language | the status line once settled | the heading then
cases="en|Ready • Loading does not modify files|All Files
ja|準備完了 • 読み込みだけではファイルを変更しません|すべてのファイル"
while IFS='|' read -r lang ready heading; do
  config="$WORK/config-$lang"
  mkdir -p "$config"
  # A settings file as the page writes it, the language among the other controls.
  printf '{"themeMode":"light","languageMode":"%s","diag":""}' "$lang" >"$config/settings.json"
  start_harness "$harness" "$page" "$WORK/bridge.js" "$config"
  wait_for 30 window_named "$title" >/dev/null || fail "no window ($lang)"
  shots=$WORK/shots-$lang
  mkdir -p "$shots"
  end=$((SECONDS + 4))
  n=0
  while [ "$SECONDS" -lt "$end" ]; do
    n=$((n + 1))
    import -window root "$shots/$(printf '%04d' "$n").png" 2>/dev/null || true
  done
  pid=$(xdotool getwindowpid "$(window_named "$title")")
  a11y() { "$python" "$a11y_script" "$pid" "$@" 2>/dev/null; }
  settled() { [ "$(a11y text status)" = "$ready" ] && [ "$(a11y text heading)" = "$heading" ]; }
  wait_for 30 settled || fail "the page did not settle in $lang: $(a11y text status) / $(a11y text heading)"
  sleep 0.5
  import -window root "$shots/final.png"

  # [frames shown, the first frame that showed another heading with the two before it]
  ask "const shown = tnFrames.filter(([, v]) => v !== 'hidden'); const i = shown.findIndex(([h]) => h !== '$heading'); return [shown.length, i < 0 ? [] : tnFrames.slice(Math.max(0, tnFrames.indexOf(shown[i]) - 2), tnFrames.indexOf(shown[i]) + 1)]"
  [[ $RESULT =~ ^\[([0-9]+),\[\]\]$ ]] && [ "${BASH_REMATCH[1]}" -gt 0 ] ||
    fail "frames in $lang: [shown, other headings] = $RESULT"
  frames=${BASH_REMATCH[1]}

  # The heading of the list and the side bar's filters, where the two languages differ.
  read -r _ hy <<<"$(a11y centre heading)"
  eval "$(xdotool getwindowgeometry --shell "$(window_named "$title")")"
  areas=("200 26 $((X + 240)) $((hy - 13))" "190 100 $((X + 20)) $((Y + 75))")
  painted=0
  for shot in "$shots"/0*.png; do
    [ -s "$shot" ] || continue
    for area in "${areas[@]}"; do
      # shellcheck disable=SC2086
      blank "$shot" $area && continue
      # A heading in the other language differs in hundreds of pixels.
      # shellcheck disable=SC2086
      [ "$(differing "$shot" "$shots/final.png" $area)" -le 20 ] || {
        cp "$shot" "${APP_ARTIFACTS:-$WORK}/first-paint-$lang.png" 2>/dev/null || true
        fail "$(basename "$shot") of $n in $lang shows other headings than the settled page"
      }
      painted=$((painted + 1))
    done
  done
  # The pictures must have caught the page painted, or they prove nothing.
  [ "$painted" -gt 0 ] || fail "no picture of $n in $lang caught the page painted"
  echo "$lang: $frames frames shown, $n pictures with $painted areas painted, all as settled"
  hsay quit
  hwait '^exit$' 20 || fail "the harness did not end"
  wait "$HPID" || fail "the harness ended with an error"
done <<<"$cases"
echo "first paint test passed"
