#!/usr/bin/env bash
# targets.sh - the speed and memory targets, recording by recording: the tool at its default
# settings and on one thread, each against flac -8 on the same audio, taken in turn.
#
# usage: bench/targets.sh [--repeat N] [--only NAME,...] [--one-thread-args "ARGS"] [BUILD_DIR]
#   BUILD_DIR          as for bench/e2e.sh (default: build-bench)
#   --repeat N         rounds (default 7)
#   --only NAME,...    these recordings only (default: every kind, 4 or 10 minutes and an hour)
#   --one-thread-args  how the tool is told to use one thread (default: --threads 1)
#
# Runs bench/e2e.sh with the tool at its defaults as the tool and the same tool on one thread as
# the compared program, so that each round runs all three programs, in turn, on the same file.
# Then says for each recording whether each target holds, from the medians of the rounds'
# ratios of wall-clock times (columns "by round" and "cmp/flac" of the table above it):
#   1  default settings: at most 0.5 x flac -8
#   2  one thread: at most 1.0 x flac -8
#   3  an hour of stereo (the 60-minute recordings), default settings: at most 0.25 x flac -8
#   4  peak resident memory at most 32 MB, both ways
# Wall time counts only what the machine gives: on a shared machine whose other work takes the
# cores, threads cannot help, so the CPU-time ratios (cpu t/f) are printed beside for judging.
set -eu -o pipefail
cd "$(dirname "$0")/.."
repeat=7 only='' one_thread_args='--threads 1'
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat) repeat=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --one-thread-args) one_thread_args=$2; shift 2 ;;
    -*) echo "targets.sh: unknown option $1 (see the top of bench/targets.sh)" >&2; exit 64 ;;
    *) break ;;
  esac
done
build=${1:-build-bench}
e2e_args=(--repeat "$repeat" --compare "$build" --compare-args "$one_thread_args")
[ -n "$only" ] && e2e_args+=(--only "$only")
table=$(mktemp)
trap 'rm -f "$table"' EXIT
bench/e2e.sh "${e2e_args[@]}" "$build" | tee "$table"
echo
echo "# targets (1: default <= 0.5 x flac; 2: one thread <= 1.0 x flac; 3: an hour, default <= 0.25 x flac;"
echo "# 4: peak RSS <= 32 MB); ratios are medians of the rounds' wall-time ratios"
# Rows of the table: 20 fields, see bench/e2e.sh (7: tool/flac by round, 10: cpu t/f,
# 11: RSS MB, 18: the one-thread CPU seconds, 9: flac CPU seconds, 19: its RSS MB, 20: cmp/flac).
awk '
  function verdict(ok) { return ok ? "holds" : "MISSES" }
  NF == 20 && $1 !~ /^#/ && $1 != "recording" {
    hour = ($1 ~ /_60min$/)
    one_cpu = ($9 > 0) ? sprintf("%.3f", $18 / $9) : "-"
    rss = ($11 > $19) ? $11 : $19
    printf "%-12s default/flac %6s (cpu %5s) 1:%-6s  one-thread/flac %6s (cpu %5s) 2:%-6s  3:%-6s  RSS %5.1f MB 4:%s\n",
      $1, $7, $10, verdict($7 <= 0.5), $20, one_cpu, verdict($20 <= 1.0),
      hour ? verdict($7 <= 0.25) : "-", rss, verdict(rss <= 32)
  }' "$table"
