#!/usr/bin/env bash
# readme_version_test.sh - where the README names the version (the Debian package's file name, the
# shared library's SONAME, the version find_package asks for), it names the public header's.
#   readme_version_test.sh HEADER README
set -eu -o pipefail
header=$1 readme=$2
part() { sed -n "s/^#define STEREO_RATIO_VERSION_$1 \([0-9]*\)$/\1/p" "$header"; }
major=$(part MAJOR) minor=$(part MINOR) patch=$(part PATCH)
if [ -z "$major" ] || [ -z "$minor" ] || [ -z "$patch" ]; then echo "no version in $header"; exit 1; fi
version=$major.$minor.$patch

failures=0 named=0
# check WHAT PATTERN WANTED: every match of PATTERN (an extended regex whose first group is the
# version as written) must be WANTED.
check() {
  local what=$1 pattern=$2 wanted=$3 written
  while IFS= read -r written; do
    named=$((named + 1))
    if [ "$written" != "$wanted" ]; then
      echo "the README names $what $written, the header $wanted"
      failures=$((failures + 1))
    fi
  done < <(grep -oE "$pattern" "$readme" | sed -E "s/$pattern/\\1/")
}
check "the Debian package's version" 'stereo-ratio_([0-9]+\.[0-9]+\.[0-9]+)_' "$version"
check "the SONAME's major version" 'libstereo_ratio\.so\.([0-9]+)' "$major"
check "the version find_package asks for" 'find_package\(stereo_ratio ([0-9]+)' "$major"
[ "$named" -ge 3 ] || { echo "the README names the version only $named times: wording changed?"; exit 1; }
[ "$failures" -eq 0 ] || exit 1
echo "the README names version $version (or its major, $major) in all $named places"
