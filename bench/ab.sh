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
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

repeat=7 only='band,drums' extra=''
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat) repeat=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --args) extra=$2; shift 2 ;;
    -*) usage_error "unknown option $1 (see the top of bench/$bench_name)" ;;
    *) break ;;
  esac
done
[ $# -eq 2 ] || { echo "usage: bench/ab.sh [--repeat N] [--only NAME,...] [--args ARGS] BEFORE AFTER" >&2; exit 64; }
tools=("$(from_caller "$1")" "$(from_caller "$2")")
enter_repository
positive_count "$repeat" --repeat
IFS=, read -ra recordings <<<"$only"
read -ra extra_argv <<<"$extra"
need_programs time
for name in "${recordings[@]}"; do
  [ -f "$data/$name.raw" ] || { echo "ab.sh: no $data/$name.raw: make it with bench/make_material.sh" >&2; exit 1; }
done
make_scratch

echo "# $command_line"
echo "# before: ${tools[0]} from $(provenance "${tools[0]}")"
echo "# after:  ${tools[1]} from $(provenance "${tools[1]}")"
echo "# $(machine); $repeat rounds, each runs both once, in turn"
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
