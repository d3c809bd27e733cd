#!/usr/bin/env bash
# Decoding 10 minutes of stereo 44.1 kHz of each kind: the core's decoders natively and in the
# module under Node, beside the reference decoders to /dev/null (cat for WAV, flac -d, oggdec,
# mpg123), all from one run on the same files.
#   bench/decode_bench.sh [--native DIR] [--wasm DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
native="$root/build/native"
wasm="$root/build/wasm"
while [ $# -gt 0 ]; do
  case "$1" in
    --native) native="$2"; shift 2 ;;
    --wasm) wasm="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
sox -D -n -r 44100 -c 2 -b 16 s16.wav synth 600 sine 440 sine 661 synth 600 pinknoise amod 0.1 1
flac -s -f -o s16.flac s16.wav
oggenc -Q -o s16.ogg s16.wav
lame --quiet -b 192 s16.wav s16.mp3
ms() { local t0 t1; t0=$(date +%s%N); "$@" >/dev/null 2>&1; t1=$(date +%s%N); echo $(((t1 - t0) / 1000000)); }
echo "kind	bytes	reference	ref ms	native ms	module ms"
for kind in wav flac ogg mp3; do
  f="s16.$kind"
  case "$kind" in
    wav) ref="cat"; r=$(ms cat "$f") ;;
    flac) ref="flac -d"; r=$(ms sh -c 'flac -s -d -c "$1" >/dev/null' _ "$f") ;;
    ogg) ref="oggdec"; r=$(ms oggdec -Q -o /dev/null "$f") ;;
    mp3) ref="mpg123"; r=$(ms mpg123 -q -w /dev/null "$f") ;;
  esac
  n=$("$native/bench/sorvinta_decode_bench" "$f" | cut -f3)
  m=$(node "$root/bench/decode_bench.mjs" "$wasm/core/wasm/sorvinta-core.js" "$f" | cut -f3)
  echo "$kind	$(stat -c %s "$f")	$ref	$r	$n	$m"
done
