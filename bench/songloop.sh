#!/usr/bin/env bash
# The song loop search on a development set of real game music, freely licensed, from Debian's
# packages hyperrogue-music and asc-music (installed here when missing; the default tests do not
# need them). Six tracks become game-style files the way composers deliver them: the track's
# opening as the intro, a stretch of it as the loop body twice, then the body's start fading
# out over 10 s, so that the loop is known (IN = the intro's length, the body's length). Two of
# them are encoded to Ogg Vorbis and FLAC, so the repeat is not bit-exact in every file. Six more
# are left as they are (tracks that only restart), and two made-up files have no repeat at all.
# The files are made in a temporary folder that is removed at the end.
#   bench/songloop.sh [--native DIR]   (default: build/native)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
native="$root/build/native"
while [ $# -gt 0 ]; do
  case "$1" in
    --native) native="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if ! dpkg -s hyperrogue-music asc-music >/dev/null 2>&1; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends hyperrogue-music asc-music
fi
hr=/usr/share/hyperrogue/music
asc=/usr/share/games/asc/music
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
list="$work/list"

# game NAME SOURCE INTRO_S BODY_S EXT: intro, body twice, the body's start fading out.
game() {
  local name=$1 src=$2 intro=$3 body=$4 ext=$5
  sox "$src" "$work/src.wav"
  local rate i e
  rate=$(soxi -r "$work/src.wav")
  i=$(awk -v r="$rate" -v s="$intro" 'BEGIN { printf "%d", r * s }')
  e=$(awk -v r="$rate" -v s="$intro" -v b="$body" 'BEGIN { printf "%d", r * (s + b) }')
  sox "|sox $work/src.wav -p trim 0 ${e}s" "|sox $work/src.wav -p trim ${i}s =${e}s" \
    "|sox $work/src.wav -p trim ${i}s 10 fade t 0 10 10" "$work/$name.$ext"
  echo "$work/$name.$ext $i $((e - i))" >>"$list"
}
game graveyard "$hr/hr3-graveyard.ogg" 7 55 wav
game hell "$hr/hr3-hell.ogg" 11.3 61.7 wav
game rlyeh "$hr/hr3-rlyeh.ogg" 4.2 70 ogg
game laboratory "$hr/hr3-laboratory.ogg" 9.5 42.25 flac
game frontiers "$asc/frontiers.mp3" 15 80 wav
game machine_wars "$asc/machine_wars.mp3" 6.6 90 wav
for t in hr3-caves hr3-crossroads hr3-desert hr-savino-ocean hr-domina-hunting; do
  sox "$hr/$t.ogg" "$work/$t.wav"
  echo "$work/$t.wav 0 0" >>"$list"
done
sox "$asc/time_to_strike.mp3" "$work/time_to_strike.wav"
echo "$work/time_to_strike.wav 0 0" >>"$list"
sox -n -r 44100 -c 2 "$work/chirp.wav" synth 60 sine 80-6000 vol 0.5
sox -n -r 44100 -c 2 "$work/pinknoise.wav" synth 60 pinknoise vol 0.3
echo "$work/chirp.wav 0 -1" >>"$list"
echo "$work/pinknoise.wav 0 -1" >>"$list"
"$native/bench/songloop_bench" "$list"
