#!/usr/bin/env bash
# targets.sh - the speed and memory targets, each held against a floor or a peer measured in the
# same rounds, with a verdict for each.
#
# usage: bench/targets.sh [--quick] [--repeat N] [--only TARGET,...] [--before TOOL] [BUILD_DIR]
#   BUILD_DIR      configured with -DENABLE_BENCH=ON (default: build-bench; configured and built here)
#   --before TOOL  the tool as it was (say a build of main) for the targets set against it; without
#                  it those are left out, and said so
#   --only T,...   these targets only (names below)
#   --repeat N     rounds (default 5; the hour-long recordings take at most 3)
#   --quick        seconds-long stand-ins for every recording, one round: shows that the script and
#                  the programs work (CI); its figures mean nothing
#
# Each round runs the programs of a target once each, in turn, the first changing from round to
# round, and every figure judged is the median of the rounds' ratios: the machine is shared and
# noisy, and ratios of alternating runs hold when absolute times drift. The targets:
#   memory   peak resident memory <= 32 MB (10^6 bytes) for the plain run, --explain and
#            --explain --segment=0, each with 1, 2, 8 and as many threads as there are CPUs, and
#            the default run, on an hour of band and the loud hour; -j 4 over four songs
#            <= 4 x 32 MB
#   jobs     four songs with -j 8 <= 0.55 x flac -8 run four at a time (xargs -P4); with --before,
#            no corpus slower than before: four songs with -j 8 and -j 2, sixteen 30-second clips
#            with -j 2 and -j 8
#   hour     an hour of music (band and drums) at the defaults <= 1.5 x floor2, the bare range
#            chains with a core each (bench/chain_floor); with --before, <= 0.8 x before on 8 CPUs
#            or more (all of them, and 8 by taskset), and no slower than before on 4 and on 2
#            CPUs (taskset)
#   loud     the loud hour's training pass (bench/train_time) <= 2 x the quiet hour's, whose sums
#            stay exact; with --before, the loud hour at the defaults <= 0.8 x before on 8 CPUs or
#            more (all of them, and 8 by taskset)
#   silence  with --before, an hour of digital silence at the defaults <= 0.5 x before
#   clip     a 30-second clip's cost per frame at the defaults <= 1.5 x an hour's of the same music
set -eu -o pipefail
# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

quick=0 repeat='' only='memory,jobs,hour,loud,silence,clip' before=''
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; shift ;;
    --repeat) repeat=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --before) before=$(from_caller "$2"); shift 2 ;;
    -*) usage_error "unknown option $1 (see the top of bench/$bench_name)" ;;
    *) break ;;
  esac
done
enter_repository
build='build-bench'
[ $# -gt 0 ] && build=$(from_caller "$1")
repeat=${repeat:-$([ "$quick" = 1 ] && echo 1 || echo 5)}
positive_count "$repeat" --repeat
wanted() { [[ ",$only," == *",$1,"* ]]; }
if [ -n "$before" ] && [ ! -x "$before" ]; then
  echo "targets.sh: --before $before is not a program" >&2
  exit 64
fi

# The recordings, or their seconds-long stand-ins.
if [ "$quick" = 1 ]; then
  band_hour=quick_band drums_hour=quick_drums loud_hour=quick_loud quiet_hour=quick_music
  silence_hour=quick_silence band_clip=quick_band drums_clip=quick_drums
  songs=(quick_band quick_drums) clips=(quick_band quick_drums)
else
  band_hour=band_60min drums_hour=drums_60min loud_hour=loud_60min quiet_hour=music_60min
  silence_hour=silence_60min band_clip=clip_band_1 drums_clip=clip_drums_1
  songs=(band drums song_band_2 song_drums_2) clips=()
  for i in 1 2 3 4 5 6 7 8; do clips+=("clip_band_$i" "clip_drums_$i"); done
fi
hour_rounds=$repeat
[ "$quick" = 0 ] && [ "$hour_rounds" -gt 3 ] && hour_rounds=3

need_programs "time, flac, util-linux" flac taskset
build_targets "$build" stereo-ratio chain_floor train_time make_recording
tool=$build/stereo-ratio
floor=$build/bench/chain_floor
train_time=$build/bench/train_time
mapfile -t everything < <(printf '%s\n' "$band_hour" "$drums_hour" "$loud_hour" "$quiet_hour" \
  "$silence_hour" "$band_clip" "$drums_clip" "${songs[@]}" "${clips[@]}" | sort -u)
make_recordings "$build" "${everything[@]}"
make_scratch
frames_of() { echo $(($(stat -L -c %s "$data/$1.pcm") / 4)); }
# GNU time's KiB in MB of 10^6 bytes.
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }'; }
cpus=$(nproc)

