#!/usr/bin/env bash
# make_material.sh - generates the end-to-end benchmark's recordings, once, the same bytes every time.
#
# usage: bench/make_material.sh [--verify] [BUILD_DIR [NAME...]]
#   BUILD_DIR  a build with -DENABLE_BENCH=ON, for bench/make_recording (default: build-bench;
#              built here if missing)
#   NAME       the recordings to make (default: all but the quick ones and the corpora's); see the
#              table below
#   --verify   make each NAME again in a scratch directory and compare the bytes with the stored
#              one: catches a generator, fluidsynth or sox that no longer gives the same audio
#
# For each NAME, in ${BENCH_DATA:-/tmp/stereo-ratio-bench}:
#   NAME.raw   what the tool reads: 64000 zero bytes, then the frames
#   NAME.pcm   the frames alone, for flac
#   NAME.info  frames, length, generation time, MD5 of NAME.pcm
# Existing files are kept, so the material is generated once and reused.
#
# Kinds (all 44.1 kHz stereo, 16 bits, made from Debian packages only, nothing downloaded):
#   band   songs from bench/make_midi.py rendered by fluidsynth with FluidR3_GM.sf2, then
#          normalised to -1 dBFS by sox without dither. fluidsynth gives the same bytes run
#          after run with one synthesis thread and a fixed period: with synth.cpu-cores=2
#          the voices are summed in varying order, and the period size moves events.
#   drums  songs on Hydrogen's sampled kits sequenced with sox by bench/make_drums.py
#   music, loud  the synthetic tones of bench/make_recording (loud: near full scale)
#   silence      digital silence: every sample 0
# The 60-minute band and drums are a run of different songs (tempo, key, instruments, kit),
# not a short block repeated.
set -eu -o pipefail
caller=$PWD
# A path given on the command line or in BENCH_DATA, as seen from the repository's root.
from_caller() { case "$1" in /*) echo "$1" ;; *) echo "$caller/$1" ;; esac; }
cd "$(dirname "$0")/.."

verify=0
if [ "${1:-}" = --verify ]; then verify=1; shift; fi
build='build-bench'
if [ $# -gt 0 ]; then build=$(from_caller "$1"); shift; fi
data=$(from_caller "${BENCH_DATA:-/tmp/stereo-ratio-bench}")
python=/usr/bin/python3  # Debian's: another python3 may come first on PATH
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
header_bytes=64000

# name kind seconds seed
table=(
  "band band 240 1"           "drums drums 240 1"
  "music_10min music 600 1"   "loud_10min loud 600 2"
  "band_60min band 3600 2"    "drums_60min drums 3600 2"
  "music_60min music 3600 3"  "loud_60min loud 3600 4"
  "silence_60min silence 3600 0"
  "quick_band band 6 1"       "quick_drums drums 6 1"
  "quick_music music 5 1"     "quick_loud loud 5 2"
  "quick_silence silence 5 0"
  # The corpora of bench/targets.sh --corpus: sixteen 30-second clips and four
  # 4-minute songs (band and drums above and two more).
  "song_band_2 band 240 3"    "song_drums_2 drums 240 3"
)
for clip in 1 2 3 4 5 6 7 8; do
  table+=("clip_band_$clip band 30 $((10 + clip))" "clip_drums_$clip drums 30 $((10 + clip))")
done
if [ $# -eq 0 ]; then
  mapfile -t everything < <(printf '%s\n' "${table[@]}" | awk '$1 !~ /^(quick|clip|song)_/ { print $1 }')
  set -- "${everything[@]}"
fi

for tool in fluidsynth sox soxi "$python"; do
  command -v "$tool" >/dev/null || {
    echo "make_material.sh: needs $tool (Debian: fluidsynth fluid-soundfont-gm hydrogen-drumkits sox)" >&2
    exit 1
  }
done
[ -f "$soundfont" ] || { echo "make_material.sh: needs $soundfont (Debian: fluid-soundfont-gm)" >&2; exit 1; }

# Writes the frames of one recording to $4 (no header); $5 is a scratch directory.
generate() {
  local kind=$1 seconds=$2 seed=$3 out=$4 work=$5
  local frames=$((seconds * 44100))
  case "$kind" in
    band)
      "$python" bench/make_midi.py "$seconds" "$seed" "$work/song.mid"
      # Gain 0.25 leaves the float render below full scale, where sox would clip it on reading.
      fluidsynth -q -n -i -o synth.cpu-cores=1 -z 64 -r 44100 -g 0.25 -R 1 -C 1 \
        -T raw -O float -E little -F "$work/song.f32" "$soundfont" "$work/song.mid" >"$work/fluidsynth.log" 2>&1 ||
        { cat "$work/fluidsynth.log" >&2; return 1; }
      # fluidsynth stops with the last event; pad or cut to the exact length, then normalise.
      local rendered=$(($(stat -c %s "$work/song.f32") / 8)) fit
      if [ "$rendered" -lt "$frames" ]; then fit=(pad 0 "$((frames - rendered))s"); else fit=(trim 0 "${frames}s"); fi
      sox -D -t raw -e floating-point -b 32 -c 2 -r 44100 -L "$work/song.f32" \
        -t raw -e signed-integer -b 16 -L "$out" "${fit[@]}" gain -n -1 2>"$work/sox.log"
      if grep -q clip "$work/sox.log"; then cat "$work/sox.log" >&2; return 1; fi
      ;;
    drums)
      "$python" bench/make_drums.py "$seconds" "$seed" "$work" "$out"
      ;;
    music | loud)
      "$build/bench/make_recording" "$seconds" "$kind" "$seed" 2>"$work/make_recording.log" |
        tail -c +$((header_bytes + 1)) >"$out"
      ;;
    silence)
      head -c $((frames * 4)) /dev/zero >"$out"
      ;;
  esac
}

need_build=0
for name in "$@"; do
  entry=$(printf '%s\n' "${table[@]}" | awk -v n="$name" '$1 == n')
  [ -n "$entry" ] || { echo "make_material.sh: no recording named $name" >&2; exit 64; }
  case "$entry" in *" music "* | *" loud "*) need_build=1 ;; esac
done
if [ "$need_build" = 1 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENABLE_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
  fi
  cmake --build "$build" --target make_recording >/dev/null
fi

mkdir -p "$data"
for name in "$@"; do
  read -r _ kind seconds seed < <(printf '%s\n' "${table[@]}" | awk -v n="$name" '$1 == n')
  if [ "$verify" = 1 ]; then
    [ -f "$data/$name.pcm" ] || { echo "make_material.sh: $name: nothing to verify" >&2; exit 1; }
    work=$(mktemp -d "$data/verify-$name.XXXXXX")
    generate "$kind" "$seconds" "$seed" "$work/again.pcm" "$work"
    if cmp -s "$work/again.pcm" "$data/$name.pcm" &&
      cmp -s <(head -c "$header_bytes" /dev/zero; cat "$work/again.pcm") "$data/$name.raw"; then
      echo "$name: generated again, the same bytes"
      rm -rf "$work"
    else
      echo "make_material.sh: $name: generated again, different bytes (kept in $work)" >&2
      exit 1
    fi
    continue
  fi
  [ -f "$data/$name.raw" ] && [ -f "$data/$name.pcm" ] && [ -f "$data/$name.info" ] && continue
  work=$(mktemp -d "$data/work-$name.XXXXXX")
  started=$EPOCHREALTIME
  generate "$kind" "$seconds" "$seed" "$work/$name.pcm" "$work"
  { head -c "$header_bytes" /dev/zero; cat "$work/$name.pcm"; } >"$work/$name.raw"
  took=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  frames=$(($(stat -c %s "$work/$name.pcm") / 4))
  md5=$(md5sum <"$work/$name.pcm" | cut -d' ' -f1)
  printf '%s: %s, %d frames (%d s), generated in %s s, pcm md5 %s\n' \
    "$name" "$kind" "$frames" "$((frames / 44100))" "$took" "$md5" >"$work/$name.info"
  mv "$work/$name.pcm" "$work/$name.raw" "$data/"
  mv "$work/$name.info" "$data/"
  rm -rf "$work"
  cat "$data/$name.info"
done
