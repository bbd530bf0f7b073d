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
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

repeat=7 only='band_60min' extra=''
while [ $# -gt 0 ]; do
  case "$1" in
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
echo "# $tool ${extra:+($extra) }from $(provenance "$tool"); $(machine)"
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
