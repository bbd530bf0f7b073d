#!/usr/bin/env bash
# abi_test.sh - a program built against 4.0 runs unchanged against a library with a field added:
# the consumer, built against the library as it is, gives the same output with the loader pointed
# at a build of the library whose records hold an added option and an added result field (first
# in their fields, so that every other field moved). That build has the fields: it exports their
# accessors, which the library as it is does not, and a program built with them reads them back.
#   abi_test.sh CONSUMER ADDED_CONSUMER LIBRARY_DIR ADDED_LIBRARY_DIR RECORDING
set -eu -o pipefail
consumer=$1 added_consumer=$2 library_dir=$3 added_dir=$4 recording=$5

fail() { echo "$*"; exit 1; }
soname=$(objdump -p "$consumer" | awk '$1 == "NEEDED" && $2 ~ /^libstereo_ratio/ { print $2 }')
[ -n "$soname" ] || fail "$consumer does not need the shared library"
# The library each run loads: the one named, not one the program or the loader's cache knows.
loaded() {  # dir
  LD_LIBRARY_PATH=$1 ldd "$consumer" | awk -v so="$soname" '$1 == so { print $3 }'
}
for dir in "$library_dir" "$added_dir"; do
  [ "$(readlink -f "$(loaded "$dir")")" = "$(readlink -f "$dir/$soname")" ] ||
    fail "$consumer does not load $soname from $dir"
done

# The added build is another layout: its accessors are there, and only there.
accessors() { nm -D --defined-only -C "$1/$soname" | grep -cE 'added_(option|figure)' || true; }
[ "$(accessors "$library_dir")" -eq 0 ] || fail "the library as it is has the added fields"
[ "$(accessors "$added_dir")" -eq 4 ] || fail "the added build lacks the added fields' accessors"
added=$(LD_LIBRARY_PATH=$added_dir "$added_consumer" "$recording")
[[ $added == "added option 7, added figure 7, lead "* ]] || fail "the added fields: $added"

want=$(LD_LIBRARY_PATH=$library_dir "$consumer" "$recording")
got=$(LD_LIBRARY_PATH=$added_dir "$consumer" "$recording")
grep -q '^lead R5: ' <<<"$want" || fail "the consumer's output is not all there: $want"
if [ "$got" != "$want" ]; then
  echo "a program built against the library reads other figures from the added build:"
  diff <(echo "$want") <(echo "$got") || true
  exit 1
fi
echo "$(wc -l <<<"$want") lines the same from both builds of $soname; the added build: $added"
