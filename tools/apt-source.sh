#!/usr/bin/env bash
# Fetches the upstream tarball of a Debian source package through apt's own client, from the
# archive this machine's apt is already configured with (a mirror or proxy set up there is
# used, and apt verifies what it fetches against the archive's signed index). The system's apt
# configuration is never changed: the source lists are private copies of the configured ones
# with the deb-src type, and apt's lists and caches are private folders under STATE.
# Usage: tools/apt-source.sh SOURCE_PACKAGE TARBALL DEST_DIR STATE
#   SOURCE_PACKAGE  e.g. libogg
#   TARBALL         the upstream tarball's file name, e.g. libogg_1.3.5.orig.tar.xz
#   DEST_DIR        where the tarball is put (the source cache)
#   STATE           a folder of this script's own for apt's lists (kept between runs)
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: tools/apt-source.sh SOURCE_PACKAGE TARBALL DEST_DIR STATE" >&2; exit 2; }
package=$1
tarball=$2
dest=$3
state=$4

say() { echo "apt-source: $*" >&2; }
command -v apt-get >/dev/null || { say "apt-get is not on this machine: put $tarball into $dest by hand"; exit 1; }

etc=$(apt-config shell ETC Dir::Etc/d | sed -n "s/^ETC='\(.*\)'$/\1/p")
etc=${etc:-/etc/apt/}
list=$(apt-config shell L Dir::Etc::sourcelist/f | sed -n "s/^L='\(.*\)'$/\1/p")
parts=$(apt-config shell P Dir::Etc::sourceparts/d | sed -n "s/^P='\(.*\)'$/\1/p")
list=${list:-${etc}sources.list}
parts=${parts:-${etc}sources.list.d/}

mkdir -p "$state/sources.list.d" "$state/lists/partial" "$state/cache/archives/partial" "$dest"
rm -f "$state/sources.list.d/"* "$state/sources.list"
# One-line lists: each "deb" line as "deb-src"; deb822 files: the Types field as deb-src.
if [ -f "$list" ]; then
  sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$list" >"$state/sources.list"
else
  : >"$state/sources.list"
fi
for f in "$parts"*.list; do
  [ -f "$f" ] && sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$f" >"$state/sources.list.d/$(basename "$f")"
done
for f in "$parts"*.sources; do
  [ -f "$f" ] && sed -E 's/^Types:.*\<deb\>.*/Types: deb-src/' "$f" >"$state/sources.list.d/$(basename "$f")"
done
if ! grep -qs -e '^deb-src' -e '^Types: deb-src' "$state/sources.list" "$state/sources.list.d/"*; then
  say "apt has no configured archive to take $package's source from: add a Debian archive to $list or ${parts}, or put $tarball into $dest by hand"
  exit 1
fi

opts=(-o "Dir::Etc::SourceList=$state/sources.list" -o "Dir::Etc::SourceParts=$state/sources.list.d"
  -o "Dir::State=$state" -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache"
  -o "Debug::NoLocking=1" -o "APT::Get::Only-Source=1")
# apt drops to its own user for downloads only as root; our folders are ours.
[ "$(id -u)" -ne 0 ] || opts+=(-o "APT::Sandbox::User=root")

if ! apt-get "${opts[@]}" -q update >"$state/update.log" 2>&1 || grep -q '^E:' "$state/update.log"; then
  say "apt could not read the source indices of the configured archives ($(grep -m1 '^[EW]:' "$state/update.log" || tail -n 1 "$state/update.log")); check the machine's apt configuration, or put $tarball into $dest by hand"
  exit 1
fi
work=$(mktemp -d "$state/fetch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Only the upstream tarball is needed. apt keeps a file only once it matches the hash the
# package's signed index lists, so a tarball it saved is sound even when another file of the
# package failed (an archive may lack the upstream signature, the .asc, that the .dsc names).
if ! (cd "$work" && apt-get "${opts[@]}" -q source --download-only "$package") >"$state/source.log" 2>&1; then
  if [ ! -f "$work/$tarball" ]; then
    say "apt could not fetch the source package $package: $(grep -m1 '^E:' "$state/source.log" || tail -n 1 "$state/source.log")"
    exit 1
  fi
  say "note: $(grep -m1 '^E:' "$state/source.log"); $tarball itself was fetched and checked"
fi
if [ ! -f "$work/$tarball" ]; then
  say "apt fetched $package as $(cd "$work" && ls | tr '\n' ' ')but not $tarball: the archive holds another version; update the pinned tarball and its SHA-256"
  exit 1
fi
mv "$work/$tarball" "$dest/$tarball.part"
echo "$dest/$tarball.part"