echo "# $command_line"
echo "# tool: $tool from $(provenance "$tool")"
if [ -n "$before" ]; then echo "# before: $before from $(provenance "$before")"; fi
echo "# flac: $(flac --version) -8; $cpus cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')); load at the start:$(cut -d' ' -f1-3 /proc/loadavg | sed 's/^/ /')"
echo "# $repeat round(s) (an hour: at most $hour_rounds); each runs the target's programs once, in turn"

verdicts=()
verdict() { if awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; then echo holds; else echo MISSES; fi; }
judge() {  # target, what, figure, limit
  verdicts+=("$(printf '%-8s %-64s %8s <= %-6s %s' "$1" "$2" "$3" "$4" "$(verdict "$3" "$4")")")
}
left_out() { verdicts+=("$(printf '%-8s %-64s left out: %s' "$1" "$2" "$3")"); }

# Programs by label: argv_LABEL holds the command. run_rounds COUNT LABEL... runs them in turn
# COUNT times and keeps, per label, the wall times, CPU times and peak memory, space-separated.
declare -A walls cpu_times peaks
program() { local name=$1; shift; eval "argv_$name=(\"\$@\")"; }
run_rounds() {
  local count=$1 round k label
  shift
  local labels=("$@")
  for label in "${labels[@]}"; do walls[$label]='' cpu_times[$label]='' peaks[$label]=''; done
  for ((round = 0; round < count; round++)); do
    for ((k = 0; k < ${#labels[@]}; k++)); do
      label=${labels[(round + k) % ${#labels[@]}]}
      local -n argv="argv_$label"
      timed "$scratch/$label.out" "${argv[@]}"
      # The tool's status is its count of verified values; nothing but notes (a channel left
      # partly unsolved, as in silence) may come on its stderr. flac warns that it cannot seek
      # back in a pipe.
      case $label in
        flac_*) [ "$status" = 0 ] || fail "$label failed (status $status):" ;;
        *) grep -qv '^stereo-ratio: .*: note: ' "$scratch/stderr.txt" &&
          fail "$label wrote to stderr (status $status):" ;;
      esac
      walls[$label]+=" $wall" cpu_times[$label]+=" $cpu" peaks[$label]+=" $rss_kb"
      unset -n argv
      if declare -F "after_$label" >/dev/null; then "after_$label"; fi
    done
  done
}
# The median over rounds of the ratio of two labels' wall times (or of any two lists).
ratio_of() {
  local a b
  read -ra a <<<"${walls[$1]}"
  read -ra b <<<"${walls[$2]}"
  by_round 'a[@]' 'b[@]'
}
median_of() { local v; read -ra v <<<"$1"; printf '%.3f' "$(median "${v[@]}")"; }
largest_of() { local v; read -ra v <<<"$1"; largest "${v[@]}"; }
same_output() { cmp -s "$scratch/$1.out" "$scratch/$2.out" || fail "$1 and $2 printed otherwise"; }
# A program that runs the rest on CPUs 0 .. $1-1: a machine with fewer cores, as GNU time can run it.
on_cpus=$scratch/on_cpus
printf '#!/bin/sh\nn=$1; shift\nexec taskset -c "0-$((n - 1))" "$@"\n' >"$on_cpus"
chmod +x "$on_cpus"
raw() { echo "$data/$1.raw"; }

# --- memory ------------------------------------------------------------------------------------
if wanted memory; then
  echo
  printf '%-14s %-34s %8s %8s\n' memory run "RSS MB" "wall s"
  mapfile -t thread_counts < <(printf '%s\n' 1 2 8 "$cpus" | sort -nu)
  for name in "$band_hour" "$loud_hour"; do
    labels=(default)
    program default "$tool" "$(raw "$name")"
    declare -A shown=([default]="defaults")
    for threads in "${thread_counts[@]}"; do
      program "plain_$threads" "$tool" --threads "$threads" "$(raw "$name")"
      program "explain_$threads" "$tool" --threads "$threads" --explain "$(raw "$name")"
      program "segments_$threads" "$tool" --threads "$threads" --explain --segment=0 "$(raw "$name")"
      labels+=("plain_$threads" "explain_$threads" "segments_$threads")
      shown[plain_$threads]="--threads $threads"
      shown[explain_$threads]="--threads $threads --explain"
      shown[segments_$threads]="--threads $threads --explain --segment=0"
    done
    run_rounds 1 "${labels[@]}"
    for label in "${labels[@]}"; do
      peak=$(largest_of "${peaks[$label]}")
      printf '%-14s %-34s %8s %8s\n' "$name" "${shown[$label]}" "$(mb "$peak")" "$(median_of "${walls[$label]}")"
      judge memory "$name ${shown[$label]}: peak RSS in MB" "$(mb "$peak")" 32
    done
    unset shown
  done
  song_raws=()
  for name in "${songs[@]}"; do song_raws+=("$(raw "$name")"); done
  program jobs4 "$tool" -j 4 "${song_raws[@]}"
  run_rounds 1 jobs4
  peak=$(largest_of "${peaks[jobs4]}")
  printf '%-14s %-34s %8s %8s\n' songs "-j 4" "$(mb "$peak")" "$(median_of "${walls[jobs4]}")"
  judge memory "${#songs[@]} songs, -j 4: peak RSS in MB" "$(mb "$peak")" $((4 * 32))
fi

# --- jobs --------------------------------------------------------------------------------------
corpus_line() { printf '%-10s %-6s %8s %10s %10s %9s\n' "$@"; }
if wanted jobs; then
  echo
  corpus_line corpus jobs "tool s" "peer s" peer "tool/peer"
  song_raws=() song_pcms=()
  for name in "${songs[@]}"; do song_raws+=("$(raw "$name")") song_pcms+=("$data/$name.pcm"); done
  printf '%s\0' "${song_pcms[@]}" >"$scratch/song_pcms"
  cat "${song_raws[@]}" "${song_pcms[@]}" >/dev/null
  program songs_j8 "$tool" -j 8 "${song_raws[@]}"
  program flac_p4 xargs -0 -P4 -n1 -a "$scratch/song_pcms" flac -8 -s -c --force-raw-format \
    --endian=little --sign=signed --channels=2 --bps=16 --sample-rate=44100
  run_rounds "$repeat" songs_j8 flac_p4
  figure=$(ratio_of songs_j8 flac_p4)
  corpus_line songs 8 "$(median_of "${walls[songs_j8]}")" "$(median_of "${walls[flac_p4]}")" "flac -P4" "$figure"
  judge jobs "${#songs[@]} songs, -j 8, against flac -8 run four at a time" "$figure" 0.55
  if [ -n "$before" ]; then
    clip_raws=()
    for name in "${clips[@]}"; do clip_raws+=("$(raw "$name")"); done
    for corpus in songs clips; do
      if [ "$corpus" = songs ]; then files=("${song_raws[@]}"); else files=("${clip_raws[@]}"); fi
      [ ${#files[@]} -gt 0 ] || continue
      for jobs in 2 8; do
        program current "$tool" -j "$jobs" "${files[@]}"
        program earlier "$before" -j "$jobs" "${files[@]}"
        run_rounds "$repeat" current earlier
        same_output current earlier
        figure=$(ratio_of current earlier)
        corpus_line "$corpus" "$jobs" "$(median_of "${walls[current]}")" "$(median_of "${walls[earlier]}")" before "$figure"
        judge jobs "${#files[@]} $corpus, -j $jobs, against before" "$figure" 1.00
      done
    done
  else
    left_out jobs "every corpus against before" "no --before"
  fi
fi

# --- hour --------------------------------------------------------------------------------------
# chain_floor's first figure, the slower channel's walk with a core each ("-" on one CPU: the
# paired walk), from its output file.
floor2_of() {
  local parallel paired
  read -r _ parallel _ paired _ <"$scratch/$1.out"
  if [ "$parallel" = - ]; then echo "$paired"; else echo "$parallel"; fi
}
if wanted hour; then
  echo
  printf '%-14s %-9s %8s %8s %9s\n' hour CPUs "tool s" "peer s" "tool/peer"
  for name in "$band_hour" "$drums_hour"; do
    cat "$(raw "$name")" >/dev/null
    program current "$tool" "$(raw "$name")"
    program floor "$floor" "$(raw "$name")"
    # The floor's own timing of its walks, round by round (not the process's time).
    floors=() nows=()
    after_floor() { floors+=("$(floor2_of floor)"); }
    run_rounds "$hour_rounds" current floor
    unset -f after_floor
    read -ra nows <<<"${walls[current]}"
    figure=$(by_round 'nows[@]' 'floors[@]')
    printf '%-14s %-9s %8s %8s %9s\n' "$name" "$cpus" "$(median_of "${walls[current]}")" \
      "$(printf '%.3f' "$(median "${floors[@]}")")" "$figure"
    judge hour "$name against floor2 ($cpus CPUs)" "$figure" 1.5
    if [ -n "$before" ]; then
      counts=("$cpus")
      for count in 8 4 2; do [ "$count" -lt "$cpus" ] && counts+=("$count"); done
      for count in "${counts[@]}"; do
        if [ "$count" = "$cpus" ]; then
          program current "$tool" "$(raw "$name")"
          program earlier "$before" "$(raw "$name")"
        else
          program current "$on_cpus" "$count" "$tool" "$(raw "$name")"
          program earlier "$on_cpus" "$count" "$before" "$(raw "$name")"
        fi
        run_rounds "$hour_rounds" current earlier
        same_output current earlier
        figure=$(ratio_of current earlier)
        printf '%-14s %-9s %8s %8s %9s\n' "$name" "$count" "$(median_of "${walls[current]}")" \
          "$(median_of "${walls[earlier]}")" "$figure"
        how="$count CPUs"
        [ "$count" = "$cpus" ] || how="$count CPUs, taskset"
        if [ "$count" -ge 8 ]; then
          judge hour "$name against before ($how)" "$figure" 0.8
        elif [ "$count" = 4 ] || [ "$count" = 2 ]; then
          judge hour "$name against before ($how)" "$figure" 1.00
        fi
      done
    else
      left_out hour "$name against before" "no --before"
    fi
  done
fi

# --- loud --------------------------------------------------------------------------------------
if wanted loud; then
  echo
  printf '%-14s %-22s %8s %8s %9s\n' loud what "s" "peer s" "ratio"
  cat "$(raw "$loud_hour")" "$(raw "$quiet_hour")" >/dev/null
  program loud_training "$train_time" --rounds 1 "$(raw "$loud_hour")"
  program quiet_training "$train_time" --rounds 1 "$(raw "$quiet_hour")"
  # train_time's own figure, the training pass alone (not the loading), round by round; the
  # sums' checksum must not change from round to round.
  loud_s=() quiet_s=()
  train_figure() { local seconds sums; read -r _ seconds _ _ _ _ _ _ _ sums <"$scratch/$1.out"; echo "$seconds $sums"; }
  declare -A sums_seen=()
  keep_training() {  # label, array name
    local seconds sums
    read -r seconds sums < <(train_figure "$1")
    [ "${sums_seen[$1]:-$sums}" = "$sums" ] || fail "$1: the training sums changed between rounds"
    sums_seen[$1]=$sums
    local -n into=$2
    into+=("$seconds")
  }
  after_loud_training() { keep_training loud_training loud_s; }
  after_quiet_training() { keep_training quiet_training quiet_s; }
  run_rounds "$repeat" loud_training quiet_training
  unset -f after_loud_training after_quiet_training
  figure=$(by_round 'loud_s[@]' 'quiet_s[@]')
  printf '%-14s %-22s %8s %8s %9s\n' "$loud_hour" "training pass" "$(median "${loud_s[@]}")" \
    "$(median "${quiet_s[@]}")" "$figure"
  judge loud "$loud_hour training against $quiet_hour's ($cpus CPUs)" "$figure" 2.0
  if [ -n "$before" ]; then
    counts=("$cpus")
    [ "$cpus" -gt 8 ] && counts+=(8)
    for count in "${counts[@]}"; do
      if [ "$count" = "$cpus" ]; then
        program current "$tool" "$(raw "$loud_hour")"
        program earlier "$before" "$(raw "$loud_hour")"
        how="$count CPUs"
      else
        program current "$on_cpus" "$count" "$tool" "$(raw "$loud_hour")"
        program earlier "$on_cpus" "$count" "$before" "$(raw "$loud_hour")"
        how="$count CPUs, taskset"
      fi
      run_rounds "$hour_rounds" current earlier
      same_output current earlier
      figure=$(ratio_of current earlier)
      printf '%-14s %-22s %8s %8s %9s\n' "$loud_hour" "defaults, $count CPUs" \
        "$(median_of "${walls[current]}")" "$(median_of "${walls[earlier]}")" "$figure"
      if [ "$count" -ge 8 ]; then
        judge loud "$loud_hour against before ($how)" "$figure" 0.8
      else
        left_out loud "$loud_hour against before" "fewer than 8 CPUs ($figure)"
      fi
    done
  else
    left_out loud "$loud_hour against before" "no --before"
  fi
fi

# --- silence -----------------------------------------------------------------------------------
if wanted silence; then
  if [ -n "$before" ]; then
    echo
    printf '%-14s %-22s %8s %8s %9s\n' silence what "s" "before s" "ratio"
    cat "$(raw "$silence_hour")" >/dev/null
    program current "$tool" "$(raw "$silence_hour")"
    program earlier "$before" "$(raw "$silence_hour")"
    run_rounds "$hour_rounds" current earlier
    same_output current earlier
    figure=$(ratio_of current earlier)
    printf '%-14s %-22s %8s %8s %9s\n' "$silence_hour" defaults "$(median_of "${walls[current]}")" \
      "$(median_of "${walls[earlier]}")" "$figure"
    judge silence "$silence_hour against before" "$figure" 0.5
  else
    left_out silence "$silence_hour against before" "no --before"
  fi
fi

# --- clip --------------------------------------------------------------------------------------
if wanted clip; then
  echo
  printf '%-14s %-14s %10s %10s %9s\n' clip hour "clip ns/f" "hour ns/f" ratio
  for pair in "$band_clip:$band_hour" "$drums_clip:$drums_hour"; do
    clip=${pair%%:*} hour=${pair#*:}
    cat "$(raw "$clip")" "$(raw "$hour")" >/dev/null
    clip_frames=$(frames_of "$clip") hour_frames=$(frames_of "$hour")
    program hour "$tool" "$(raw "$hour")"
    program clip "$tool" "$(raw "$clip")"
    # A clip is short and its times scatter: each round takes the median of five runs.
    clip_ns=() hour_ns=()
    for ((round = 0; round < hour_rounds; round++)); do
      if [ $((round % 2)) = 0 ]; then run_rounds 1 hour; run_rounds 5 clip; else run_rounds 5 clip; run_rounds 1 hour; fi
      hour_ns+=("$(awk -v t="${walls[hour]}" -v f="$hour_frames" 'BEGIN { printf "%.3f", t * 1e9 / f }')")
      clip_ns+=("$(awk -v t="$(median_of "${walls[clip]}")" -v f="$clip_frames" 'BEGIN { printf "%.3f", t * 1e9 / f }')")
    done
    figure=$(by_round 'clip_ns[@]' 'hour_ns[@]')
    printf '%-14s %-14s %10s %10s %9s\n' "$clip" "$hour" "$(median "${clip_ns[@]}")" \
      "$(median "${hour_ns[@]}")" "$figure"
    judge clip "$clip's cost per frame against $hour's ($cpus CPUs)" "$figure" 1.5
  done
fi

echo
echo "# targets: each figure is the median of the rounds' ratios (memory: the peak in MB)"
printf '%s\n' "${verdicts[@]}"
echo "# load at the end:$(cut -d' ' -f1-3 /proc/loadavg | sed 's/^/ /')"
for name in "${everything[@]}"; do echo "# material: $(cat "$data/$name.info")"; done
