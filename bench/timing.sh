# timing.sh - what the end-to-end benchmarks share: their preparation (the command line, paths
# as the caller gave them, the programs they need, the build and the recordings, a scratch
# folder), programs timed under GNU time, medians and ratios of rounds, and where a program was
# built from. Sourced first by bench/ab.sh, e2e.sh, explain.sh, reference_coder.sh, targets.sh and
# timeline.sh, before they read their options; they call its functions and read what they set.
# shellcheck shell=bash disable=SC2034,SC2154

export LC_ALL=C  # a decimal point in EPOCHREALTIME and in awk
bench_name=$(basename "$0")
# The command as it was given, for the first line of every table.
command_line=$(printf ' %q' "$0" "$@")
command_line=${command_line# }
caller=$PWD
# A path given on the command line, as seen from the repository's root.
from_caller() { case "$1" in /*) echo "$1" ;; *) echo "$caller/$1" ;; esac; }
usage_error() {
  echo "$bench_name: $*" >&2
  exit 64
}
# A failed run: the message, then what the last program timed wrote to stderr.
fail() {
  echo "$bench_name: $*" >&2
  cat "$scratch/stderr.txt" >&2
  exit 1
}
positive_count() { # VALUE OPTION
  [[ "$1" =~ ^[1-9][0-9]*$ ]] || usage_error "$2 wants a positive count"
}

# After the options: to the repository's root, where the recordings are ($data).
enter_repository() {
  cd "$(dirname "$0")/.."
  data=$(from_caller "${BENCH_DATA:-/tmp/stereo-ratio-bench}")
}

# GNU time ($gnu_time) and the other programs named, or a message naming their packages:
# need_programs "time, flac" flac.
need_programs() { # PACKAGES PROGRAM...
  local packages=$1 program
  shift
  gnu_time=/usr/bin/time
  for program in "$gnu_time" "$@"; do
    command -v "$program" >/dev/null || { echo "$bench_name: needs $program (Debian: $packages)" >&2; exit 1; }
  done
}

# Configures BUILD for the benchmarks (Release, bench/ on, no tests) where it was not configured,
# then builds the targets named.
build_targets() { # BUILD TARGET...
  local build=$1
  shift
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENABLE_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
  fi
  cmake --build "$build" --target "$@" >/dev/null
}

# The recordings named, made by bench/make_material.sh with BUILD's make_recording where missing.
make_recordings() { # BUILD NAME...
  local build=$1
  shift
  BENCH_DATA=$data bench/make_material.sh "$build" "$@" >&2
}

# A scratch folder ($scratch), removed on exit.
make_scratch() {
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
}

# "15 cores, AMD EPYC ...": what every table says of the machine.
machine() { printf '%s cores, %s' "$(nproc)" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"; }

# Where a program was built from: the source's commit, and whether it had changes.
provenance() {
  local dir source
  dir=$(dirname "$1")
  source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
  if [ -n "$source" ] && git -C "$source" rev-parse --short HEAD >/dev/null 2>&1; then
    printf '%s at %s' "$source" "$(git -C "$source" rev-parse --short HEAD)"
    if git -C "$source" status --porcelain --untracked-files=no | grep -q .; then printf ' with changes'; fi
  else
    printf 'unknown source'
  fi
}

# Runs a program under GNU time, stdout to $1; sets wall (s), cpu (s), rss_kb, status.
timed() {
  local out=$1; shift
  local started=$EPOCHREALTIME
  set +e
  "$gnu_time" -f '%M %U %S' -o "$scratch/time.txt" "$@" >"$out" 2>"$scratch/stderr.txt"
  status=$?
  set -e
  local ended=$EPOCHREALTIME
  wall=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.6f", b - a }')
  # GNU time puts "Command exited with non-zero status N" first; the figures come last.
  read -r rss_kb cpu_user cpu_system < <(tail -n 1 "$scratch/time.txt")
  cpu=$(awk -v u="$cpu_user" -v s="$cpu_system" 'BEGIN { printf "%.2f", u + s }')
}

# flac to a pipe that counts the bytes: sets wall, cpu, status, flac_bytes.
timed_flac() {
  local started=$EPOCHREALTIME
  set +e
  "$gnu_time" -f '%M %U %S' -o "$scratch/time.txt" flac "${flac_argv[@]}" -s -c --force-raw-format \
    --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100 "$1" 2>"$scratch/stderr.txt" |
    wc -c >"$scratch/flac.bytes"
  status=${PIPESTATUS[0]}
  set -e
  local ended=$EPOCHREALTIME
  wall=$(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.6f", b - a }')
  read -r _ cpu_user cpu_system < <(tail -n 1 "$scratch/time.txt")
  cpu=$(awk -v u="$cpu_user" -v s="$cpu_system" 'BEGIN { printf "%.2f", u + s }')
  flac_bytes=$(cat "$scratch/flac.bytes")
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# a / b to three places, or - when b is 0 (GNU time counts CPU time in hundredths).
quotient() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }
largest() { printf '%s\n' "$@" | sort -g | tail -n 1; }
# The median of the round-by-round quotients of two arrays, named: by_round 'a[@]' 'b[@]'.
by_round() {
  local quotients
  mapfile -t quotients < <(paste -d' ' <(printf '%s\n' "${!1}") <(printf '%s\n' "${!2}") | awk '{ print $1 / $2 }')
  printf '%.3f' "$(median "${quotients[@]}")"
}
