#!/usr/bin/env bash
# The installation: tools/install.sh with the binaries of this build, staged under a DESTDIR and
# installed for real under a scratch prefix, then every file checked where desktops look for it
# (applications/, icons/hicolor/), with their own tools (desktop-file-validate, identify, xmllint),
# and the entry's file types against what GIO makes of real files of the five formats.
# Nothing in the source tree or the build folder is written.
# Usage: install_test.sh EDITOR CLI
source "$(dirname "$0")/lib.sh"
editor=$1
cli=$2
script="$(dirname "$0")/../../tools/install.sh"
id=example.tonvale.Sorvinta
sizes=(16 32 48 64 128 256)

expected_files() {
  local prefix=$1 size
  echo "$prefix/bin/sorvinta"
  echo "$prefix/bin/sorvinta-cli"
  echo "$prefix/share/applications/$id.desktop"
  echo "$prefix/share/icons/hicolor/scalable/apps/$id.svg"
  echo "$prefix/share/metainfo/$id.metainfo.xml"
  echo "$prefix/share/bash-completion/completions/sorvinta-cli"
  echo "$prefix/share/man/man1/sorvinta.1.gz"
  echo "$prefix/share/man/man1/sorvinta-cli.1.gz"
  for size in "${sizes[@]}"; do echo "$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"; done
}

# --- A staged install holds exactly the expected files, each one sound.
stage=$WORK/stage
bash "$script" /usr "$stage" "$editor" "$cli" >"$WORK/out" 2>"$WORK/err" || fail "staged install failed: $(cat "$WORK/err")"
diff <(expected_files /usr | sort) <(cd "$stage" && find . -type f | sed 's/^\.//' | sort) >"$WORK/diff" ||
  fail "the staged tree differs from the expected files (< expected, > installed):
$(cat "$WORK/diff")"

for pair in "sorvinta:$editor" "sorvinta-cli:$cli"; do
  installed=$stage/usr/bin/${pair%%:*}
  [ -x "$installed" ] || fail "$installed is not executable"
  cmp -s "$installed" "${pair#*:}" || fail "$installed is not the built program ${pair#*:}"
done
"$stage/usr/bin/sorvinta-cli" --help >/dev/null 2>&1 || fail "the installed sorvinta-cli does not run outside the build folder"

entry=$stage/usr/share/applications/$id.desktop
desktop-file-validate "$entry" >"$WORK/validate" 2>&1 || fail "desktop-file-validate: $(cat "$WORK/validate")"
# desktop-file-validate passes a clean file silently; hints are still faults worth fixing.
[ ! -s "$WORK/validate" ] || fail "desktop-file-validate reported: $(cat "$WORK/validate")"
key() { sed -n "s/^$1=//p" "$entry"; }
# The type that the desktop's file manager sees in a file of the extension $1 (made by sox; by
# name and by content, as GIO decides).
xdg_type() {
  local file=$WORK/types/sample.$1
  mkdir -p "$WORK/types"
  sox -n -r 8000 -c 1 -t "$(case $1 in oga) echo ogg ;; aif) echo aiff ;; *) echo "$1" ;; esac)" "$file" \
    synth 0.05 sine 440 2>/dev/null || fail "sox cannot make a .$1 file"
  gio info -a standard::content-type "$file" | sed -n 's/^ *standard::content-type: //p'
}
# "Open with" hands the editor the chosen files, any number of them, as local paths.
[ "$(key Exec)" = "sorvinta %F" ] || fail "Exec is '$(key Exec)'"
[ "$(key Icon)" = "$id" ] || fail "Icon '$(key Icon)' is not the installed icon's name $id"
# The file types of the five formats, each under the name this system's MIME database knows it
# by, and every claimed name one of the database's names or aliases.
mimes=";$(key MimeType)"
types=()
for ext in wav aif aiff aifc flac ogg oga mp3; do
  type=$(xdg_type "$ext")
  [[ $mimes == *";$type;"* ]] || fail "MimeType lacks $type (.$ext): $mimes"
  types+=("$type")
done
IFS=';' read -r -a claimed <<<"$(key MimeType)"
for type in "${claimed[@]}"; do
  [ -f "/usr/share/mime/$type.xml" ] || grep -q "^$type " /usr/share/mime/aliases ||
    fail "MimeType names $type, which the MIME database does not know"
done

# The AppStream metadata: valid, launching this entry, and claiming the entry's file types.
meta=$stage/usr/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net "$meta" >"$WORK/appstream" 2>&1 || fail "appstreamcli: $(cat "$WORK/appstream")"
[ "$(xmllint --xpath 'string(component/launchable[@type="desktop-id"])' "$meta")" = "$id.desktop" ] ||
  fail "the metadata does not launch $id.desktop"
