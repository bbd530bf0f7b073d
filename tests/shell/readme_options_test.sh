#!/usr/bin/env bash
# readme_options_test.sh - the README's table of options has a row for every option --help names.
#   readme_options_test.sh TOOL README
set -eu -o pipefail
tool=$1 readme=$2
# Every long option of --help's option lines (an option line begins with blanks and a dash).
options=$("$tool" --help | grep -E '^ +-' | grep -oE -- '--[a-z][a-z-]*' | sort -u)
[ "$(wc -l <<<"$options")" -ge 10 ] || { echo "too few options found in --help: $options"; exit 1; }
# The table's first column, from the Options section alone.
rows=$(awk '/^## Options/ { on = 1; next } on && /^#/ { on = 0 } on && /^\| `/' "$readme" |
  cut -d'|' -f2)
failures=0
for option in $options; do
  if ! grep -qE -- "\`$option(=[A-Z,]+)?\`" <<<"$rows"; then
    echo "the README's Options table has no row for $option"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "the README's Options table names all $(wc -l <<<"$options") options of --help"
