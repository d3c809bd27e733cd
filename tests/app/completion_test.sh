#!/usr/bin/env bash
# The bash completion of sorvinta-cli, run as bash-completion runs it: the commands, each
# command's options as the tool's own help names them (so the two cannot drift apart), values of
# an option, and audio files by extension.
# Usage: completion_test.sh CLI COMPLETION_SCRIPT
set -uo pipefail
cli=$1
script=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ -r /usr/share/bash-completion/bash_completion ] || fail "bash-completion is not installed"
source /usr/share/bash-completion/bash_completion
source "$script"

# What completing the words "$@" (the last one being completed) offers, one per line, sorted.
complete_words() {
  COMP_WORDS=(sorvinta-cli "$@")
  COMP_CWORD=$#
  COMP_LINE="sorvinta-cli $*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _sorvinta_cli sorvinta-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

"$cli" --help >"$WORK/usage" 2>&1 || fail "sorvinta-cli --help failed"
mapfile -t commands < <(sed -n 's/^ *\(usage: \)\{0,1\}sorvinta-cli \([a-z][a-z-]*\).*/\2/p' "$WORK/usage" | sort -u)
offered=$(complete_words "")
for command in "${commands[@]}"; do
  grep -qx -- "$command" <<<"$offered" || fail "the command $command is not offered: $offered"
  # The command's options: its entries of the overall help (with their continued lines), and
  # its own help where it has one.
  awk -v c="$command" '/sorvinta-cli [a-zA-Z-]+/ { on = ($0 ~ ("sorvinta-cli " c "( |$)")) } on' "$WORK/usage" >"$WORK/help"
  if "$cli" "$command" --help >"$WORK/own" 2>&1; then cat "$WORK/own" >>"$WORK/help"; fi
  options=$(complete_words "$command" --)
  for option in $(grep -oE -- '--[a-z][a-z-]*' "$WORK/help" | sort -u); do
    grep -qx -- "$option" <<<"$options" || fail "$command: $option is not offered ($(tr '\n' ' ' <<<"$options"))"
  done
done

[ "$(complete_words write-loop a.wav b.wav --tag "")" = "$(printf 'both\nend\nlength')" ] ||
  fail "--tag values: $(complete_words write-loop a.wav b.wav --tag "")"
[ "$(complete_words convert a.wav b.aiff --to "")" = "$(printf 'aiff\nflac\nogg\nwav')" ] || fail "convert --to values"
# The search modes as the tool's help lists them.
modes=$(sed -n 's/.*--mode \([a-z|]*\).*/\1/p' <("$cli" find-loop --help) | head -n 1 | tr '|' '\n' | sort)
[ -n "$modes" ] && [ "$(complete_words find-loop a.wav --mode "")" = "$modes" ] ||
  fail "--mode values: $(complete_words find-loop a.wav --mode "" | tr '\n' ' '), the tool's: $(tr '\n' ' ' <<<"$modes")"
[ "$(complete_words render a.wav b.wav --to "")" = "$(printf 'flac\nogg\nwav')" ] || fail "render --to values"

mkdir -p "$WORK/files/sub"
touch "$WORK/files/"{song.wav,loop.FLAC,take.ogg,notes.txt,report.csv}
cd "$WORK/files"
[ "$(complete_words info "")" = "$(printf 'loop.FLAC\nsong.wav\nsub\ntake.ogg')" ] ||
  fail "info offers $(complete_words info "" | tr '\n' ' ')"
[ "$(complete_words import-loops "")" = "$(printf 'report.csv\nsub')" ] ||
  fail "import-loops offers $(complete_words import-loops "" | tr '\n' ' ')"
[ "$(complete_words split song.wav "")" = "sub" ] || fail "split's OUTDIR offers $(complete_words split song.wav "")"
echo "completion: ${#commands[@]} commands with their options"
