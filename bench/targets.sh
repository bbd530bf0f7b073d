#!/usr/bin/env bash
# targets.sh - the speed and memory targets, each against the floor measured in the same rounds:
# the bare range recurrence over the recording's own symbols (bench/chain_floor).
#
# usage: bench/targets.sh [--quick] [--repeat N] [--only NAME,...] [--no-corpus] [BUILD_DIR]
#   BUILD_DIR     configured with -DENABLE_BENCH=ON (default: build-bench; configured and built here)
#   --quick       a few seconds of band and drums, a corpus of two, one round: shows the script and
#                 the programs still work (CI)
#   --repeat N    rounds (default 5; recordings of an hour take at most 3)
#   --only NAME,...  these recordings only (names as in bench/make_material.sh)
#   --no-corpus   leave out the corpora
#
# Recording by recording, each round runs, in turn and the first one changing from round to round:
# the tool at its defaults, the tool on one thread (--threads 1), flac -8 on the same audio, and
# bench/chain_floor, which prints the time of the bare recurrence over the recording's symbols
# with each channel's chain on a core of its own ("floor2") and with both walked side by side on
# one core ("floor1"). Each figure is set against its floor round by round (the tool's whole
# process, the floor's walks alone), and the medians of those ratios are the figures judged:
#   1  default run <= 1.15 x floor2 (floor1 where the process may use one CPU only)
#   2  one thread <= 1.15 x floor1
#   3  peak resident memory <= 32 MB, both ways
# Then the corpora, each round running in turn the tool with -j 2 over all the files and flac -8
# run two at a time over the same files (xargs -P2): sixteen 30-second clips and four 4-minute
# songs.
#   4  -j 2 over each corpus: wall time <= 0.5 x flac -8 run two at a time
#   5  the clips' cost per frame with -j 2 within 1.3 x that of the hour-long band and drums
#      measured above at the defaults (their mean; both use both cores), in wall time; the same
#      in CPU time beside it, which a loaded machine leaves nearly as it is
# The machine is shared and noisy: ratios of alternating runs hold when absolute times drift.
set -eu -o pipefail
export LC_ALL=C  # a decimal point in EPOCHREALTIME and in awk
command_line=$(printf ' %q' "$0" "$@")
command_line=${command_line# }
caller=$PWD
from_caller() { case "$1" in /*) echo "$1" ;; *) echo "$caller/$1" ;; esac; }

quick=0 repeat='' only='' corpus=1
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; shift ;;
    --repeat) repeat=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --no-corpus) corpus=0; shift ;;
    -*) echo "targets.sh: unknown option $1 (see the top of bench/targets.sh)" >&2; exit 64 ;;
    *) break ;;
  esac
done
cd "$(dirname "$0")/.."
# shellcheck source=bench/timing.sh
. bench/timing.sh
build='build-bench'
[ $# -gt 0 ] && build=$(from_caller "$1")
data=$(from_caller "${BENCH_DATA:-/tmp/stereo-ratio-bench}")
if [ "$quick" = 1 ]; then
  recordings=(quick_band quick_drums)
  clips=(quick_band quick_drums) songs=()
else
  recordings=(band drums band_60min drums_60min clip_band_1 clip_drums_1)
  clips=() songs=(band drums song_band_2 song_drums_2)
  for i in 1 2 3 4 5 6 7 8; do clips+=("clip_band_$i" "clip_drums_$i"); done
fi
[ -n "$only" ] && IFS=, read -ra recordings <<<"$only"
[ "$corpus" = 1 ] || clips=() songs=()
repeat=${repeat:-$([ "$quick" = 1 ] && echo 1 || echo 5)}
[[ "$repeat" =~ ^[1-9][0-9]*$ ]] || { echo "targets.sh: --repeat wants a positive count" >&2; exit 64; }

gnu_time=/usr/bin/time
flac_argv=(-8)
for program in "$gnu_time" flac; do
  command -v "$program" >/dev/null || { echo "targets.sh: needs $program (Debian: time, flac)" >&2; exit 1; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENABLE_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target stereo-ratio chain_floor make_recording >/dev/null
tool=$build/stereo-ratio
floor=$build/bench/chain_floor
mapfile -t everything < <(printf '%s\n' "${recordings[@]}" "${clips[@]}" "${songs[@]}" | sort -u)
BENCH_DATA=$data bench/make_material.sh "$build" "${everything[@]}" >&2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "targets.sh: $*" >&2; cat "$scratch/stderr.txt" >&2; exit 1; }
frames_of() { echo $(($(stat -L -c %s "$data/$1.pcm") / 4)); }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo "# $command_line"
echo "# tool: $tool from $(provenance "$tool")"
echo "# flac: $(flac --version) -8; $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "# $repeat round(s) (an hour: at most 3); each runs every program once, in turn"
format='%-12s %10s %8s %8s %8s %8s %8s %9s %8s %8s %9s %8s %8s %7s %6s\n'
# shellcheck disable=SC2059
printf "$format" recording frames "tool s" "one s" "flac s" "floor2 s" "floor1 s" "tool/fl2" "one/fl1" \
  "cpu1/fl1" "tool/flac" "one/flac" "ns/frame" "cpu t/f" "RSS MB"

verdicts=()
verdict() { if awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; then echo holds; else echo MISSES; fi; }
declare -A ns_per_frame cpu_per_frame
for name in "${recordings[@]}"; do
  raw=$data/$name.raw pcm=$data/$name.pcm
  frames=$(frames_of "$name")
  cat "$raw" "$pcm" >/dev/null  # both in the page cache before timing
  rounds=$repeat
  [[ "$name" == *_60min ]] && [ "$rounds" -gt 3 ] && rounds=3
  programs=(tool one flac floor)
  tool_walls=() tool_cpus=() tool_rss=() one_walls=() one_cpus=() one_rss=() flac_walls=() flac_cpus=()
  floor2s=() floor1s=() floor1_cpus=()
  for ((round = 0; round < rounds; round++)); do
    for ((k = 0; k < ${#programs[@]}; k++)); do
      case "${programs[(round + k) % ${#programs[@]}]}" in
        tool)
          timed "$scratch/tool.out" "$tool" "$raw"
          [ -s "$scratch/stderr.txt" ] && fail "$name: the tool wrote to stderr (status $status):"
          tool_walls+=("$wall") tool_cpus+=("$cpu") tool_rss+=("$rss_kb")
          ;;
        one)
          timed "$scratch/one.out" "$tool" --threads 1 "$raw"
          [ -s "$scratch/stderr.txt" ] && fail "$name: the tool on one thread wrote to stderr:"
          one_walls+=("$wall") one_cpus+=("$cpu") one_rss+=("$rss_kb")
          ;;
        flac)
          timed_flac "$pcm"
          [ "$status" = 0 ] || fail "$name: flac failed (status $status):"
          flac_walls+=("$wall") flac_cpus+=("$cpu")
          ;;
        floor)
          # The first round also checks the floor's symbols (untimed; see below).
          check=()
          [ "$round" = 0 ] && check=(--ratios)
          timed "$scratch/floor.out" "$floor" "${check[@]}" "$raw"
          [ "$round" = 0 ] && cp "$scratch/floor.out" "$scratch/floor.first"
          [ "$status" = 0 ] || fail "$name: chain_floor failed (status $status):"
          read -r _ floor2 _ floor1 _ _ _ floor1_cpu _ <"$scratch/floor.out"
          [ "$floor2" = - ] && floor2=$floor1  # one CPU: the default run codes on one thread
          floor2s+=("$floor2") floor1s+=("$floor1") floor1_cpus+=("$floor1_cpu")
          ;;
      esac
    done
  done
  cmp -s "$scratch/tool.out" "$scratch/one.out" || fail "$name: the tool printed otherwise on one thread"
  # The floor walked the tool's symbols: its bytes give the ratios the tool printed.
  floor_ratios=$(awk '{ for (i = 1; i < NF; ++i) if ($i ~ /_ratio$/) printf "%s ", $(i + 1) }' "$scratch/floor.first")
  tool_ratios=$(awk '/^Compression ratio/ { printf "%s ", $3 }' "$scratch/tool.out")
  [ "$floor_ratios" = "$tool_ratios" ] ||
    verdicts+=("note: $name: the floor's symbols give ratios $floor_ratios, the tool printed $tool_ratios")
  tool_s=$(median "${tool_walls[@]}")
  rss=$(largest "${tool_rss[@]}" "${one_rss[@]}")
  tool_floor=$(by_round 'tool_walls[@]' 'floor2s[@]')
  one_floor=$(by_round 'one_walls[@]' 'floor1s[@]')
  ns_per_frame[$name]=$(awk -v t="$tool_s" -v f="$frames" 'BEGIN { printf "%.1f", t * 1e9 / f }')
  cpu_per_frame[$name]=$(awk -v t="$(median "${tool_cpus[@]}")" -v f="$frames" 'BEGIN { printf "%.1f", t * 1e9 / f }')
  # shellcheck disable=SC2059
  printf "$format" "$name" "$frames" "$(printf '%.3f' "$tool_s")" \
    "$(printf '%.3f' "$(median "${one_walls[@]}")")" "$(printf '%.3f' "$(median "${flac_walls[@]}")")" \
    "$(printf '%.3f' "$(median "${floor2s[@]}")")" "$(printf '%.3f' "$(median "${floor1s[@]}")")" \
    "$tool_floor" "$one_floor" "$(by_round 'one_cpus[@]' 'floor1_cpus[@]')" \
    "$(by_round 'tool_walls[@]' 'flac_walls[@]')" \
    "$(by_round 'one_walls[@]' 'flac_walls[@]')" "${ns_per_frame[$name]}" \
    "$(quotient "$(median "${tool_cpus[@]}")" "$(median "${flac_cpus[@]}")")" "$(mb "$rss")"
  verdicts+=("$(printf '%-12s 1: default %s x floor2 %-6s  2: one thread %s x floor1 %-6s  3: RSS %s MB %s' \
    "$name" "$tool_floor" "$(verdict "$tool_floor" 1.15)" "$one_floor" "$(verdict "$one_floor" 1.15)" \
    "$(mb "$rss")" "$(verdict "$(mb "$rss")" 32)")")
done
echo "# s: medians of wall-clock seconds (floor: of the walks alone); tool/fl2, one/fl1, tool/flac,"
echo "# one/flac: medians of each round's ratio; cpu1/fl1: the same for the one-thread run's CPU time"
echo "# over the one-core walk's (which a loaded machine leaves nearly as it is); ns/frame: the default"
echo "# run's; cpu t/f: its CPU time over flac's (medians); RSS MB: the tool's peak, the larger of both ways"

# The corpora: the tool with -j 2 over every file, flac -8 run two at a time.
declare -A corpus_ns corpus_cpu_ns
run_corpus() {
  local label=$1; shift
  [ $# -gt 0 ] || return 0
  local raws=() pcms=() frames=0 name
  for name in "$@"; do
    raws+=("$data/$name.raw") pcms+=("$data/$name.pcm")
    frames=$((frames + $(frames_of "$name")))
  done
  cat "${raws[@]}" "${pcms[@]}" >/dev/null
  printf '%s\0' "${pcms[@]}" >"$scratch/pcms"
  local tool_walls=() tool_cpus=() flac_walls=() flac_cpus=() floor_sums=() round k floor1 sum
  for ((round = 0; round < repeat; round++)); do
    for ((k = 0; k < 3; k++)); do
      case $(((round + k) % 3)) in
        0)
          timed "$scratch/corpus.out" "$tool" -j 2 "${raws[@]}"
          [ -s "$scratch/stderr.txt" ] && fail "corpus $label: the tool wrote to stderr:"
          tool_walls+=("$wall") tool_cpus+=("$cpu")
          ;;
        1)
          timed /dev/null xargs -0 -P2 -n1 -a "$scratch/pcms" flac -8 -s -c --force-raw-format \
            --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100
          [ "$status" = 0 ] || fail "corpus $label: flac failed (status $status):"
          flac_walls+=("$wall") flac_cpus+=("$cpu")
          ;;
        2)
          # Two files at a time, each coded on one core: half the sum of the one-core floors.
          sum=0
          for name in "${raws[@]}"; do
            timed "$scratch/floor.out" "$floor" "$name"
            [ "$status" = 0 ] || fail "corpus $label: chain_floor failed on $name:"
            read -r _ _ _ floor1 _ <"$scratch/floor.out"
            sum=$(awk -v s="$sum" -v f="$floor1" 'BEGIN { printf "%.6f", s + f }')
          done
          floor_sums+=("$(awk -v s="$sum" 'BEGIN { printf "%.6f", s / 2 }')")
          ;;
      esac
    done
  done
  local tool_s flac_ratio
  tool_s=$(median "${tool_walls[@]}")
  flac_ratio=$(by_round 'tool_walls[@]' 'flac_walls[@]')
  corpus_ns[$label]=$(awk -v t="$tool_s" -v f="$frames" 'BEGIN { printf "%.1f", t * 1e9 / f }')
  corpus_cpu_ns[$label]=$(awk -v t="$(median "${tool_cpus[@]}")" -v f="$frames" 'BEGIN { printf "%.1f", t * 1e9 / f }')
  printf '%-8s %6s %10s %8s %8s %8s %9s %10s %8s %8s\n' "$label" "$#" "$frames" "$(printf '%.3f' "$tool_s")" \
    "$(printf '%.3f' "$(median "${flac_walls[@]}")")" "$(printf '%.3f' "$(median "${floor_sums[@]}")")" \
    "$flac_ratio" "$(by_round 'tool_walls[@]' 'floor_sums[@]')" "${corpus_ns[$label]}" \
    "$(by_round 'tool_cpus[@]' 'flac_cpus[@]')"
  verdicts+=("$(printf 'corpus %-6s 4: -j 2 %s x flac -8 run two at a time %s' "$label" "$flac_ratio" \
    "$(verdict "$flac_ratio" 0.5)")")
}
if [ ${#clips[@]} -gt 0 ] || [ ${#songs[@]} -gt 0 ]; then
  echo
  printf '%-8s %6s %10s %8s %8s %8s %9s %10s %8s %8s\n' corpus files frames "tool s" "flac s" "floor s" \
    "tool/flac" "tool/floor" ns/frame "cpu t/f"
  run_corpus clips "${clips[@]}"
  run_corpus songs "${songs[@]+"${songs[@]}"}"
  echo "# tool: -j 2 over the files; flac: -8 through xargs -P2; floor: half the sum of the files'"
  echo "# one-core floors; tool/flac, tool/floor, cpu t/f (CPU time): medians of each round's ratio"
fi

# The clips' cost per frame against the hour's, at the defaults, in wall time and in CPU time.
if [ -n "${corpus_ns[clips]:-}" ] && [ -n "${ns_per_frame[band_60min]:-}" ] &&
  [ -n "${ns_per_frame[drums_60min]:-}" ]; then
  hour_ns=$(awk -v a="${ns_per_frame[band_60min]}" -v b="${ns_per_frame[drums_60min]}" 'BEGIN { print (a + b) / 2 }')
  hour_cpu_ns=$(awk -v a="${cpu_per_frame[band_60min]}" -v b="${cpu_per_frame[drums_60min]}" 'BEGIN { print (a + b) / 2 }')
  per_frame=$(quotient "${corpus_ns[clips]}" "$hour_ns")
  verdicts+=("$(printf 'clips/hour  5: cost per frame %s x the hour %s (in CPU time %s x)' "$per_frame" \
    "$(verdict "$per_frame" 1.3)" "$(quotient "${corpus_cpu_ns[clips]}" "$hour_cpu_ns")")")
fi

echo
echo "# targets (1: default <= 1.15 x floor2; 2: one thread <= 1.15 x floor1; 3: peak RSS <= 32 MB;"
echo "# 4: -j 2 over a corpus <= 0.5 x flac -8 run two at a time; 5: a clip's cost per frame <= 1.3 x an hour's)"
printf '%s\n' "${verdicts[@]}"
for name in "${everything[@]}"; do echo "# material: $(cat "$data/$name.info")"; done
