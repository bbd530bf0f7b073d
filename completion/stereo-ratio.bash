# stereo-ratio.bash - bash completion for stereo-ratio: its options, the table formats, file names.
# Installed as bash-completion/completions/stereo-ratio, where bash-completion finds it; without
# bash-completion, source it from ~/.bashrc.

_stereo_ratio() {
  local options='--format= --no-header --analyze --report= --jobs= --threads= --raw
    --header-bytes= --channels= --swap --convert --progress --no-progress --timeline= --segment=
    --sample-rate= --skip= --until= --explain --reference= --resume= --resume-check
    --resume-mismatch= --summary --group-by= --help --version'
  local formats='lines tsv csv jsonl'
  local coders='flac wavpack'  # and a setting after ':' (flac:5, wavpack:h)
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]:-} index
  # '=' breaks words: "--format=ts" comes as "--format" "=" "ts", and "--format=" as
  # "--format" "=", where the text to complete is the empty word after '='.
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]:-}
  fi
  COMPREPLY=()
  for ((index = 1; index < COMP_CWORD; index++)); do
    [[ ${COMP_WORDS[index]} == -- ]] && break
  done
  if ((index == COMP_CWORD)); then  # no "--" before: options may still come
    case $prev in
      -f | --format)
        mapfile -t COMPREPLY < <(compgen -W "$formats" -- "$cur")
        return
        ;;
      --reference)
        mapfile -t COMPREPLY < <(compgen -W "$coders" -- "$cur")
        return
        ;;
      -j | --jobs | --threads | --header-bytes | --channels | --segment | --sample-rate | --skip | \
        --until)
        return  # a number, a pair of numbers or a time: nothing to offer
        ;;
      --resume-mismatch)
        mapfile -t COMPREPLY < <(compgen -W "stop restart" -- "$cur")
        return
        ;;
      --group-by)
        mapfile -t COMPREPLY < <(compgen -W "folder container encoding sample_rate status" -- "$cur")
        return
        ;;
      --resume)
        # The table to complete: a table of a format the tool writes, or a folder on the way.
        compopt -o filenames
        mapfile -t COMPREPLY < <(compgen -f -X '!*.@(tsv|csv|jsonl)' -- "$cur"; compgen -d -- "$cur")
        return
        ;;
      --report | --timeline)
        # The file the tool writes: a page or a table of that kind, or a folder on the way to one.
        local pattern='*.html'
        [[ $prev == --timeline ]] && pattern='*.tsv'
        compopt -o filenames
        mapfile -t COMPREPLY < <(compgen -f -X "!$pattern" -- "$cur"; compgen -d -- "$cur")
        return
        ;;
    esac
    if [[ $cur == -* && $cur != - ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
      # An option that takes an argument ends in '=': the argument follows at once.
      if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then compopt -o nospace; fi
      return
    fi
  fi
  # A file to measure ('-' is standard input).
  compopt -o filenames
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _stereo_ratio stereo-ratio
