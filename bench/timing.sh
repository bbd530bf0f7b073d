# timing.sh - what the end-to-end benchmarks share: programs timed under GNU time, medians and
# ratios of rounds, and where a program was built from. Sourced by bench/e2e.sh, bench/targets.sh
# and bench/timeline.sh, which set gnu_time (GNU time's path), scratch (a scratch directory) and
# flac_argv (flac's options, for timed_flac), and read what the functions set.
# shellcheck shell=bash disable=SC2034,SC2154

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
