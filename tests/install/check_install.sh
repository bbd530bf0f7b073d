#!/usr/bin/env bash
# Installs the built tree into a fresh prefix, then builds a small consumer against it with
# CMake (find_package, shared and static) and with pkg-config, and checks that each measures a
# recording with the tool's own figures, that only the API's symbols are exported, and that the
# licence goes with the files.
#   check_install.sh BUILD_DIR CXX RECORDING [CXXFLAGS]   (the flags the library was built with,
#                                                        e.g. a sanitizer's)
set -eu -o pipefail
build=$1 cxx=$2 recording=$3 cxxflags=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
# The version and the SONAME as the build made them: the tool's --version, the library's
# DT_SONAME, which must be the major version's.
version=$("$build/stereo-ratio" --version | sed -n 's/^stereo-ratio \([0-9.]*\)$/\1/p')
[ -n "$version" ] || { echo "no version from $build/stereo-ratio --version"; exit 1; }
shared=$(find "$prefix" -name 'libstereo_ratio.so.*.*' | head -n 1)
soname=$(objdump -p "$shared" | awk '/SONAME/ { print $2 }')
[ "$soname" = "libstereo_ratio.so.${version%%.*}" ] ||
  { echo "the library's SONAME is '$soname', not that of version $version"; exit 1; }
want=$("$build/stereo-ratio" --analyze "$recording" |
  /usr/bin/python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["version"], d["frames"], repr(d["lead"]["ratio"]), repr(d["follow"]["ratio"]))' ||
  true)
[ -n "$want" ] || { echo "no reference figures from the tool"; exit 1; }

check() {  # name, program...
  local name=$1 got
  shift
  got=$("$@" "$recording" | /usr/bin/python3 -c 'import sys; v,n,a,b=sys.stdin.read().split(); print(v, n, repr(float(a)), repr(float(b)))')
  [ "$got" = "$want" ] || { echo "$name: got '$got', want '$want'"; exit 1; }
  echo "$name: $got"
}

cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DSR_WANTED_VERSION="$version" >"$work/configure.log"
cmake --build "$work/cmake" >"$work/build.log"
check "cmake, shared" "$work/cmake/consumer_shared"
check "cmake, static" "$work/cmake/consumer_static"

libdir=$(find "$prefix" -name stereo_ratio.pc -printf '%h\n' | head -n 1)
export PKG_CONFIG_PATH="$libdir"
# shellcheck disable=SC2046
# shellcheck disable=SC2086
"$cxx" $cxxflags -std=c++17 "$here/consumer.cpp" -o "$work/pc_shared" $(pkg-config --cflags --libs stereo_ratio) \
  -Wl,-rpath,"$(pkg-config --variable=libdir stereo_ratio)"
check "pkg-config, shared" "$work/pc_shared"
# Without the rpath, a prefix the loader does not know leaves the program unable to start, as the
# README says; LD_LIBRARY_PATH is one remedy it gives.
# shellcheck disable=SC2046
# shellcheck disable=SC2086
"$cxx" $cxxflags -std=c++17 "$here/consumer.cpp" -o "$work/pc_no_rpath" $(pkg-config --cflags --libs stereo_ratio)
if refused=$("$work/pc_no_rpath" "$recording" 2>&1); then
  echo "a program without an rpath started although the loader does not know $prefix: $refused"
  exit 1
fi
grep -qF "$soname: cannot open shared object file" <<<"$refused" ||
  { echo "not the loader's refusal: $refused"; exit 1; }
check "pkg-config, shared, LD_LIBRARY_PATH" \
  env LD_LIBRARY_PATH="$(pkg-config --variable=libdir stereo_ratio)" "$work/pc_no_rpath"
# The static library: its packages' libraries, and its own (the reference coders', named in
# Libs.private by name, so that a program built against the shared library needs nothing of them).
# shellcheck disable=SC2046
# shellcheck disable=SC2086
"$cxx" $cxxflags -std=c++17 "$here/consumer.cpp" -o "$work/pc_static" \
  $(pkg-config --cflags stereo_ratio) "$(pkg-config --variable=libdir stereo_ratio)/libstereo_ratio.a" \
  $(pkg-config --libs "$(pkg-config --print-requires-private stereo_ratio | tr '\n' ' ')") \
  $(sed -n 's/^Libs\.private: //p' "$libdir/stereo_ratio.pc")
check "pkg-config, static" "$work/pc_static"

# Only the API is exported: no symbol of the engine's own namespaces, and every one of the API's
# in the major version's inline namespace, so that a program built against another major fails to
# link instead of reading records laid out as they are not.
leaked=$(nm -D --defined-only -C "$shared" | grep -E '(coding|predict|measure|input|peer|common|detail)::' || true)
[ -z "$leaked" ] || { echo "symbols beyond the API are exported:"; echo "$leaked" | head -20; exit 1; }
outside=$(nm -D --defined-only -C "$shared" | grep 'stereo_ratio::' | grep -v " stereo_ratio::v${version%%.*}::" || true)
[ -z "$outside" ] || { echo "API symbols outside stereo_ratio::v${version%%.*}:"; echo "$outside" | head -20; exit 1; }
echo "exported: $(nm -D --defined-only -C "$shared" | grep -c " stereo_ratio::v${version%%.*}::") API symbols in stereo_ratio::v${version%%.*}, soname $soname"

# The licence: as it stands, in Debian's copyright format with the same words, and named by the
# pkg-config file (the CMake package's stereo_ratio_LICENSE is checked by the consumer's build).
doc="$prefix/share/doc/stereo-ratio"
cmp "$doc/LICENSE" "$here/../../LICENSE"
grep -qx 'License: Expat' "$doc/copyright" || { echo "copyright: no 'License: Expat'"; exit 1; }
grep -qx 'License: MIT' "$libdir/stereo_ratio.pc" || { echo "stereo_ratio.pc: no 'License: MIT'"; exit 1; }
# The terms stand in the License paragraph of their own, the last one.
diff <(tail -n +5 "$doc/LICENSE" | sed 's/^$/./; s/^/ /' | sed 's/^ $//') \
  <(awk '/^$/ { paragraph = ""; next } { paragraph = paragraph $0 "\n" } END { printf "%s", paragraph }' \
    "$doc/copyright" | tail -n +2) ||
  { echo "the copyright file's terms differ from LICENSE"; exit 1; }
# A tool with the charting libraries built in (one without refuses --report with status 69)
# carries their notices: a Files paragraph for each.
report_status=0
"$prefix/bin/stereo-ratio" --report "$work/page.html" "$recording" >/dev/null 2>&1 || report_status=$?
if [ "$report_status" -ne 69 ]; then
  for library in dygraphs chart.js; do
    grep -q "^Files: $library/" "$doc/copyright" ||
      { echo "copyright: no Files paragraph for $library, which the tool embeds"; exit 1; }
  done
  embedded=", and the charting libraries built in"
fi
echo "licence: LICENSE, copyright (Expat${embedded:-}), stereo_ratio.pc and the CMake package name it"
