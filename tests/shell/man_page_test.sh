#!/usr/bin/env bash
# man_page_test.sh - the man page made from --help names every option --help names, carries the
# tool's version, and renders without warnings.
#   man_page_test.sh TOOL PAGE
set -eu -o pipefail
tool=$1 page=$2
help=$("$tool" --help)

# The page's text without roff's escapes: "\-\-format" is "--format", "\fB...\fR" a font change.
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\[,/]//g' "$page")

failures=0
# Every long option anywhere in --help, and every short one of its option lines.
options=$( (grep -oE -- '--[a-z][a-z-]*' <<<"$help" || true; grep -oE '^  -[a-zA-Z],' <<<"$help" | tr -d ' ,') | sort -u)
[ "$(wc -l <<<"$options")" -ge 10 ] || { echo "too few options found in --help: $options"; exit 1; }
for option in $options; do
  if ! grep -qE -- "(^|[^a-zA-Z-])$option([^a-zA-Z-]|\$)" <<<"$text"; then
    echo "the man page lacks $option"
    failures=$((failures + 1))
  fi
done

version=$("$tool" --version)
grep -q "^\.TH STEREO-RATIO \"1\" \"[^\"]*\" \"$version\"" "$page" ||
  { echo "the page's header does not name '$version': $(grep '^\.TH' "$page")"; failures=$((failures + 1)); }

if command -v man >/dev/null; then
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || { echo "man warns: $warnings"; failures=$((failures + 1)); }
fi
[ "$failures" -eq 0 ] || exit 1
echo "the man page names all $(wc -l <<<"$options") options of --help and '$version'"
