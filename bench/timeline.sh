#!/usr/bin/env bash
# timeline.sh - what the timeline costs: the tool's default run against the same run writing its
# timeline (--timeline FILE), taken in turn on the same recording.
#
# usage: bench/timeline.sh [--repeat N] [--only NAME,...] [--args "ARGS"] [BUILD_DIR]
#   BUILD_DIR        configured with -DENABLE_BENCH=ON (default: build-bench; configured and built
#                    here)
#   --repeat N       rounds (default 7)
#   --only NAME,...  the recordings (default band_60min; names as in bench/make_material.sh)
#   --args "ARGS"    extra arguments for both runs, before the file (e.g. "--threads=1")
#
# The machine is shared and noisy, so each round runs both once, the first of the two changing
# from round to round, and the table gives the medians of their wall-clock times, the ratio of
# the medians and the median of the rounds' ratios, and the same for their CPU time (user +
# system, from GNU time), which other programs on the machine disturb less. Both runs must print the same two lines and
# exit the same way; the timeline's bytes are checked against the printed ratios' streams
# (each channel's segment bytes plus 7 are its stream's length).
set -eu -o pipefail
export LC_ALL=C  # a decimal point in EPOCHREALTIME and in awk
command_line=$(printf ' %q' "$0" "$@")
command_line=${command_line# }
caller=$PWD
from_caller() { case "$1" in /*) echo "$1" ;; *) echo "$caller/$1" ;; esac; }

repeat=7 only='band_60min' extra=''
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat) repeat=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --args) extra=$2; shift 2 ;;
    -*) echo "timeline.sh: unknown option $1 (see the top of bench/timeline.sh)" >&2; exit 64 ;;
    *) break ;;
  esac
done
cd "$(dirname "$0")/.."
# shellcheck source=bench/timing.sh
. bench/timing.sh
build='build-bench'
[ $# -gt 0 ] && build=$(from_caller "$1")
data=$(from_caller "${BENCH_DATA:-/tmp/stereo-ratio-bench}")
[[ "$repeat" =~ ^[1-9][0-9]*$ ]] || { echo "timeline.sh: --repeat wants a positive count" >&2; exit 64; }
IFS=, read -ra recordings <<<"$only"
read -ra extra_argv <<<"$extra"

gnu_time=/usr/bin/time
command -v "$gnu_time" >/dev/null || { echo "timeline.sh: needs $gnu_time (Debian: time)" >&2; exit 1; }
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENABLE_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target stereo-ratio make_recording >/dev/null
tool=$build/stereo-ratio
BENCH_DATA=$data bench/make_material.sh "$build" "${recordings[@]}" >&2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs the tool with the extra arguments, stdout to $1; sets wall and cpu (s) and status, and
# stops the benchmark when the tool wrote to stderr.
timed_tool() {
  local out=$1; shift
  timed "$out" "$tool" "${extra_argv[@]}" "$@"
  if [ -s "$scratch/stderr.txt" ]; then
    echo "timeline.sh: the tool wrote to stderr (status $status):" >&2
    cat "$scratch/stderr.txt" >&2
    exit 1
  fi
}

echo "# $command_line"
echo "# $tool ${extra:+($extra) }from $(provenance "$tool"); $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "# $repeat rounds; each runs the plain tool and the tool with --timeline once, in turn"
format='%-12s %10s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n'
# shellcheck disable=SC2059
printf "$format" recording frames "plain s" "tl s" "tl/plain" "by round" "plain cpu" "tl cpu" \
  "tl/plain" "by round" segments
for name in "${recordings[@]}"; do
  raw=$data/$name.raw
  cat "$raw" >/dev/null  # in the page cache before timing
  plain_walls=() timeline_walls=() ratios=() plain_cpus=() timeline_cpus=() cpu_ratios=()
  for ((round = 0; round < repeat; round++)); do
    for ((k = 0; k < 2; k++)); do
      if [ $(((round + k) % 2)) = 0 ]; then
        timed_tool "$scratch/plain.out" "$raw"
        plain_walls+=("$wall") plain_cpus+=("$cpu") plain_status=$status
      else
        timed_tool "$scratch/timeline.out" --timeline "$scratch/timeline.tsv" "$raw"
        timeline_walls+=("$wall") timeline_cpus+=("$cpu") timeline_status=$status
      fi
    done
    ratios+=("$(awk -v t="${timeline_walls[-1]}" -v p="${plain_walls[-1]}" 'BEGIN { print t / p }')")
    cpu_ratios+=("$(awk -v t="${timeline_cpus[-1]}" -v p="${plain_cpus[-1]}" 'BEGIN { print t / p }')")
    if ! cmp -s "$scratch/plain.out" "$scratch/timeline.out" || [ "$plain_status" != "$timeline_status" ]; then
      echo "timeline.sh: $name: the run with the timeline printed or exited otherwise" >&2
      exit 1
    fi
  done
  # Each channel's segment bytes plus 7 against the stream the ratio line gives (bytes = ratio *
  # 2 * frames, to the six printed decimals).
  frames=$(($(stat -c %s "$raw") / 4 - 16000))
  awk -F'\t' -v lead="$(sed -n 1p "$scratch/plain.out" | awk '{ print $3 }')" \
    -v follow="$(sed -n 2p "$scratch/plain.out" | awk '{ print $3 }')" -v n="$frames" '
    NR > 1 { bytes[$2] += $6 }
    END {
      split("lead follow", names, " ")
      ratio["lead"] = lead; ratio["follow"] = follow
      for (i = 1; i <= 2; i++) {
        c = names[i]
        r = (bytes[c] + 7) * 0.5 / n
        if (sprintf("%.6f", r) != ratio[c]) { printf "timeline.sh: %s: segment bytes + 7 give %.6f, the tool %s\n", c, r, ratio[c] > "/dev/stderr"; exit 1 }
      }
    }' "$scratch/timeline.tsv"
  segments=$(awk -F'\t' 'NR > 1 && $2 == "lead"' "$scratch/timeline.tsv" | wc -l)
  plain_s=$(median "${plain_walls[@]}") timeline_s=$(median "${timeline_walls[@]}")
  plain_cpu=$(median "${plain_cpus[@]}") timeline_cpu=$(median "${timeline_cpus[@]}")
  # shellcheck disable=SC2059
  printf "$format" "$name" "$frames" "$(printf '%.3f' "$plain_s")" "$(printf '%.3f' "$timeline_s")" \
    "$(quotient "$timeline_s" "$plain_s")" "$(printf '%.3f' "$(median "${ratios[@]}")")" \
    "$(printf '%.2f' "$plain_cpu")" "$(printf '%.2f' "$timeline_cpu")" \
    "$(quotient "$timeline_cpu" "$plain_cpu")" "$(printf '%.3f' "$(median "${cpu_ratios[@]}")")" "$segments"
done
echo "# s: medians of wall-clock seconds; cpu: medians of user + system seconds; tl/plain: the ratio"
echo "# of the medians; by round: the median of each round's ratio; segments: the timeline's segments"
echo "# per channel (one second each)"
