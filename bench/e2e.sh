#!/usr/bin/env bash
# e2e.sh - end-to-end benchmark: the tool against flac -8 on the same recordings, taken in turn.
#
# usage: bench/e2e.sh [OPTION...] [BUILD_DIR]
#   BUILD_DIR             configured with -DENABLE_BENCH=ON (default: build-bench; configured and
#                         built here)
#   --quick               a few seconds each of band, drums, music and loud, one round, with the
#                         reference check: shows the script and the programs still work (CI)
#   --repeat N            rounds (default 7; 1 with --quick)
#   --only NAME,...       these recordings only (names as in bench/make_material.sh)
#   --tool-args "ARGS"    extra arguments for the tool, put before the file (split at spaces)
#   --compare B           time a second build of the tool in the same rounds: B is a build
#                         directory (its stereo-ratio is built here) or the program itself
#   --compare-args "ARGS" the second build's extra arguments (default: the same as --tool-args)
#   --flac-args "ARGS"    flac's options (default: -8)
#   --check-reference     also run stereo-ratio-reference once on each recording and require the
#                         tool's stdout and exit status from it (slow on an hour; on with --quick)
#
# The recordings come from bench/make_material.sh (generated once, deterministic, under
# ${BENCH_DATA:-/tmp/stereo-ratio-bench}): band and drums for real material, the synthetic
# music and loud kinds, 4 or 10 minutes and an hour each. The machine is shared and noisy, so
# each round runs every program once on the same file, the first one changing from round to
# round, and the table gives medians over the rounds and the ratios of the programs' times,
# which hold when absolute times drift. Wall time is taken around each process (bash's
# EPOCHREALTIME), peak resident memory and CPU time from GNU time. flac writes to a pipe, so
# neither program's timing includes writing a file. Every round's tool output must match the
# first; per-round figures are kept in $BENCH_DATA/NAME.rounds.
set -eu -o pipefail
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

quick=0 repeat='' only='' tool_args='' compare='' compare_args='' compare_args_set=0
flac_args='-8' check_reference=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; shift ;;
    --repeat) repeat=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --tool-args) tool_args=$2; shift 2 ;;
    --compare) compare=$(from_caller "$2"); shift 2 ;;
    --compare-args) compare_args=$2; compare_args_set=1; shift 2 ;;
    --flac-args) flac_args=$2; shift 2 ;;
    --check-reference) check_reference=1; shift ;;
    -*) usage_error "unknown option $1 (see the top of bench/$bench_name)" ;;
    *) break ;;
  esac
