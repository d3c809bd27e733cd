#!/usr/bin/env bash
# The web view's rules on the real window: the notices link (target _blank) opens in a second
# window of the editor; links and navigations to anything outside the page's own address are
# refused; permission requests are refused; the right button shows no context menu.
# Usage: view_test.sh HARNESS PAGE BRIDGE
source "$(dirname "$0")/lib.sh"
harness=$1 page=$2 bridge=$3
start_display

start_harness "$harness" "$page" "$bridge" "$WORK/config"
title="Tonvale Sorvinta | Ver.1.00"
wait_for 30 window_named "$title" >/dev/null || fail "no window"
win=$(window_named "$title")
loaded() { ask 'return document.readyState === "complete" && !!document.querySelector("a[href=notices]")' && [ "$RESULT" = true ]; }
wait_for 30 loaded || fail "the page with its notices link did not load"
ask 'return location.href'
page_url=$RESULT

# The count of shown windows. A search can fail when a window goes away while xdotool walks the
# tree (the engine's short-lived windows): it is asked again then.
windows() {
  local out _
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    if out=$(xdotool search --onlyvisible --name '.' 2>/dev/null); then
      grep -c . <<<"$out"
      return 0
    fi
    sleep 0.2
  done
  fail "xdotool could not list the shown windows"
}
# Clicks, with the real pointer, the centre of the element that the selector $1 names.
click() {
  ask "const r = document.querySelector('$1').getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]"
  local xy=${RESULT//[\[\]]/}
  local wx wy
  wx=$(xwininfo -id "$win" | awk '/Absolute upper-left X:/ { print $4 }')
  wy=$(xwininfo -id "$win" | awk '/Absolute upper-left Y:/ { print $4 }')
  xdotool mousemove $((wx + ${xy%,*})) $((wy + ${xy#*,})) click "${2:-1}"
}

# A link outside the page's address, target _blank: refused, no window. (It names the service
# itself, outside the prefix, so that a wrongly allowed load would really show a document.)
ask 'const a = document.createElement("a"); a.id = "away"; a.href = location.origin + "/away"; a.target = "_blank"; a.textContent = "away"; document.body.prepend(a); return 1'
before=$(windows)
click '#away'
sleep 1
[ "$(windows)" = "$before" ] || fail "a link to another address opened a window"

# The notices link: a second window showing the notices text.
click 'a[href=notices]'
more() { [ "$(windows)" -gt "$before" ]; }
wait_for 10 more || fail "the notices link opened no window"
second=
for id in $(xdotool search --onlyvisible --name '.'); do
  [ "$id" = "$win" ] || second=$id
done
shown() { import -window "$second" "$WORK/notices.png" 2>/dev/null && drawn "$WORK/notices.png"; }
wait_for 10 shown || fail "the notices window shows nothing"
ask 'return location.href'
[ "$RESULT" = "$page_url" ] || fail "the page itself navigated away: $RESULT"

# Navigating the page elsewhere is refused: it stays where it was.
ask 'location.href = location.origin + "/elsewhere"; return 1'
sleep 1
ask 'return location.href'
[ "$RESULT" = "$page_url" ] || fail "the page navigated to $RESULT"

# Every permission the page asks for is refused.
ask 'return typeof Notification === "undefined" ? "none" : await Notification.requestPermission()'
[ "$RESULT" = '"denied"' ] || fail "a notification permission was answered $RESULT"

# No context menu on the right button.
before=$(windows)
click 'div' 3
sleep 1
[ "$(windows)" = "$before" ] || fail "a context menu (or something else) opened"

hsay quit
hwait '^exit$' 20 || fail "the harness did not end"
echo "view test passed"
