#!/usr/bin/env bash
# stdin_memory.sh - peak memory for a 600 MB recording given by name, as a file on standard input
# and through a pipe.
#
# usage: bench/stdin_memory.sh [BUILD_DIR]
#   BUILD_DIR  configured with -DENABLE_BENCH=ON, for make_recording (default: build-bench)
#
# A file given by name, or redirected to standard input (< file), is read again for every pass:
# a few tens of megabytes whatever its length. A pipe cannot be read twice, so it is held in
# memory, in pieces that are never copied to grow: about 4 bytes per frame and no more. Peak
# resident memory comes from GNU time (%M); the recording (music, 3401 s, 150 million frames)
# is made once under ${BENCH_DATA:-/tmp/stereo-ratio-bench}. The three runs must print the same.
set -eu -o pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
[ -x "$build/stereo-ratio" ] && [ -x "$build/bench/make_recording" ] ||
  cmake --build "$build" -j2 --target stereo-ratio make_recording >/dev/null
data=${BENCH_DATA:-/tmp/stereo-ratio-bench}
mkdir -p "$data"
file=$data/stdin_600mb.raw
[ -f "$file" ] || "$build/bench/make_recording" 3401 music 11 >"$file" 2>/dev/null
bytes=$(stat -c %s "$file")
frames=$(((bytes - 64000) / 4))
tool=$build/stereo-ratio

run() { # WAY COMMAND...: peak KB on stdout, the tool's output in $data/stdin_WAY.out
  local way=$1
  shift
  /usr/bin/time -f %M -o "$data/stdin_$way.kb" "$@" >"$data/stdin_$way.out" || true
  tail -n 1 "$data/stdin_$way.kb"
}

printf '%-28s %10s %15s\n' "input ($bytes bytes)" "peak MB" "bytes/frame"
for way in name file pipe; do
  case $way in
    name) kb=$(run name "$tool" "$file") ;;
    file) kb=$(run file sh -c '"$0" - <"$1"' "$tool" "$file") ;;
    pipe) kb=$(run pipe sh -c 'cat "$1" | "$0" -' "$tool" "$file") ;;
  esac
  awk -v way="$way" -v kb="$kb" -v frames="$frames" \
    'BEGIN { printf "%-28s %10.1f %15.2f\n", way, kb / 1024, kb * 1024 / frames }'
done
cmp "$data/stdin_name.out" "$data/stdin_file.out"
cmp "$data/stdin_name.out" "$data/stdin_pipe.out"