diff <(tr ';' '\n' <<<"$(key MimeType)" | sed '/^$/d' | sort) \
  <(xmllint --xpath 'component/provides/mediatype/text()' "$meta" | sort) >"$WORK/types.diff" ||
  fail "the metadata's media types differ from the entry's MimeType: $(cat "$WORK/types.diff")"
# The manual pages and the completion where man and bash-completion look.
for page in sorvinta sorvinta-cli; do
  MANPATH=$stage/usr/share/man man -w "$page" 2>/dev/null | grep -q "^$stage/usr/share/man/man1/$page.1.gz$" ||
    fail "man does not find $page in the staged tree"
done
bash -n "$stage/usr/share/bash-completion/completions/sorvinta-cli" || fail "the completion script does not parse"

for size in "${sizes[@]}"; do
  png=$stage/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  got=$(identify -format '%m %wx%h' "$png" 2>&1) || fail "identify cannot read $png: $got"
  [ "$got" = "PNG ${size}x${size}" ] || fail "$png is '$got', not a ${size}x${size} PNG"
  # No time stamps: they would make every install's bytes differ.
  ! grep -qa -e tIME -e 'date:' "$png" || fail "$png carries a time stamp"
  # The picture, not a blank square: the tile's blue at the centre of the left edge's inside.
  blue=$(convert "$png" -format "%[fx:int(255*p{$((size / 5)),$((size / 2))}.b)]" info:)
  [ "$blue" -gt 200 ] || fail "$png has no blue tile where the window icon has one (blue $blue)"
done
svg=$stage/usr/share/icons/hicolor/scalable/apps/$id.svg
xmllint --noout "$svg" 2>"$WORK/xml" || fail "the SVG does not parse: $(cat "$WORK/xml")"
[ "$(xmllint --xpath 'local-name(/*)' "$svg")" = svg ] || fail "the SVG's root element is not <svg>"

for file in $(cd "$stage" && find . -type f ! -path './usr/bin/*'); do
  [ "$(stat -c %a "$stage/$file")" = 644 ] || fail "$file is mode $(stat -c %a "$stage/$file"), not 644"
done

# --- The same bytes on every install (no time stamps in the generated icons).
bash "$script" /usr "$WORK/again" "$editor" "$cli" >/dev/null 2>&1 || fail "second staged install failed"
diff -r "$stage" "$WORK/again" >"$WORK/diff" 2>&1 || fail "two installs differ: $(cat "$WORK/diff")"

# --- A real install (no DESTDIR) also refreshes the lookup caches, so the file types are known.
real=$WORK/real/usr
bash "$script" "$real" "" "$editor" "$cli" >"$WORK/out" 2>"$WORK/err" || fail "install without DESTDIR failed: $(cat "$WORK/err")"
while read -r file; do [ -f "$file" ] || fail "install without DESTDIR did not write $file"; done < <(expected_files "$real")
# For each type GIO, as a desktop asks it, offers the editor (its TryExec needs it on PATH).
for type in "${types[@]}"; do
  grep -q "^$type=.*$id.desktop" "$real/share/applications/mimeinfo.cache" ||
    fail "the MIME cache does not name the entry for $type"
  PATH="$real/bin:$PATH" XDG_DATA_HOME="$WORK/no-data" XDG_CONFIG_HOME="$WORK/no-config" \
    XDG_DATA_DIRS="$real/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}" gio mime "$type" >"$WORK/gio" 2>&1
  sed -n '/^Registered applications:/,/^[^[:space:]]/p' "$WORK/gio" | grep -qx $'\t'"$id.desktop" ||
    fail "GIO does not offer the editor for $type: $(cat "$WORK/gio")"
done
[ -s "$real/share/icons/hicolor/icon-theme.cache" ] || fail "no icon cache after a real install"

# --- Refusals: a clear message, status 2, nothing written.
missing=$WORK/no-such-program
cases=(
  "relative prefix|PREFIX must be an absolute path|usr/local|$WORK/bad"
  "missing editor|no built program at '$missing'|/usr|$WORK/bad|$missing|$cli"
  "missing tool|no built program at '$missing'|/usr|$WORK/bad|$editor|$missing"
  "three arguments|expected 2 or 4 arguments, got 3|/usr|$WORK/bad|$editor"
)
for row in "${cases[@]}"; do
  IFS='|' read -r -a fields <<<"$row"
  name=${fields[0]} message=${fields[1]}
  status=0
  bash "$script" "${fields[@]:2}" >"$WORK/out" 2>"$WORK/err" || status=$?
  [ "$status" -eq 2 ] || fail "$name: status $status, not 2"
  grep -qF "$message" "$WORK/err" || fail "$name: the message lacks '$message': $(cat "$WORK/err")"
  [ ! -e "$WORK/bad" ] || fail "$name: something was written under the destination"
done
echo "install: ok"
