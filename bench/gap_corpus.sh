#!/usr/bin/env bash
# gap_corpus.sh - the README's worked example: a corpus of twenty recordings measured with the
# ladder and a real coder beside it, and the gap between them decomposed, file by file and over
# the corpus.
#
# usage: bench/gap_corpus.sh [--coder CODER] [BUILD_DIR]
#   BUILD_DIR      a build with -DENABLE_BENCH=ON (default build-bench; configured here if missing)
#   --coder CODER  the reference, as --reference takes it (default flac, i.e. flac -8)
#
# The corpus, in ${BENCH_DATA:-/tmp/stereo-ratio-bench}/gap_corpus (made once, the same bytes
# every time): rendered music and drums from bench/make_material.sh (two 4-minute songs of each,
# four 30-second clips of each), its synthetic tones (music, loud), a steady two-tone chord and
# white noise made by sox, the first minute of the band song with identical channels and with
# the right channel inverted, and three test recordings (real drum samples on both channels, a
# correlated sine, a clipped square). Each is measured once with
# `--explain --segment=0 --reference=CODER -f jsonl`.
#
# The table gives, for each file, both channels' bits per value under R3 (the measured scheme),
# R4 (refitted per segment, with its coefficients), R5 (R4's values under the adaptive model)
# and the reference coder, and the steps between them: R3 -> R4 (the whole-file fit),
# R4 -> R5 (the static model), R5 -> reference (what the scheme's form still misses). The last
# line adds up the corpus: every file's bits (bits per value times the values it counts) over
# every file's values, so that long files weigh as much as their length.
set -eu -o pipefail
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

coder=flac
while [ $# -gt 0 ]; do
  case "$1" in
    --coder) coder=$2; shift 2 ;;
    -*) usage_error "unknown option $1 (see the top of bench/$bench_name)" ;;
    *) break ;;
  esac
done
enter_repository
build='build-bench'
[ $# -gt 0 ] && build=$(from_caller "$1")

need_programs "time, sox" sox
build_targets "$build" stereo-ratio make_recording
tool=$build/stereo-ratio
songs=(band drums song_band_2 song_drums_2)
clips=(clip_band_1 clip_band_2 clip_band_3 clip_band_4 clip_drums_1 clip_drums_2 clip_drums_3
  clip_drums_4)
make_recordings "$build" "${songs[@]}" "${clips[@]}" quick_music quick_loud
make_scratch
corpus=$data/gap_corpus
mkdir -p "$corpus"
# NAME.raw in the corpus from headerless PCM on stdin, made once.
keep() {
  [ -f "$corpus/$1.raw" ] && { cat >/dev/null; return; }
  { head -c 64000 /dev/zero; cat; } >"$corpus/$1.raw.new" && mv "$corpus/$1.raw.new" "$corpus/$1.raw"
}
raw_pcm=(-t raw -e signed-integer -b 16 -c 2 -r 44100 -L)
for name in "${songs[@]}" "${clips[@]}"; do keep "$name" <"$data/$name.pcm"; done
keep music_tones <"$data/quick_music.pcm"
keep loud_tones <"$data/quick_loud.pcm"
sox -n "${raw_pcm[@]}" - synth 30 sine 440 sine 660 gain -6 | keep chord
sox -n "${raw_pcm[@]}" - synth 30 whitenoise whitenoise gain -1 | keep white_noise
sox "${raw_pcm[@]}" "$data/band.pcm" "${raw_pcm[@]}" - trim 0 60 remix 1 1 | keep band_identical
sox "${raw_pcm[@]}" "$data/band.pcm" "${raw_pcm[@]}" - trim 0 60 remix 1 1v-1 | keep band_inverted
for name in real_drums_mono_both_channels_n256071 n20000_sine_correlated n8000_square_clipped; do
  [ -f "$corpus/$name.raw" ] || cp "tests/vectors/$name.raw" "$corpus/$name.raw"
done

files=()
for name in "${songs[@]}" "${clips[@]}" music_tones loud_tones chord white_noise band_identical \
  band_inverted real_drums_mono_both_channels_n256071 n20000_sine_correlated n8000_square_clipped; do
  files+=("$corpus/$name.raw")
done
"$tool" -f jsonl --explain --segment=0 "--reference=$coder" "${files[@]}" >"$scratch/rows.jsonl" ||
  [ $? = 1 ]  # a cut or a note is a row too

echo "# $command_line"
echo "# $tool from $(provenance "$tool"); $(machine)"
/usr/bin/python3 - "$scratch/rows.jsonl" <<'EOF'
import json, os, sys

rows = [json.loads(line) for line in open(sys.argv[1])]
coder = rows[0]["reference_coder"]
print(f"# {len(rows)} recordings; both channels' bits per value; reference {coder} "
      f"({rows[0]['reference_library']}); steps: to - from")
head = ("recording", "seconds", "R3", "R4", "R5", coder, "R3->R4", "R4->R5", f"R5->ref", "R3 ratio",
        "ref ratio")
form = "%-38s %8s %9s %9s %9s %9s %9s %9s %9s %9s %9s"
print(form % head)
totals = {key: 0.0 for key in ("r3", "r4", "r5", "ref", "values", "frames", "r3_bytes")}
for row in rows:
    n = row["frames"]
    values = 2 * (n - 1)
    r3, r4, r5 = (row[f"both_r{r}_bits_per_value"] for r in (3, 4, 5))
    ref = row["reference_bits_per_value"]
    totals["r3"] += r3 * values
    totals["r4"] += r4 * values
    totals["r5"] += r5 * values
    totals["ref"] += ref * 2 * n
    totals["values"] += values
    totals["frames"] += n
    ratio = (row["lead_ratio"] + row["follow_ratio"]) / 2
    totals["r3_bytes"] += ratio * 4 * n
    print(form % (os.path.basename(row["file"])[:-4], f"{n / 44100:.1f}", f"{r3:.3f}",
                  f"{r4:.3f}", f"{r5:.3f}", f"{ref:.3f}", f"{r4 - r3:+.3f}", f"{r5 - r4:+.3f}",
                  f"{ref - r5:+.3f}", f"{ratio:.3f}", f"{row['reference_ratio']:.3f}"))
r3, r4, r5 = (totals[k] / totals["values"] for k in ("r3", "r4", "r5"))
ref = totals["ref"] / (2 * totals["frames"])
print(form % ("corpus (all bits over all values)", f"{totals['frames'] / 44100:.0f}",
              f"{r3:.3f}", f"{r4:.3f}", f"{r5:.3f}", f"{ref:.3f}", f"{r4 - r3:+.3f}",
              f"{r5 - r4:+.3f}", f"{ref - r5:+.3f}", f"{totals['r3_bytes'] / (4 * totals['frames']):.3f}",
              f"{totals['ref'] / 8 / (4 * totals['frames']):.3f}"))
gap = ref - r3
if gap != 0:
    print(f"# of the gap R3 -> {coder} ({gap:+.3f} bits per value): the whole-file fit "
          f"{(r4 - r3) / gap:.0%}, the static model {(r5 - r4) / gap:.0%}, the scheme's form "
          f"{(ref - r5) / gap:.0%}")
EOF
