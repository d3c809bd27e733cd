#!/usr/bin/env bash
# The manual pages: man reads them without a warning, and every command and option the tool's
# own help names (sorvinta-cli --help and each COMMAND --help) is in sorvinta-cli(1), so the page
# cannot fall behind the tool.
# Usage: man_test.sh CLI MAN_DIR
set -euo pipefail
cli=$1
pages=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for page in sorvinta.1 sorvinta-cli.1; do
  LC_ALL=C.UTF-8 MANWIDTH=100 man --warnings -E UTF-8 -l "$pages/$page" >"$WORK/$page.txt" 2>"$WORK/$page.err" ||
    fail "man cannot read $page: $(cat "$WORK/$page.err")"
  [ ! -s "$WORK/$page.err" ] || fail "man warns on $page: $(cat "$WORK/$page.err")"
  grep -q '^NAME' "$WORK/$page.txt" || fail "$page has no NAME section"
done
text=$WORK/sorvinta-cli.1.txt
# Hyphenation at line ends would split names; render once more without it for the look-ups.
LC_ALL=C.UTF-8 MANWIDTH=1000 man -E UTF-8 -l "$pages/sorvinta-cli.1" 2>/dev/null | sed 's/‐/-/g' >"$text"

"$cli" --help >"$WORK/usage" 2>&1 || fail "sorvinta-cli --help failed: $(cat "$WORK/usage")"
mapfile -t commands < <(sed -n 's/^ *\(usage: \)\{0,1\}sorvinta-cli \([a-z][a-z-]*\).*/\2/p' "$WORK/usage" | sort -u)
[ "${#commands[@]}" -ge 5 ] || fail "found only ${#commands[@]} commands in sorvinta-cli --help: $(cat "$WORK/usage")"
cp "$WORK/usage" "$WORK/all-help"
for command in "${commands[@]}"; do
  # The page lists each command as an entry of its own.
  grep -Eq "^ {7}$command( |$)" "$text" || fail "sorvinta-cli(1) has no entry for the command $command"
  if "$cli" "$command" --help >"$WORK/help" 2>&1 && grep -q '^usage:' "$WORK/help"; then
    cat "$WORK/help" >>"$WORK/all-help"
  fi
done
mapfile -t options < <(grep -oE -- '--[a-z][a-z-]*' "$WORK/all-help" | sort -u)
[ "${#options[@]}" -ge 10 ] || fail "found only ${#options[@]} options in the tool's help"
missing=()
for option in "${options[@]}"; do
  grep -Fq -- "$option" "$text" || missing+=("$option")
done
[ "${#missing[@]}" -eq 0 ] || fail "options the tool's help names and sorvinta-cli(1) does not: ${missing[*]}"
# And each value of an option that lists them ("--to wav|aiff|flac|ogg").
mapfile -t values < <(grep -oE -- '--[a-z][a-z-]* [a-z0-9]+(\|[a-z0-9]+)+' "$WORK/all-help" | cut -d' ' -f2 | tr '|' '\n' | sort -u)
for value in "${values[@]}"; do
  grep -qw -- "$value" "$text" || missing+=("$value")
done
[ "${#missing[@]}" -eq 0 ] || fail "values the tool's help lists and sorvinta-cli(1) does not: ${missing[*]}"
echo "man pages: ${#commands[@]} commands and ${#options[@]} options of the tool in sorvinta-cli(1)"