done
enter_repository
build='build-bench'
[ $# -gt 0 ] && build=$(from_caller "$1")
[ "$compare_args_set" = 1 ] || compare_args=$tool_args
if [ "$quick" = 1 ]; then
  check_reference=1
  recordings=(quick_band quick_drums quick_music quick_loud)
else
  recordings=(band drums music_10min loud_10min band_60min drums_60min music_60min loud_60min)
fi
[ -n "$only" ] && IFS=, read -ra recordings <<<"$only"
repeat=${repeat:-$([ "$quick" = 1 ] && echo 1 || echo 7)}
positive_count "$repeat" --repeat
read -ra tool_argv <<<"$tool_args"
read -ra compare_argv <<<"$compare_args"
read -ra flac_argv <<<"$flac_args"

need_programs "time, flac" flac
targets=(stereo-ratio make_recording)
[ "$check_reference" = 1 ] && targets+=(stereo-ratio-reference)
build_targets "$build" "${targets[@]}"
tool=$build/stereo-ratio
if [ -n "$compare" ]; then
  if [ -d "$compare" ]; then
    cmake --build "$compare" --target stereo-ratio >/dev/null
    compare=$compare/stereo-ratio
  fi
  [ -x "$compare" ] || usage_error "--compare $compare: no such program or build directory"
fi

make_recordings "$build" "${recordings[@]}"
make_scratch

# The two "Compression ratio" figures the tool printed, or - -.
printed_ratios() { awk '/^Compression ratio/ { r[n++] = $3 } END { print (n == 2) ? r[0] " " r[1] : "- -" }' "$1"; }

echo "# $command_line"
echo "# tool: $tool ${tool_args:+($tool_args) }from $(provenance "$tool")"
[ -n "$compare" ] && echo "# compare: $compare ${compare_args:+($compare_args) }from $(provenance "$compare")"
echo "# flac: $(flac --version) ${flac_args}; $(machine)"
echo "# $repeat round(s); each runs every program once, in turn, the first one changing each round"
header=(recording frames "tool s" "ns/frame" "flac s" "tool/flac" "by round" "cpu s" "flac cpu" "cpu t/f"
  "RSS MB" "flac" "lead" "follow")
format='%-12s %10s %8s %8s %8s %9s %8s %7s %8s %7s %7s %6s %8s %8s'
if [ -n "$compare" ]; then
  header+=("cmp s" "tool/cmp" "by round" "cmp cpu" "cmp MB" "cmp/flac")
  format+=' %8s %8s %8s %7s %7s %8s'
fi
# shellcheck disable=SC2059
printf "$format\n" "${header[@]}"

notes=()
for name in "${recordings[@]}"; do
  raw=$data/$name.raw pcm=$data/$name.pcm
  frames=$(($(stat -c %s "$pcm") / 4))
  cat "$raw" "$pcm" >/dev/null  # both in the page cache before timing
  programs=(tool flac)
  [ -n "$compare" ] && programs+=(compare)
  tool_walls=() tool_cpus=() tool_rss=() flac_walls=() flac_cpus=() compare_walls=() compare_cpus=()
  compare_rss=()
  : >"$data/$name.rounds"
  for ((round = 0; round < repeat; round++)); do
    for ((k = 0; k < ${#programs[@]}; k++)); do
      program=${programs[(round + k) % ${#programs[@]}]}
      case "$program" in
        tool)
          timed "$scratch/tool.out" "$tool" "${tool_argv[@]}" "$raw"
          [ -s "$scratch/stderr.txt" ] && fail "$name: the tool wrote to stderr (status $status):"
          if [ "$round" = 0 ]; then
            cp "$scratch/tool.out" "$scratch/tool.first"
            tool_status=$status
          elif ! cmp -s "$scratch/tool.out" "$scratch/tool.first" || [ "$status" != "$tool_status" ]; then
            fail "$name: the tool printed something else in round $((round + 1)) than in round 1"
          fi
          tool_walls+=("$wall") tool_cpus+=("$cpu") tool_rss+=("$rss_kb")
          echo "round $((round + 1)) tool $wall s cpu $cpu s rss $rss_kb KB status $status" >>"$data/$name.rounds"
          ;;
        flac)
          timed_flac "$pcm"
          [ "$status" = 0 ] || fail "$name: flac failed (status $status):"
          flac_walls+=("$wall") flac_cpus+=("$cpu")
          echo "round $((round + 1)) flac $wall s cpu $cpu s bytes $flac_bytes" >>"$data/$name.rounds"
          ;;
        compare)
          timed "$scratch/compare.out" "$compare" "${compare_argv[@]}" "$raw"
          [ -s "$scratch/stderr.txt" ] && fail "$name: the compared build wrote to stderr (status $status):"
          compare_status=$status
          compare_walls+=("$wall") compare_cpus+=("$cpu") compare_rss+=("$rss_kb")
          echo "round $((round + 1)) compare $wall s cpu $cpu s rss $rss_kb KB status $status" >>"$data/$name.rounds"
          ;;
      esac
    done
  done
  tool_s=$(median "${tool_walls[@]}") tool_cpu=$(median "${tool_cpus[@]}")
  flac_s=$(median "${flac_walls[@]}") flac_cpu=$(median "${flac_cpus[@]}")
  read -r lead follow < <(printed_ratios "$scratch/tool.first")
  row=("$name" "$frames"
    "$(printf '%.3f' "$tool_s")"
    "$(awk -v t="$tool_s" -v f="$frames" 'BEGIN { printf "%.1f", t * 1e9 / f }')"
    "$(printf '%.3f' "$flac_s")"
    "$(quotient "$tool_s" "$flac_s")"
    "$(by_round 'tool_walls[@]' 'flac_walls[@]')"
    "$(printf '%.2f' "$tool_cpu")" "$(printf '%.2f' "$flac_cpu")" "$(quotient "$tool_cpu" "$flac_cpu")"
    "$(awk -v k="$(largest "${tool_rss[@]}")" 'BEGIN { printf "%.1f", k / 1024 }')"
    "$(awk -v b="$flac_bytes" -v f="$frames" 'BEGIN { printf "%.4f", b / (4 * f) }')"
    "$lead" "$follow")
  if [ -n "$compare" ]; then
    compare_s=$(median "${compare_walls[@]}")
    row+=("$(printf '%.3f' "$compare_s")" "$(quotient "$tool_s" "$compare_s")"
      "$(by_round 'tool_walls[@]' 'compare_walls[@]')"
      "$(printf '%.2f' "$(median "${compare_cpus[@]}")")"
      "$(awk -v k="$(largest "${compare_rss[@]}")" 'BEGIN { printf "%.1f", k / 1024 }')"
      "$(by_round 'compare_walls[@]' 'flac_walls[@]')")
    if ! cmp -s "$scratch/compare.out" "$scratch/tool.first" || [ "$compare_status" != "$tool_status" ]; then
      notes+=("$name: the compared build printed something else than the tool, or exited otherwise")
    fi
  fi
  # shellcheck disable=SC2059
  printf "$format\n" "${row[@]}"

  if [ "$check_reference" = 1 ]; then
    timed "$scratch/reference.out" "$build/stereo-ratio-reference" "$raw"
    if ! cmp -s "$scratch/reference.out" "$scratch/tool.first" || [ "$status" != "$tool_status" ]; then
      echo "e2e.sh: $name: the tool and the reference build disagree (status $tool_status, $status)" >&2
      diff "$scratch/tool.first" "$scratch/reference.out" >&2 || true
      exit 1
    fi
  fi
done

echo "# s: medians of wall-clock seconds; tool/flac: the ratio of the medians; by round: the median of"
echo "# each round's ratio; cpu: medians of user + system seconds, and their ratio; RSS MB: the tool's"
echo "# peak resident memory (largest of the rounds); flac: its output over the raw audio; lead, follow:"
echo "# the tool's two compression ratios"
[ -n "$compare" ] && echo "# cmp: the compared build, tool/cmp and by round the same way, its CPU time and peak memory;"
[ -n "$compare" ] && echo "# cmp/flac: the median of each round's ratio of the compared build's time to flac's"
[ "$check_reference" = 1 ] && echo "# the reference build printed the same and exited the same on every recording"
for note in "${notes[@]+"${notes[@]}"}"; do echo "# note: $note"; done
for name in "${recordings[@]}"; do echo "# material: $(cat "$data/$name.info")"; done
