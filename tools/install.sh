#!/usr/bin/env bash
# Installs the editor, the command-line tool, the desktop entry, the icons, the AppStream
# metadata, the manual pages and the bash completion where Linux desktops and tools look for them
# (share/applications, share/icons/hicolor, share/metainfo, share/man/man1,
# share/bash-completion/completions). `make install` calls it after the build; the install
# test calls it with the binaries of its own build folder.
# Usage: tools/install.sh PREFIX DESTDIR [EDITOR CLI]
#   PREFIX   absolute, e.g. /usr/local
#   DESTDIR  staging root for packagers, empty to install for real
#   EDITOR, CLI  the built binaries (default build/sorvinta and build/sorvinta-cli)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
id=example.tonvale.Sorvinta

usage() {
  echo "install.sh: $*" >&2
  echo "usage: tools/install.sh PREFIX DESTDIR [EDITOR CLI]" >&2
  exit 2
}
[ $# -eq 2 ] || [ $# -eq 4 ] || usage "expected 2 or 4 arguments, got $#"
prefix=$1
destdir=$2
editor=${3:-$root/build/sorvinta}
cli=${4:-$root/build/sorvinta-cli}
# A relative prefix would land the files beside wherever make was started.
case $prefix in /*) ;; *) usage "PREFIX must be an absolute path: '$prefix'" ;; esac
for bin in "$editor" "$cli"; do
  [ -f "$bin" ] && [ -x "$bin" ] || usage "no built program at '$bin' (run make build first)"
done
command -v convert >/dev/null || usage "ImageMagick's convert is needed for the icon sizes (tools/setup.sh installs it)"

dest=$destdir$prefix
share=$dest/share
install -D -m 755 "$editor" "$dest/bin/sorvinta"
install -D -m 755 "$cli" "$dest/bin/sorvinta-cli"
install -D -m 644 "$root/data/$id.desktop" "$share/applications/$id.desktop"
install -D -m 644 "$root/data/$id.svg" "$share/icons/hicolor/scalable/apps/$id.svg"
install -D -m 644 "$root/data/$id.metainfo.xml" "$share/metainfo/$id.metainfo.xml"
install -D -m 644 "$root/data/completion/sorvinta-cli" "$share/bash-completion/completions/sorvinta-cli"
# Manual pages compressed as Debian's policy asks, without a time stamp: the same bytes each time.
for page in sorvinta.1 sorvinta-cli.1; do
  install -d -m 755 "$share/man/man1"
  gzip -9n <"$root/data/man/$page" >"$share/man/man1/$page.gz"
  chmod 644 "$share/man/man1/$page.gz"
done

# The fixed sizes are made from the very picture the editor shows as its window icon, so the
# two cannot drift apart. 8-bit RGBA without time stamps: the same bytes on every install.
for size in 16 32 48 64 128 256; do
  dir=$share/icons/hicolor/${size}x${size}/apps
  install -d -m 755 "$dir"
  convert "$root/host/icon.png" -resize "${size}x${size}" -strip \
    -define png:exclude-chunks=date,time "PNG32:$dir/$id.png"
  chmod 644 "$dir/$id.png"
done

# A real install refreshes the lookup caches so the menu entry, the icon and the entry's file
# types (its MimeType key: "open with" for them) show at once; a staged one leaves that to the
# package's own triggers.
if [ -z "$destdir" ]; then
  if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$share/applications" || echo "install.sh: update-desktop-database failed; the entry and its file types show after the next refresh" >&2
  fi
  if command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -q -t -f "$share/icons/hicolor" || echo "install.sh: gtk-update-icon-cache failed; the icon shows after the next refresh" >&2
  fi
fi
echo "installed sorvinta and sorvinta-cli in $dest/bin"
