#!/usr/bin/env bash
# End-to-end benchmark: the tool against the straightforward build and flac -8, on long recordings.
#
# usage: bench/e2e.sh [--quick] [--repeat N] [BUILD_DIR]
#   BUILD_DIR  configured with -DENABLE_BENCH=ON (default: build-bench; built here)
#   --quick    a few seconds of audio only: checks the script and the tools still work
#   --repeat N run the three programs N times in turn and keep each one's best time
#              (on a shared machine one run can be off by a third)
# Recordings are generated once (deterministic) under ${BENCH_DATA:-/tmp/stereo-ratio-bench}.
# For each recording it prints the whole-process time per frame of the tool and of the
# reference build (run back to back on the same file, so the ratio holds on a noisy machine),
# peak resident memory over the file size (GNU time), and flac -8 on the same audio.
set -eu -o pipefail
cd "$(dirname "$0")/.."

quick=0
repeat=1
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; shift ;;
    --repeat) repeat=$2; shift 2 ;;
    *) break ;;
  esac
done
build=${1:-build-bench}
data=${BENCH_DATA:-/tmp/stereo-ratio-bench}
mkdir -p "$data"

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENABLE_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target stereo-ratio stereo-ratio-reference make_recording >/dev/null

gnu_time=/usr/bin/time
for tool in "$gnu_time" flac; do
  command -v "$tool" >/dev/null || { echo "e2e.sh: needs $tool (Debian: time, flac)" >&2; exit 1; }
done

if [ "$quick" = 1 ]; then
  recordings=("quick_music 5 music 1" "quick_loud 5 loud 2")
else
  recordings=("music_10min 600 music 1" "music_60min 3600 music 3" "loud_10min 600 loud 2")
fi

# Runs a command under GNU time; sets seconds, rss_kb, status; its stdout goes to $2.
timed() {
  local out=$1; shift
  set +e
  "$gnu_time" -f "%e %M" -o "$data/time.txt" "$@" >"$out" 2>"$data/stderr.txt"
  status=$?
  set -e
  # GNU time puts "Command exited with non-zero status N" first; the figures come last.
  read -r seconds rss_kb < <(tail -n 1 "$data/time.txt")
}

# The smaller of two times; the second when the first is empty.
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }

printf '%-13s %10s %9s %9s %9s %8s %8s %8s %9s %9s %8s\n' \
  recording frames "tool s" "ns/frame" "ref s" speedup "RSS/file" "ref RSS" "flac s" "tool/flac" "flac ratio"
for entry in "${recordings[@]}"; do
  read -r name seconds_of_audio kind seed <<<"$entry"
  file="$data/$name.raw"
  if [ ! -f "$file" ]; then
    "$build/bench/make_recording" "$seconds_of_audio" "$kind" "$seed" >"$file.part" 2>"$file.info"
    mv "$file.part" "$file"
  fi
  # flac reads the same frames without the 64000-byte header (made once, not timed).
  [ -f "$file.pcm" ] || tail -c +64001 "$file" >"$file.pcm"
  size=$(stat -c %s "$file")
  frames=$(( (size - 64000) / 4 ))
  cat "$file" "$file.pcm" >/dev/null  # both in the page cache before timing

  tool_s='' ref_s='' flac_s=''
  for ((round = 0; round < repeat; round++)); do
    timed "$data/tool.out" "$build/stereo-ratio" "$file"
    tool_s=$(best "$tool_s" "$seconds") tool_rss=$rss_kb tool_status=$status
    timed "$data/ref.out" "$build/stereo-ratio-reference" "$file"
    ref_s=$(best "$ref_s" "$seconds") ref_rss=$rss_kb ref_status=$status
    timed /dev/null flac -8 -f -s --force-raw-format --endian=little --sign=signed --channels=2 \
      --bps=16 --sample-rate=44100 -o "$data/$name.flac" "$file.pcm"
    flac_s=$(best "$flac_s" "$seconds")

    if ! cmp -s "$data/tool.out" "$data/ref.out" || [ "$tool_status" != "$ref_status" ]; then
      echo "e2e.sh: $name: the tool and the reference build disagree" >&2
      diff "$data/tool.out" "$data/ref.out" >&2 || true
      exit 1
    fi
  done
  flac_bytes=$(stat -c %s "$data/$name.flac")
  awk -v n="$name" -v f="$frames" -v ts="$tool_s" -v rs="$ref_s" -v tr="$tool_rss" -v rr="$ref_rss" \
      -v size="$size" -v fs="$flac_s" -v fb="$flac_bytes" 'BEGIN {
    guard = 0.005  # GNU time reports hundredths of a second
    printf "%-13s %10d %9.2f %9.1f %9.2f %7.1fx %8.2f %8.2f %9.2f %9.2f %8.3f\n",
      n, f, ts, ts * 1e9 / f, rs, rs / (ts > guard ? ts : guard), tr * 1024 / size,
      rr * 1024 / size, fs, ts / (fs > guard ? fs : guard), fb / (size - 64000)
  }'
done
echo "identical stdout and exit status from the tool and the reference build on every recording"
for entry in "${recordings[@]}"; do
  read -r name _ <<<"$entry"
  [ -f "$data/$name.raw.info" ] && echo "$name: $(cat "$data/$name.raw.info")"
done
[ "$repeat" -gt 1 ] && echo "times: the best of $repeat runs of each program, taken in turn"
echo "columns: RSS/file = peak resident memory over file size; tool/flac = tool time over flac -8 time;"
echo "flac ratio = flac -8 output size over the raw audio size (compare the tool's two lines)"
