#!/usr/bin/env bash
# reference_coder.sh - the reference coder (libFLAC in the process, lib/peer/) against the flac
# program on the same samples: what it costs, and whether its bytes are flac's.
#
# usage: bench/reference_coder.sh [--quick] [--repeat N] [--only NAME,...] [--level N] [BUILD_DIR]
#   BUILD_DIR        a build with -DENABLE_BENCH=ON (default build-bench; configured here if missing)
#   --only NAME,...  the recordings (default band_60min, an hour of music; names as in
#                    bench/make_material.sh, which makes those missing)
#   --level N        FLAC's compression level for both (default 8)
#   --repeat N       rounds (default 5)
#   --quick          quick_band, one round: shows that the script works (the timings mean nothing)
#
# The machine is shared and noisy, so each round runs both once, the first of the two changing
# from round to round: `flac -N` on NAME.pcm (raw samples to a pipe that counts the bytes, as
# bench/e2e.sh runs it) and bench/flac_reference, which reads the same file a block at a time and
# codes it in the process. The table gives the medians of their wall-clock and CPU times (GNU
# time), the ratios coder / flac (of the medians, and the median of the rounds' ratios), the peak
# resident memory of both, and the FLAC frames' bytes of both: the coder's count, and what follows
# the metadata blocks of `flac -N --no-padding` run once more to a file. The two must be equal.
set -eu -o pipefail
export LC_ALL=C  # a decimal point in EPOCHREALTIME and in awk
command_line=$(printf ' %q' "$0" "$@")
command_line=${command_line# }
caller=$PWD
from_caller() { case "$1" in /*) echo "$1" ;; *) echo "$caller/$1" ;; esac; }

quick=0 repeat='' only='' level=8
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; shift ;;
    --repeat) repeat=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --level) level=$2; shift 2 ;;
    -*) echo "reference_coder.sh: unknown option $1 (see the top of bench/reference_coder.sh)" >&2; exit 64 ;;
    *) break ;;
  esac
done
cd "$(dirname "$0")/.."
# shellcheck source=bench/timing.sh disable=SC2154  # timing.sh sets wall, cpu, rss_kb, status
. bench/timing.sh
build='build-bench'
[ $# -gt 0 ] && build=$(from_caller "$1")
data=$(from_caller "${BENCH_DATA:-/tmp/stereo-ratio-bench}")
if [ "$quick" = 1 ]; then recordings=(quick_band); else recordings=(band_60min); fi
[ -n "$only" ] && IFS=, read -ra recordings <<<"$only"
repeat=${repeat:-$([ "$quick" = 1 ] && echo 1 || echo 5)}
[[ "$repeat" =~ ^[1-9][0-9]*$ ]] || { echo "reference_coder.sh: --repeat wants a positive count" >&2; exit 64; }
[[ "$level" =~ ^[0-8]$ ]] || { echo "reference_coder.sh: --level wants 0 to 8" >&2; exit 64; }
flac_argv=("-$level")

gnu_time=/usr/bin/time
for program in "$gnu_time" flac; do
  command -v "$program" >/dev/null || { echo "reference_coder.sh: needs $program (Debian: time, flac)" >&2; exit 1; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENABLE_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target flac_reference make_recording >/dev/null
coder=$build/bench/flac_reference
BENCH_DATA=$data bench/make_material.sh "$build" "${recordings[@]}" >&2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "reference_coder.sh: $*" >&2; cat "$scratch/stderr.txt" >&2; exit 1; }

echo "# $command_line"
echo "# coder: $coder from $(provenance "$build/."); flac: $(flac --version) -$level"
echo "# $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'); $repeat rounds, each runs both once, in turn"
format='%-12s %10s %9s %9s %9s %9s %9s %9s %9s %8s %8s %12s %12s\n'
# shellcheck disable=SC2059
printf "$format" recording frames "coder s" "flac s" "c/f" "by round" "coder cpu" "flac cpu" "c/f" \
  "coder MB" "flac MB" "coder bytes" "flac bytes"
for name in "${recordings[@]}"; do
  pcm=$data/$name.pcm
  cat "$pcm" >/dev/null  # in the page cache before timing
  coder_walls=() flac_walls=() coder_cpus=() flac_cpus=() coder_rss=() flac_rss=()
  for ((round = 0; round < repeat; round++)); do
    for ((k = 0; k < 2; k++)); do
      if [ $(((round + k) % 2)) = 0 ]; then
        timed "$scratch/coder.out" "$coder" --level "$level" "$pcm"
        [ "$status" = 0 ] || fail "$name: the coder failed (status $status):"
        coder_walls+=("$wall") coder_cpus+=("$cpu") coder_rss+=("$rss_kb")
      else
        # timed_flac reports no memory; GNU time's figure of its last run is in time.txt.
        timed_flac "$pcm"
        [ "$status" = 0 ] || fail "$name: flac failed (status $status):"
        flac_walls+=("$wall") flac_cpus+=("$cpu")
        flac_rss+=("$(tail -n 1 "$scratch/time.txt" | cut -d' ' -f1)")
      fi
    done
  done
  coder_bytes=$(awk '{ for (i = 1; i < NF; ++i) if ($i == "bytes") print $(i + 1) }' "$scratch/coder.out")
  flac "-$level" --no-padding -s -f --force-raw-format --endian=little --sign=signed --channels=2 \
    --bps=16 --sample-rate=44100 -o "$scratch/check.flac" "$pcm" 2>"$scratch/stderr.txt" ||
    fail "$name: flac failed:"
  flac_bytes=$("$coder" --frames-of "$scratch/check.flac")
  rm -f "$scratch/check.flac"
  frames=$(($(stat -c %s "$pcm") / 4))
  coder_s=$(median "${coder_walls[@]}") flac_s=$(median "${flac_walls[@]}")
  coder_cpu=$(median "${coder_cpus[@]}") flac_cpu=$(median "${flac_cpus[@]}")
  # shellcheck disable=SC2059
  printf "$format" "$name" "$frames" "$(printf '%.3f' "$coder_s")" "$(printf '%.3f' "$flac_s")" \
    "$(quotient "$coder_s" "$flac_s")" "$(by_round 'coder_walls[@]' 'flac_walls[@]')" \
    "$coder_cpu" "$flac_cpu" "$(quotient "$coder_cpu" "$flac_cpu")" \
    "$(awk -v k="$(largest "${coder_rss[@]}")" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "$(awk -v k="$(largest "${flac_rss[@]}")" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "$coder_bytes" "$flac_bytes"
  [ "$coder_bytes" = "$flac_bytes" ] || fail "$name: the coder's frames are $coder_bytes bytes, flac's $flac_bytes"
done
