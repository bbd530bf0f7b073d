#!/usr/bin/env bash
# rooms_test.sh - each room of the library includes only what it may: every header of a room
# preprocesses with the room's own include flags (so a header that only rooms above ever include
# cannot reach above its own room unseen), and a header of any room it may not use (a room above
# it, a sibling, app/, reference/, tests/, the public header outside the API room) is not found
# there. Preprocessing alone: only which files are reached matters here.
#   rooms_test.sh CXX SOURCE_DIR ROOM_TABLE   (the table cmake/rooms.cmake writes)
set -eu -o pipefail
cxx=$1 source=$2 table=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # an empty folder: an include is never found beside the including file

# preprocess FLAGS... < SOURCE: 0 when every include is found; the compiler's words in err.
preprocess() { "$cxx" -std=c++17 -E -x c++ - -o /dev/null "$@" 2>"$work/err"; }
# The file of this tree that preprocessing did not find, if that is why it failed (gcc: "fatal
# error: lib/x.h: No such file", clang: "fatal error: 'lib/x.h' file not found").
missing() { grep -oE "fatal error: '?(lib|app|reference|tests|stereo_ratio)/[^':]*" "$work/err" | sed "s/^fatal error: '\{0,1\}//" | head -n 1; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

mapfile -t lines <"$table"
[ "${#lines[@]}" -ge 6 ] || { echo "too few rooms in $table"; exit 1; }
# One header of each room, and of what lies outside the library.
declare -A sample sample_own
for line in "${lines[@]}"; do
  IFS=$'\t' read -r room own _ <<<"$line"
  first=${own%%;*}
  sample_own[$room]=$first
  if [ -d "$source/$first" ]; then
    sample[$room]=$(cd "$source" && find "$first" -maxdepth 1 -name '*.h' | sort | head -n 1)
  else
    sample[$room]=$first
  fi
  [ -n "${sample[$room]}" ] || fail "room $room: no header in $first"
done
outside=("stereo_ratio/stereo_ratio.h" "$(cd "$source" && find app -name "*.h" | sort | head -n 1)"
  reference/reference.h tests/testing/recording_file.h)

headers=0 walls=0
for line in "${lines[@]}"; do
  IFS=$'\t' read -r room own reach public dirs <<<"$line"
  # The room's include root as it is built; any other folder (a library's headers, /usr/include)
  # after the system's, so that it can neither hide nor reorder them.
  flags=()
  IFS=';' read -r -a dir_list <<<"$dirs"
  for dir in "${dir_list[@]}"; do
    case $dir in */rooms/"$room" | "$source/include") flags+=("-I$dir") ;; *) flags+=("-idirafter" "$dir") ;; esac
  done
  # Every header of the room, each on its own.
  IFS=';' read -r -a own_list <<<"$own"
  for path in "${own_list[@]}"; do
    while IFS= read -r header; do
      headers=$((headers + 1))
      preprocess "${flags[@]}" <<<"#include \"$header\"" && continue
      if [ -n "$(missing)" ]; then
        fail "room $room: $header includes $(missing), which is not found in the room"
      else
        echo "note: $header not checked: $(grep -m1 'error' "$work/err")"  # a system header missing
      fi
    done < <(cd "$source" && if [ -d "$path" ]; then find "$path" -maxdepth 1 -name '*.h' | sort; else echo "$path"; fi)
  done
  # A header of every room it may not use, and of everything outside the library.
  refused=()
  for other in "${!sample[@]}"; do
    case ";$reach;" in *";${sample_own[$other]};"*) continue ;; esac
    refused+=("${sample[$other]}")
  done
  for header in "${outside[@]}"; do
    [ "$header" = stereo_ratio/stereo_ratio.h ] && [ "$public" = 1 ] && continue
    refused+=("$header")
  done
  for header in "${refused[@]}"; do
    walls=$((walls + 1))
    if preprocess "${flags[@]}" <<<"#include \"$header\""; then
      fail "room $room can include $header"
    elif [ "$(missing)" != "$header" ]; then
      fail "room $room: $header failed for another reason than not being found: $(head -n 3 "$work/err")"
    fi
  done
done

[ "$failures" -eq 0 ] || exit 1
echo "${#lines[@]} rooms: $headers headers find their includes in their own room; $walls includes that run the wrong way find nothing"
