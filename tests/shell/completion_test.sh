#!/usr/bin/env bash
# completion_test.sh - the bash completion offers the options, the table formats and file names
# where each belongs (a page after --report, a TSV file after --timeline); the bash and zsh
# completions name exactly the long options of --help.
#   completion_test.sh TOOL SOURCE_DIR
set -eu -o pipefail
tool=$(realpath "$1") source_dir=$(realpath "$2")
bash_completion="$source_dir/completion/stereo-ratio.bash"
zsh_completion="$source_dir/completion/_stereo-ratio"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=/dev/null
source "$bash_completion"
# compopt works only while bash itself is completing: here it records what was asked.
compopt() { asked+=("$*"); }

failures=0
# complete WANT WORD...: the words as bash splits the line (a '=' is a word of its own), the
# last being the one completed; WANT is the offers, sorted and joined by '|', then '+' and what
# compopt was asked, if anything.
complete() {
  local want=$1
  shift
  COMP_WORDS=(stereo-ratio "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  asked=()
  _stereo_ratio
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
  [ ${#asked[@]} -eq 0 ] || got+="+${asked[*]}"
  if [ "$got" != "$want" ]; then
    echo "stereo-ratio $*<TAB>: got '$got', want '$want'"
    failures=$((failures + 1))
  fi
}

cd "$work"
touch 'take 1.wav' take2.flac ./-h.raw page.html times.tsv
mkdir dir
complete '--format=+-o nospace' --fo
complete '--no-header|--no-progress' --no-
complete '--channels=|--convert' --c
complete 'csv|jsonl|lines|tsv' -f ''
complete 'csv|jsonl|lines|tsv' --format =
complete 'tsv' --format = t
complete 'jsonl' -j1 --format j
complete '' --jobs ''
complete '' --channels = ''
complete '' --header-bytes ''
complete '' --segment = ''
# What the tool writes: a page or a TSV file, or a folder on the way to one; never a recording.
complete 'dir|times.tsv+-o filenames' --timeline ''
complete 'dir|times.tsv+-o filenames' --timeline = ''
complete 'dir|page.html+-o filenames' --report ''
complete 'page.html+-o filenames' --report = p
complete '+-o filenames' --report = ta  # no recording is offered for the page
complete 'flac|wavpack' --reference = ''
complete 'wavpack' --reference w
complete '' --skip = ''
complete '' --until ''
complete '--header-bytes=+-o nospace' --hea
complete 'take 1.wav|take2.flac+-o filenames' ta
complete '-h.raw|dir|page.html|take 1.wav|take2.flac|times.tsv+-o filenames' --raw ''
complete '-h.raw+-o filenames' -- -
complete 'take2.flac+-o filenames' -- --raw take2
complete '' -h.  # a name beginning with '-' is a file only after '--'
complete '--report=+-o nospace' --rep

# Both completions name exactly the long options --help names.
help_options=$("$tool" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
bash_options=$(sed -n "/local options='/,/'/p" "$bash_completion" | grep -oE -- '--[a-z][a-z-]*' | sort -u)
zsh_options=$(grep -oE -- "--[a-z][a-z-]*" "$zsh_completion" | sort -u)
for shell in bash zsh; do
  options=$bash_options
  [ "$shell" = bash ] || options=$zsh_options
  if [ "$options" != "$help_options" ]; then
    echo "the $shell completion's options differ from --help's:"
    diff <(echo "$options") <(echo "$help_options") || true
    failures=$((failures + 1))
  fi
done
if command -v zsh >/dev/null; then
  zsh -n "$zsh_completion" || failures=$((failures + 1))
else
  echo "zsh not installed: its completion's syntax is not checked (Debian: zsh)"
fi

[ "$failures" -eq 0 ] || exit 1
echo "completion: options, formats and file names offered where they belong; $(wc -l <<<"$help_options") long options in both shells"
