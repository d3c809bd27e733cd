#!/usr/bin/env bash
# Start-up failures provoked for real: the editor shows the step's message (standard error without
# a display, a message box with one), ends with status 0 and leaves nothing beyond what the
# steps before it made.
# Usage: startup_failure_test.sh EDITOR
source "$(dirname "$0")/lib.sh"
editor=$1

touch "$WORK/file"
# name | XDG_CONFIG_HOME | HOME | message
cases=(
  "no folder at all||| 設定フォルダーを開けません。"
  "relative folders only|config|home|設定フォルダーを開けません。"
  "folder below a regular file|$WORK/file/config||設定フォルダーを作れません。"
  "HOME below a regular file||$WORK/file|設定フォルダーを作れません。"
)

run_case() {  # display-or-not, name, xdg, home, message
  local mode=$1 name=$2 xdg=$3 home=$4 text=$5
  local err="$WORK/err" status=0
  if [ "$mode" = none ]; then
    (cd "$WORK" && env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$xdg" HOME="$home" \
      timeout 60 "$editor" >/dev/null 2>"$err") || status=$?
    [ "$status" = 0 ] || fail "$name (no display): status $status"
    grep -qxF "$text" "$err" || fail "$name (no display): stderr lacks '$text': $(cat "$err")"
  else
    (cd "$WORK" && XDG_CONFIG_HOME="$xdg" HOME="$home" exec "$editor" >/dev/null 2>"$err") &
    local pid=$!
    track "$pid"
    wait_for 30 window_named "Tonvale Sorvinta" >/dev/null || fail "$name: no message box"
    local box
    box=$(window_named "Tonvale Sorvinta")
    window_named "Tonvale Sorvinta | Ver.1.00" >/dev/null && fail "$name: the main window opened"
    grep -qF "$text" "$err" && fail "$name: the message went to stderr despite the display"
    # Dismissing the box with Return (its one button) ends the editor.
    xdotool windowfocus --sync "$box" key Return
    wait_for 30 bash -c "! kill -0 $pid 2>/dev/null" || fail "$name: still running after the box was dismissed"
    wait "$pid" || status=$?
    [ "$status" = 0 ] || fail "$name (display): status $status"
  fi
  # No configuration folder was made anywhere below the scratch folder (libraries may keep caches
  # of their own there, as HOME is empty).
  [ -z "$(find "$WORK" -name Tonvale)" ] || fail "$name: made a folder: $(find "$WORK" -name Tonvale)"
}

for row in "${cases[@]}"; do
  IFS='|' read -r name xdg home text <<<"$row"
  text=${text# }
  run_case none "$name" "$xdg" "$home" "$text"
done

start_display
for row in "${cases[@]}"; do
  IFS='|' read -r name xdg home text <<<"$row"
  text=${text# }
  run_case display "$name" "$xdg" "$home" "$text"
done

# Without a display the steps up to the window still run: the folder is made, then the window
# step reports that it cannot open the window.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$WORK/ok" timeout 60 "$editor" >/dev/null 2>"$WORK/err" || status=$?
[ "$status" = 0 ] || fail "no display: status $status"
grep -qxF "アプリの画面を起動できませんでした。" "$WORK/err" || fail "no display: $(cat "$WORK/err")"
[ -d "$WORK/ok/Tonvale/Sorvinta Private RC" ] || fail "no display: the folder step did not run"
# The listener cannot be opened: too few file descriptors left for the network layer. The limit is
# raised step by step so that the failure meets each step after the folder; whichever step fails,
# the editor reports it and ends with status 0 (never a crash), and the listener's own message
# is among what is seen.
listen_seen=
for limit in $(seq 5 16); do
  status=0
  (
    exec </dev/null >/dev/null 2>"$WORK/err"
    ulimit -n "$limit"
    XDG_CONFIG_HOME="$WORK/limit" exec env -u DISPLAY -u WAYLAND_DISPLAY "$editor"
  ) || status=$?
  [ "$status" = 0 ] || fail "descriptor limit $limit: status $status: $(tail -n 3 "$WORK/err")"
  last=$(tail -n 1 "$WORK/err")
  case "$last" in
    "アプリ内の接続を開始できません。") listen_seen=1 ;;
    "アプリの画面を起動できませんでした。" | "設定フォルダーを作れません。") ;;
    *) fail "descriptor limit $limit: unexpected end: $last" ;;
  esac
done
[ -n "$listen_seen" ] || fail "no descriptor limit made the listener fail"
echo "start-up failure test passed"
