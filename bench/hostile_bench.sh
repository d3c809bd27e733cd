#!/usr/bin/env bash
# The tool on the large hostile files of the probe, each beside a reference from the same run:
#   info and write-loop of a FLAC carrying 400 MB of padding blocks of 4 bytes each (100 million
#   blocks)                                   vs  cat of the same file
#   info of a WAV of 1,000,000 smpl loop records (24 MB)   vs  cat of the same file
# Wall time and peak resident memory come from /usr/bin/time. The files are made with sox and perl
# in a temporary folder that is removed at the end.
#   bench/hostile_bench.sh [--cli PATH]   (default: build/sorvinta-cli)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cli="$root/build/sorvinta-cli"
while [ $# -gt 0 ]; do
  case "$1" in
    --cli) cli="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
for tool in sox perl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done
[ -x "$cli" ] || { echo "no $cli: build the native tree first" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

measure() {  # LABEL COMMAND...
  local label="$1"
  shift
  /usr/bin/time -f "$label: %e s, peak %M KB" "$@" >/dev/null 2>"$work/time" || true
  tail -n 1 "$work/time"
}

echo "== making the files in $work"
sox -n -r 44100 -c 2 -b 16 "$work/tone.flac" synth 1 sine 440 2>/dev/null
# STREAMINFO is the first block (4 + 34 bytes) and sox writes more blocks after it, so the padding
# blocks go in between without touching any last-block flag.
{
  head -c 42 "$work/tone.flac"
  perl -e 'print "\x01\x00\x00\x00" x 100_000_000'
  tail -c +43 "$work/tone.flac"
} >"$work/padded.flac"
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 1 sine 440 2>/dev/null
perl -e '
  open my $in, "<:raw", $ARGV[0] or die; local $/; my $w = <$in>;
  my $n = 1_000_000;
  my $smpl = pack("V9", 0, 0, 22676, 60, 0, 0, 0, $n, 0)
    . join("", map { pack("V6", $_, 0, $_ % 40000, $_ % 40000 + 99, 0, 0) } 0 .. $n - 1);
  $w .= "smpl" . pack("V", length $smpl) . $smpl;
  substr($w, 4, 4) = pack("V", length($w) - 8);
  open my $out, ">:raw", $ARGV[1] or die; print $out $w;' "$work/tone.wav" "$work/many.wav"
ls -l "$work/padded.flac" "$work/many.wav" | awk '{print $5, $9}'

echo "== FLAC with 100 million padding blocks"
measure "cat (reference)" cat "$work/padded.flac"
measure "info" "$cli" info "$work/padded.flac"
measure "write-loop to a new file" "$cli" write-loop "$work/padded.flac" "$work/out.flac" --start 10 --end 1000
echo "== WAV with 1,000,000 loop records"
measure "cat (reference)" cat "$work/many.wav"
measure "info" "$cli" info "$work/many.wav"
