#!/usr/bin/env bash
# explain.sh - what --explain costs: the tool's default run, the run with the ladder (--explain)
# and the run with the ladder and its figures per segment (--explain --segment=0: the per-segment
# refit and the timeline), taken in turn on the same recordings.
#
# usage: bench/explain.sh [--quick] [--repeat N] [--only NAME,...] [--args "ARGS"] [BUILD_DIR]
#   BUILD_DIR        configured with -DENABLE_BENCH=ON (default: build-bench; configured and built
#                    here)
#   --quick          a smoke run: one round on a few seconds of band (timings mean nothing)
#   --repeat N       rounds (default 5)
#   --only NAME,...  the recordings (default band,band_60min; names as in bench/make_material.sh)
#   --args "ARGS"    extra arguments for every run, before the file (e.g. "--threads=1")
#
# The machine is shared and noisy, so each round runs all three once, the first of them changing
# from round to round, and the table gives the medians of their wall-clock times, each explained
# run's median over the plain one's and the median of the rounds' ratios, the same for CPU time
# (user + system, from GNU time, which other programs on the machine disturb less), and the
# largest peak memory of each. Every run must print the plain run's two lines first and exit the
# same way. The last lines say whether the goals hold: --explain within 1.35 times the plain run's
# wall time, with the figures per segment within 1.6 times, and at most 32 MB at any time.
set -eu -o pipefail
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

repeat=5 only='band,band_60min' extra='' quick=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 repeat=1 only='quick_band'; shift ;;
    --repeat) repeat=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --args) extra=$2; shift 2 ;;
    -*) usage_error "unknown option $1 (see the top of bench/$bench_name)" ;;
    *) break ;;
  esac
done
enter_repository
build='build-bench'
[ $# -gt 0 ] && build=$(from_caller "$1")
positive_count "$repeat" --repeat
IFS=, read -ra recordings <<<"$only"
read -ra extra_argv <<<"$extra"

need_programs time
build_targets "$build" stereo-ratio make_recording
tool=$build/stereo-ratio
make_recordings "$build" "${recordings[@]}"
make_scratch

# The three runs: their names and their arguments before the file.
runs=(plain explain segments)
declare -A run_args=([plain]='' [explain]='--explain' [segments]='--explain --segment=0')

# Runs the tool with the extra arguments, stdout to $1; sets wall and cpu (s), rss_kb and status,
# and stops the benchmark when the tool wrote to stderr.
timed_tool() {
  local out=$1; shift
  timed "$out" "$tool" "${extra_argv[@]}" "$@"
  if [ -s "$scratch/stderr.txt" ]; then
    echo "explain.sh: the tool wrote to stderr (status $status):" >&2
    cat "$scratch/stderr.txt" >&2
    exit 1
  fi
}

echo "# $command_line"
echo "# $tool ${extra:+($extra) }from $(provenance "$tool"); $(machine)"
echo "# $repeat rounds; each runs the plain tool, --explain and --explain --segment=0 once, in turn"
format='%-12s %10s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %7s %7s\n'
# shellcheck disable=SC2059
printf "$format" recording frames "plain s" "ex s" "ex/pl" "by round" "seg s" "seg/pl" "by round" \
  "plain cpu" "ex/pl" "seg/pl" "ex MB" "seg MB"
verdicts=()
for name in "${recordings[@]}"; do
  raw=$data/$name.raw
  cat "$raw" >/dev/null  # in the page cache before timing
  declare -A walls=() cpus=() peaks=()
  for run in "${runs[@]}"; do walls[$run]='' cpus[$run]='' peaks[$run]=0; done
  for ((round = 0; round < repeat; round++)); do
    for ((k = 0; k < 3; k++)); do
      run=${runs[$(((round + k) % 3))]}
      read -ra args <<<"${run_args[$run]}"
      timed_tool "$scratch/$run.out" "${args[@]}" "$raw"
      walls[$run]+=" $wall" cpus[$run]+=" $cpu"
      [ "$rss_kb" -gt "${peaks[$run]}" ] && peaks[$run]=$rss_kb
      eval "status_$run=$status"
    done
    for run in explain segments; do
      if ! cmp -s "$scratch/plain.out" <(head -n 2 "$scratch/$run.out") ||
        [ "$(eval echo "\$status_$run")" != "$status_plain" ]; then
        echo "explain.sh: $name: the $run run printed other lines or exited otherwise" >&2
        exit 1
      fi
    done
  done
  frames=$(($(stat -c %s "$raw") / 4 - 16000))
  read -ra plain_walls <<<"${walls[plain]}"
  read -ra explain_walls <<<"${walls[explain]}"
  read -ra segment_walls <<<"${walls[segments]}"
  read -ra plain_cpus <<<"${cpus[plain]}"
  read -ra explain_cpus <<<"${cpus[explain]}"
  read -ra segment_cpus <<<"${cpus[segments]}"
  plain_s=$(median "${plain_walls[@]}") explain_s=$(median "${explain_walls[@]}")
  segment_s=$(median "${segment_walls[@]}")
  plain_cpu=$(median "${plain_cpus[@]}") explain_cpu=$(median "${explain_cpus[@]}")
  segment_cpu=$(median "${segment_cpus[@]}")
  explain_ratio=$(quotient "$explain_s" "$plain_s") segment_ratio=$(quotient "$segment_s" "$plain_s")
  # shellcheck disable=SC2059
  printf "$format" "$name" "$frames" "$(printf '%.3f' "$plain_s")" "$(printf '%.3f' "$explain_s")" \
    "$explain_ratio" "$(by_round 'explain_walls[@]' 'plain_walls[@]')" \
    "$(printf '%.3f' "$segment_s")" "$segment_ratio" "$(by_round 'segment_walls[@]' 'plain_walls[@]')" \
    "$(printf '%.2f' "$plain_cpu")" "$(quotient "$explain_cpu" "$plain_cpu")" \
    "$(quotient "$segment_cpu" "$plain_cpu")" \
    "$(awk -v k="${peaks[explain]}" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }')" \
    "$(awk -v k="${peaks[segments]}" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }')"
  if [ "$quick" = 0 ]; then
    verdicts+=("$(awk -v r="$explain_ratio" -v n="$name" 'BEGIN { printf "%s %s: --explain takes %s times the plain run (goal: 1.35 at most)", (r <= 1.35 ? "holds:" : "note:"), n, r }')")
    verdicts+=("$(awk -v r="$segment_ratio" -v n="$name" 'BEGIN { printf "%s %s: --explain --segment=0 takes %s times the plain run (goal: 1.6 at most)", (r <= 1.6 ? "holds:" : "note:"), n, r }')")
    verdicts+=("$(awk -v a="${peaks[explain]}" -v b="${peaks[segments]}" -v n="$name" 'BEGIN { m = (a > b ? a : b) * 1024 / 1e6; printf "%s %s: peak memory %.1f MB (goal: 32 at most)", (m <= 32 ? "holds:" : "note:"), n, m }')")
  fi
done
echo "# s: medians of wall-clock seconds; cpu: medians of user + system seconds; ex: --explain;"
echo "# seg: --explain --segment=0; x/pl: the ratio of the medians; by round: the median of each"
echo "# round's ratio; MB: the largest peak resident memory of the rounds, in 10^6 bytes"
if [ "${#verdicts[@]}" -gt 0 ]; then printf '%s\n' "${verdicts[@]}"; fi
