#!/usr/bin/env bash
# reference_cost.sh - what --reference costs the tool: the plain run, the run with the reference
# coder beside it, and the coder alone (bench/reference_coder on the same samples), taken in turn;
# with --explain, the run with the ladder per segment (--explain --segment=0) with and without the
# coder too.
#
# usage: bench/reference_cost.sh [--quick] [--repeat N] [--only NAME,...] [--coder CODER]
#                                [--explain] [--args "ARGS"] [BUILD_DIR]
#   BUILD_DIR        configured with -DENABLE_BENCH=ON (default: build-bench; configured and built
#                    here)
#   --quick          a smoke run: one round on a few seconds of band (timings mean nothing)
#   --repeat N       rounds (default 5)
#   --only NAME,...  the recordings (default band,band_60min; names as in bench/make_material.sh)
#   --coder CODER    as --reference takes it: flac (default), flac:5, wavpack, wavpack:h, ...
#   --explain        also the runs with --explain --segment=0, with and without the coder
#   --args "ARGS"    extra arguments for every run of the tool, before the file ("--threads=2")
#
# The machine is shared and noisy, so each round runs each once, the first changing from round to
# round; the table gives the medians of the wall-clock times, each run's median over the plain
# run's (the coder's own over the plain run's too), the extra time the coder adds to the tool
# (median with it minus median without) against the coder's own time, and the largest peak memory.
# The coder runs on a thread of its own beside the measurement: where a core is free, the tool
# with it takes max(the tool's time, the coder's), and it adds at most the coder's own time
# anywhere. The last lines say whether that holds, and whether every run stays within 32 MB.
set -eu -o pipefail
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

repeat=5 only='band,band_60min' extra='' quick=0 coder=flac explain=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 repeat=1 only='quick_band'; shift ;;
    --repeat) repeat=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --coder) coder=$2; shift 2 ;;
    --explain) explain=1; shift ;;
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
coder_argv=(--coder "${coder%%:*}")
[[ "$coder" == *:* ]] && coder_argv+=(--setting "${coder#*:}")

need_programs time
build_targets "$build" stereo-ratio make_recording reference_coder
tool=$build/stereo-ratio
make_recordings "$build" "${recordings[@]}"
make_scratch

runs=(plain ref coder)
declare -A run_args=([plain]='' [ref]="--reference=$coder" [coder]='')
if [ "$explain" = 1 ]; then
  runs+=(seg segref)
  run_args[seg]='--explain --segment=0'
  run_args[segref]="--explain --segment=0 --reference=$coder"
fi

echo "# $command_line"
echo "# $tool ${extra:+($extra) }from $(provenance "$tool"); $(machine)"
echo "# $repeat rounds; each runs ${runs[*]} once, in turn"
verdicts=()
for name in "${recordings[@]}"; do
  raw=$data/$name.raw pcm=$data/$name.pcm
  cat "$raw" "$pcm" >/dev/null  # in the page cache before timing
  declare -A walls=() peaks=()
  for run in "${runs[@]}"; do walls[$run]='' peaks[$run]=0; done
  for ((round = 0; round < repeat; round++)); do
    for ((k = 0; k < ${#runs[@]}; k++)); do
      run=${runs[$(((round + k) % ${#runs[@]}))]}
      if [ "$run" = coder ]; then
        timed "$scratch/coder.out" "$build/bench/reference_coder" "${coder_argv[@]}" "$pcm"
      else
        read -ra args <<<"${run_args[$run]}"
        timed "$scratch/$run.out" "$tool" "${extra_argv[@]}" "${args[@]}" "$raw"
        [ -s "$scratch/stderr.txt" ] && fail "$name: the $run run wrote to stderr (status $status)"
      fi
      walls[$run]+=" $wall"
      [ "$rss_kb" -gt "${peaks[$run]}" ] && peaks[$run]=$rss_kb
    done
    head -n 2 "$scratch/ref.out" | cmp -s - "$scratch/plain.out" ||
      fail "$name: the run with the coder printed other ratio lines"
  done
  declare -A medians=()
  for run in "${runs[@]}"; do
    read -ra values <<<"${walls[$run]}"
    medians[$run]=$(median "${values[@]}")
  done
  printf '%-12s' "$name"
  for run in "${runs[@]}"; do
    printf ' %s %.3f s (%sx, %.1f MB)' "$run" "${medians[$run]}" \
      "$(quotient "${medians[$run]}" "${medians[plain]}")" \
      "$(awk -v k="${peaks[$run]}" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }')"
  done
  echo
  pairs=("plain ref")
  [ "$explain" = 1 ] && pairs+=("seg segref")
  for pair in "${pairs[@]}"; do
    read -r without with <<<"$pair"
    added=$(awk -v a="${medians[$with]}" -v b="${medians[$without]}" 'BEGIN { printf "%.3f", a - b }')
    verdicts+=("$(awk -v d="$added" -v c="${medians[coder]}" -v n="$name" -v w="$without" 'BEGIN {
      printf "%s %s: the coder adds %.3f s to the %s run; its own time is %.3f s (goal: at most that)",
        (d <= c ? "holds:" : "note:"), n, d, w, c }')")
  done
  most=0
  for run in "${runs[@]}"; do [ "${peaks[$run]}" -gt "$most" ] && most=${peaks[$run]}; done
  verdicts+=("$(awk -v k="$most" -v n="$name" 'BEGIN { m = k * 1024 / 1e6; printf "%s %s: peak memory %.1f MB (goal: 32 at most)", (m <= 32 ? "holds:" : "note:"), n, m }')")
done
echo "# s: medians of wall-clock seconds; x: over the plain run's; MB: the largest peak resident memory, in 10^6 bytes"
[ "$quick" = 1 ] || printf '%s\n' "${verdicts[@]}"
