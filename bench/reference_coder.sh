#!/usr/bin/env bash
# reference_coder.sh - a reference coder (libFLAC or libwavpack in the process, lib/peer/) against
# its program on the same samples: what it costs, and whether its bytes are the program's.
#
# usage: bench/reference_coder.sh [--quick] [--repeat N] [--only NAME,...] [--coder C] [--setting S]
#                                 [BUILD_DIR]
#   BUILD_DIR        a build with -DENABLE_BENCH=ON (default build-bench; configured here if missing)
#   --only NAME,...  the recordings (default band_60min, an hour of music; names as in
#                    bench/make_material.sh, which makes those missing)
#   --coder C        flac (default) or wavpack
#   --setting S      FLAC's level (0 to 8, default 8) or WavPack's mode (f, normal, h, hh; default
#                    hh), for both
#   --repeat N       rounds (default 5)
#   --quick          quick_band, one round: shows that the script works (the timings mean nothing)
#
# The machine is shared and noisy, so each round runs both once, the first of the two changing
# from round to round: the program (`flac -S` or `wavpack -S`) on NAME.pcm, raw samples, to a pipe
# that counts the bytes (as bench/e2e.sh runs flac), and bench/reference_coder, which reads the
# same file a block at a time and codes it in the process. The table gives the medians of their
# wall-clock and CPU times (GNU time), the ratios coder / program (of the medians, and the median
# of the rounds' ratios), the peak resident memory of both, and the bytes that count of both: the
# coder's, and those of the program run once more to a file (FLAC: what follows the metadata
# blocks of `flac -S --no-padding`; WavPack: its blocks less the sub-blocks that hold the file's
# header, trailer and extension). The two must be equal.
set -eu -o pipefail
export LC_ALL=C  # a decimal point in EPOCHREALTIME and in awk
command_line=$(printf ' %q' "$0" "$@")
command_line=${command_line# }
caller=$PWD
from_caller() { case "$1" in /*) echo "$1" ;; *) echo "$caller/$1" ;; esac; }

quick=0 repeat='' only='' coder_name=flac setting=''
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; shift ;;
    --repeat) repeat=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --coder) coder_name=$2; shift 2 ;;
    --setting) setting=$2; shift 2 ;;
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
raw_pcm_args=(--force-raw-format --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100)
case "$coder_name" in
  flac)
    setting=${setting:-8}
    [[ "$setting" =~ ^[0-8]$ ]] || { echo "reference_coder.sh: FLAC's levels are 0 to 8" >&2; exit 64; }
    program=(flac "-$setting")
    # The program's arguments for the samples $1, written to $2 (stdout: -), as program_argv.
    program_argv_for() { program_argv=(flac "-$setting" --no-padding -s -f "${raw_pcm_args[@]}" -o "$2" "$1"); }
    counted_bytes() { "$coder" --frames-of "$1"; }
    ;;
  wavpack)
    setting=${setting:-hh}
    case "$setting" in f | h | hh) program=(wavpack "-$setting") ;; normal) program=(wavpack) ;;
      *) echo "reference_coder.sh: WavPack's modes are f, normal, h and hh" >&2; exit 64 ;; esac
    program_argv_for() { program_argv=("${program[@]}" --raw-pcm -q -y "$1" -o "$2"); }
    counted_bytes() { "$coder" --blocks-of "$1"; }
    ;;
  *) echo "reference_coder.sh: --coder wants flac or wavpack" >&2; exit 64 ;;
esac

gnu_time=/usr/bin/time
for tool in "$gnu_time" "${program[0]}"; do
  command -v "$tool" >/dev/null || { echo "reference_coder.sh: needs $tool (Debian: time, flac, wavpack)" >&2; exit 1; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENABLE_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target reference_coder make_recording >/dev/null
coder=$build/bench/reference_coder
BENCH_DATA=$data bench/make_material.sh "$build" "${recordings[@]}" >&2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "reference_coder.sh: $*" >&2; cat "$scratch/stderr.txt" >&2; exit 1; }
# The program on raw samples, to a pipe that counts the bytes: sets wall, cpu, rss_kb, status.
timed_program() {
  local started=$EPOCHREALTIME
  set +e
  program_argv_for "$1" -
  "$gnu_time" -f '%M %U %S' -o "$scratch/time.txt" "${program_argv[@]}" 2>"$scratch/stderr.txt" |
    wc -c >"$scratch/program.bytes"
  status=${PIPESTATUS[0]}
  set -e
  wall=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }')
  read -r rss_kb cpu_user cpu_system < <(tail -n 1 "$scratch/time.txt")
  cpu=$(awk -v u="$cpu_user" -v s="$cpu_system" 'BEGIN { printf "%.2f", u + s }')
}

echo "# $command_line"
echo "# coder: $coder --coder $coder_name --setting $setting from $(provenance "$build/.")"
echo "# program: ${program[*]} ($("${program[0]}" --version 2>&1 | head -n 1))"
echo "# $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'); $repeat rounds, each runs both once, in turn"
format='%-12s %10s %9s %9s %9s %9s %9s %9s %9s %8s %8s %12s %12s\n'
# shellcheck disable=SC2059
printf "$format" recording frames "coder s" "prog s" "c/p" "by round" "coder cpu" "prog cpu" "c/p" \
  "coder MB" "prog MB" "coder bytes" "prog bytes"
for name in "${recordings[@]}"; do
  pcm=$data/$name.pcm
  cat "$pcm" >/dev/null  # in the page cache before timing
  coder_walls=() program_walls=() coder_cpus=() program_cpus=() coder_rss=() program_rss=()
  for ((round = 0; round < repeat; round++)); do
    for ((k = 0; k < 2; k++)); do
      if [ $(((round + k) % 2)) = 0 ]; then
        timed "$scratch/coder.out" "$coder" --coder "$coder_name" --setting "$setting" "$pcm"
        [ "$status" = 0 ] || fail "$name: the coder failed (status $status):"
        coder_walls+=("$wall") coder_cpus+=("$cpu") coder_rss+=("$rss_kb")
      else
        timed_program "$pcm"
        [ "$status" = 0 ] || fail "$name: ${program[0]} failed (status $status):"
        program_walls+=("$wall") program_cpus+=("$cpu") program_rss+=("$rss_kb")
      fi
    done
  done
  coder_bytes=$(awk '{ for (i = 1; i < NF; ++i) if ($i == "bytes") print $(i + 1) }' "$scratch/coder.out")
  program_argv_for "$pcm" "$scratch/check.out"
  "${program_argv[@]}" 2>"$scratch/stderr.txt" || fail "$name: ${program[0]} failed:"
  program_bytes=$(counted_bytes "$scratch/check.out")
  rm -f "$scratch/check.out"
  frames=$(($(stat -c %s "$pcm") / 4))
  coder_s=$(median "${coder_walls[@]}") program_s=$(median "${program_walls[@]}")
  coder_cpu=$(median "${coder_cpus[@]}") program_cpu=$(median "${program_cpus[@]}")
  # shellcheck disable=SC2059
  printf "$format" "$name" "$frames" "$(printf '%.3f' "$coder_s")" "$(printf '%.3f' "$program_s")" \
    "$(quotient "$coder_s" "$program_s")" "$(by_round 'coder_walls[@]' 'program_walls[@]')" \
    "$coder_cpu" "$program_cpu" "$(quotient "$coder_cpu" "$program_cpu")" \
    "$(awk -v k="$(largest "${coder_rss[@]}")" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "$(awk -v k="$(largest "${program_rss[@]}")" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "$coder_bytes" "$program_bytes"
  [ "$coder_bytes" = "$program_bytes" ] ||
    fail "$name: the coder's bytes are $coder_bytes, ${program[0]}'s $program_bytes"
done
