#!/usr/bin/env bash
# ab.sh - two builds of the tool against each other: the same run of each, taken in turn on the
# same recordings, for a change that must not slow the default run.
#
# usage: bench/ab.sh [--repeat N] [--only NAME,...] [--args "ARGS"] BEFORE AFTER
#   BEFORE, AFTER    the two stereo-ratio programs (e.g. a build of main and one of a branch)
#   --repeat N       rounds (default 7)
#   --only NAME,...  the recordings (default band,drums; names as in bench/make_material.sh,
#                    which must have made them: its BUILD_DIR needs -DENABLE_BENCH=ON)
#   --args "ARGS"    extra arguments for both runs, before the file (e.g. "--threads=1")
#
# The machine is shared and noisy, so each round runs both once, the first of the two changing
# from round to round, and the table gives the medians of their wall-clock times, the ratio of
# the medians (AFTER / BEFORE) and the median of the rounds' ratios, and the same for their CPU
# time (user + system, from GNU time). Both must print the same lines and exit the same way.
set -eu -o pipefail
export LC_ALL=C  # a decimal point in EPOCHREALTIME and in awk
command_line=$(printf ' %q' "$0" "$@")
command_line=${command_line# }
caller=$PWD
from_caller() { case "$1" in /*) echo "$1" ;; *) echo "$caller/$1" ;; esac; }

repeat=7 only='band,drums' extra=''
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat) repeat=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --args) extra=$2; shift 2 ;;
    -*) echo "ab.sh: unknown option $1 (see the top of bench/ab.sh)" >&2; exit 64 ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || { echo "usage: bench/ab.sh [--repeat N] [--only NAME,...] [--args ARGS] BEFORE AFTER" >&2; exit 64; }
tools=("$(from_caller "$1")" "$(from_caller "$2")")
cd "$(dirname "$0")/.."
# shellcheck source=bench/timing.sh disable=SC2154  # timing.sh sets status
. bench/timing.sh
data=$(from_caller "${BENCH_DATA:-/tmp/stereo-ratio-bench}")
[[ "$repeat" =~ ^[1-9][0-9]*$ ]] || { echo "ab.sh: --repeat wants a positive count" >&2; exit 64; }
IFS=, read -ra recordings <<<"$only"
read -ra extra_argv <<<"$extra"
gnu_time=/usr/bin/time
command -v "$gnu_time" >/dev/null || { echo "ab.sh: needs $gnu_time (Debian: time)" >&2; exit 1; }
for name in "${recordings[@]}"; do
  [ -f "$data/$name.raw" ] || { echo "ab.sh: no $data/$name.raw: make it with bench/make_material.sh" >&2; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "# $command_line"
echo "# before: ${tools[0]} from $(provenance "${tools[0]}")"
echo "# after:  ${tools[1]} from $(provenance "${tools[1]}")"
echo "# $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'); $repeat rounds, each runs both once, in turn"
format='%-10s %10s %9s %9s %9s %9s %9s %9s %9s %9s\n'
# shellcheck disable=SC2059
printf "$format" recording frames "before s" "after s" "a/b" "by round" "before cpu" "after cpu" "a/b" "by round"
for name in "${recordings[@]}"; do
  raw=$data/$name.raw
  cat "$raw" >/dev/null  # in the page cache before timing
  statuses=()
  before_walls=() after_walls=() before_cpus=() after_cpus=() ratios=() cpu_ratios=()
  for ((round = 0; round < repeat; round++)); do
    for ((k = 0; k < 2; k++)); do
      which=$(((round + k) % 2))
      timed "$scratch/$which.out" "${tools[$which]}" "${extra_argv[@]}" "$raw"
      statuses[which]=$status
      if [ "$which" = 0 ]; then before_walls+=("$wall") before_cpus+=("$cpu"); else after_walls+=("$wall") after_cpus+=("$cpu"); fi
    done
    if ! cmp -s "$scratch/0.out" "$scratch/1.out" || [ "${statuses[0]}" != "${statuses[1]}" ]; then
      echo "ab.sh: $name: the two printed or exited otherwise" >&2
      exit 1
    fi
    ratios+=("$(awk -v a="${after_walls[-1]}" -v b="${before_walls[-1]}" 'BEGIN { print a / b }')")
    cpu_ratios+=("$(awk -v a="${after_cpus[-1]}" -v b="${before_cpus[-1]}" 'BEGIN { print (b > 0) ? a / b : 1 }')")
  done
  frames=$(($(stat -c %s "$raw") / 4 - 16000))
  before_s=$(median "${before_walls[@]}") after_s=$(median "${after_walls[@]}")
  before_cpu=$(median "${before_cpus[@]}") after_cpu=$(median "${after_cpus[@]}")
  # shellcheck disable=SC2059
  printf "$format" "$name" "$frames" "$(printf '%.3f' "$before_s")" "$(printf '%.3f' "$after_s")" \
    "$(quotient "$after_s" "$before_s")" "$(printf '%.3f' "$(median "${ratios[@]}")")" \
    "$(printf '%.2f' "$before_cpu")" "$(printf '%.2f' "$after_cpu")" \
    "$(quotient "$after_cpu" "$before_cpu")" "$(printf '%.3f' "$(median "${cpu_ratios[@]}")")"
done
echo "# s: medians of wall-clock seconds; cpu: medians of user + system seconds; a/b: after over"
echo "# before, the ratio of the medians; by round: the median of each round's ratio"
