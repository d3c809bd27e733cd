#!/usr/bin/env bash
# The batch commands on many small files, natively, each beside a reference from the same run:
#   report over a folder of 1000 files   vs  cat of the same 1000 files
#   find-loop over 100 files             vs  sox decoding the same 100 files
# Wall time and peak resident memory come from /usr/bin/time (for a shell loop of sox calls, the
# peak is that of the largest single process). The files (WAV, AIFF, FLAC, Ogg Vorbis, MP3, with
# loops where the kind holds one) are made by sox, lame and the tool itself in a temporary folder
# that is removed at the end.
#   bench/batch_bench.sh [--cli PATH]   (default: build/sorvinta-cli)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cli="$root/build/sorvinta-cli"
while [ $# -gt 0 ]; do
  case "$1" in
    --cli) cli="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
for tool in sox lame /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done
[ -x "$cli" ] || { echo "no $cli: build the native tree first" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One base file per kind and variant; the folders get copies of them, so only the base files
# cost encoding time. Variants differ in rate, channels and length.
mkdir -p "$work/base"
make_base() {  # NAME SECONDS RATE CHANNELS FREQ
  local name="$1" seconds="$2" rate="$3" channels="$4" freq="$5" b="$work/base/$1"
  sox -n -r "$rate" -c "$channels" -b 16 "$b.wav" synth "$seconds" pluck "$freq" synth "$seconds" sine amod 0.5 \
    gain -3 2>/dev/null
  sox "$b.wav" "$b.aiff"
  sox "$b.wav" "$b.flac"
  sox "$b.wav" -C 3 "$b.ogg"
  lame --quiet "$b.wav" "$b.mp3"
  local frames=$((seconds * rate)) kind
  for kind in wav aiff flac ogg; do
    "$cli" write-loop "$b.$kind" "$b.loop.$kind" --start $((frames / 4)) --end $((frames - frames / 8)) \
      --tag both >/dev/null
    mv "$b.loop.$kind" "$b.$kind"
  done
}

echo "== making the files in $work"
make_base a 2 44100 2 220
make_base b 3 48000 2 330
make_base c 2 22050 1 440
make_base d 4 32000 1 262
# 1000 files in 5 folders (one per kind), 200 each, cycling through the variants.
mkdir -p "$work/report"
for kind in wav aiff flac ogg mp3; do
  mkdir -p "$work/report/$kind"
  for i in $(seq -w 1 200); do
    v=$(printf 'abcd' | cut -c$(((10#$i % 4) + 1)))
    cp "$work/base/$v.$kind" "$work/report/$kind/$i.$kind"
  done
done
# 100 files of 20 seconds for the loop search: 20 per kind, each tone its own.
mkdir -p "$work/find"
for i in $(seq -w 1 20); do
  f="$work/find/$i"
  sox -n -r 44100 -c 2 -b 16 "$f.wav" synth 20 pluck $((200 + 10#$i * 7)) synth 20 sine amod 0.25 gain -3 \
    2>/dev/null
  sox "$f.wav" "$f.aiff"
  sox "$f.wav" "$f.flac"
  sox "$f.wav" -C 3 "$f.ogg"
  lame --quiet "$f.wav" "$f.mp3"
done
bytes=$(du -sb "$work/report" | cut -f1)
echo "report folder: $(find "$work/report" -type f | wc -l) files, $((bytes / 1024)) KiB"
bytes=$(du -sb "$work/find" | cut -f1)
echo "find-loop files: $(find "$work/find" -type f | wc -l) files, $((bytes / 1024)) KiB"

# Runs a command under /usr/bin/time; prints "LABEL: wall s, peak MB".
measure() {  # LABEL COMMAND...
  local label="$1"
  shift
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
    echo "$label failed:" >&2
    tail -5 "$work/err.txt" >&2
    exit 1
  }
  read -r wall kb <"$work/time.txt"
  printf '%-44s %8.2f s %8.1f MB\n' "$label" "$wall" "$(echo "$kb / 1024" | bc -l)"
}

echo "== report over 1000 files"
measure "cat of the 1000 files" bash -c "find '$work/report' -type f -print0 | sort -z | xargs -0 cat"
measure "sorvinta-cli report DIR" "$cli" report "$work/report"
echo "report rows: $(($(grep -c '' "$work/out.txt") - 1)) (besides the header)"

echo "== find-loop over 100 files"
mapfile -d '' finds < <(find "$work/find" -type f -print0 | sort -z)
measure "sox decoding the 100 files (one by one)" bash -c 'for f in "$@"; do sox "$f" -t raw /dev/null; done' _ \
  "${finds[@]}"
measure "sorvinta-cli find-loop FILE... (100)" "$cli" find-loop "${finds[@]}"
echo "find-loop results: $(grep -c '"candidates"' "$work/out.txt") files with candidates"
