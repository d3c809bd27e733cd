#!/usr/bin/env bash
# The Debian package as a user of a fresh Debian 12 system gets it: a new root made by
# debootstrap with this machine's apt sources, `apt install ./sorvinta_*.deb` resolving every
# dependency from Debian alone, sorvinta-cli and the editor (under Xvfb) run from the installed
# package, then `apt remove` leaving none of the package's files behind. Needs root and the
# network of the configured archive; not part of `make test` (it takes a few minutes).
# Usage: tools/deb-check.sh DEB [ROOT]   (ROOT: a scratch folder, made anew; default a temporary one)
set -euo pipefail
deb=$(realpath "$1")
root=${2:-$(mktemp -d)}
[ "$(id -u)" -eq 0 ] || { echo "deb-check: needs root (debootstrap, chroot)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "deb-check: apt-get install debootstrap" >&2; exit 2; }
say() { echo "deb-check: $*"; }
fail() { echo "deb-check: FAIL: $*" >&2; exit 1; }
mounted=()
cleanup() { for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || true; done; }
trap cleanup EXIT

mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
mirror=${mirror:-$(sed -n 's/^deb  *\(\[[^]]*\] *\)\{0,1\}\([^ ]*\) .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -n 1)}
[ -n "$mirror" ] || fail "no Debian archive in this machine's apt sources"
say "debootstrap bookworm into $root from $mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || fail "debootstrap: $(tail -n 3 "$root.debootstrap.log")"
rm -f "$root/etc/apt/sources.list"
cp /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/" 2>/dev/null || cp /etc/apt/sources.list "$root/etc/apt/"
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --bind /dev "$root/dev" && mounted+=("$root/dev")
cp "$deb" "$root/tmp/"
in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive HOME=/tmp/home "$@"; }
in_root apt-get update -q >/dev/null
in_root apt-get install -y -q "/tmp/$(basename "$deb")" >"$root.install.log" 2>&1 || fail "apt install: $(tail -n 5 "$root.install.log")"
say "installed with $(grep -c '^Setting up' "$root.install.log") packages from Debian"

sox -n -r 44100 -c 2 -b 16 "$root/tmp/tone.wav" synth 2 sine 440 2>/dev/null || fail "sox is needed to make a test file"
in_root sorvinta-cli write-loop /tmp/tone.wav /tmp/loop.wav --start 100 --end 40000 || fail "sorvinta-cli write-loop"
in_root sorvinta-cli info /tmp/loop.wav | grep -q '"loop":{"start":100,"end":40000' || fail "sorvinta-cli info does not read the loop back"
in_root man -w sorvinta-cli >/dev/null 2>&1 || in_root test -f /usr/share/man/man1/sorvinta-cli.1.gz || fail "no manual page"

in_root apt-get install -y -q --no-install-recommends xvfb xauth x11-utils >/dev/null 2>&1 || fail "cannot install Xvfb in the root"
cat >"$root/tmp/editor.sh" <<'EOS'
#!/bin/bash
mkdir -p /tmp/home /tmp/rt && chmod 700 /tmp/rt
export XDG_RUNTIME_DIR=/tmp/rt
Xvfb :77 -screen 0 1280x900x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
x=$!
sleep 1
DISPLAY=:77 sorvinta /tmp/loop.wav >/tmp/editor.log 2>&1 &
e=$!
for _ in $(seq 40); do
  DISPLAY=:77 xwininfo -root -tree 2>/dev/null | grep -q '"Tonvale Sorvinta' && break
  sleep 0.5
done
DISPLAY=:77 xwininfo -root -tree | grep -o '"Tonvale Sorvinta[^"]*"' | head -n 1
kill $e $x 2>/dev/null
EOS
chmod +x "$root/tmp/editor.sh"
title=$(timeout 60 chroot "$root" /tmp/editor.sh) || true
[ -n "$title" ] || fail "the editor's window did not come up: $(tail -n 5 "$root/tmp/editor.log")"
say "the editor's window: $title"

in_root dpkg -L sorvinta >"$root.files"
in_root apt-get remove -y -q sorvinta >/dev/null 2>&1 || fail "apt remove"
while read -r f; do [ ! -f "$root$f" ] || fail "apt remove left $f"; done <"$root.files"
say "apt remove left none of the package's $(wc -l <"$root.files") paths"
