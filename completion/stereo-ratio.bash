# stereo-ratio.bash - bash completion for stereo-ratio: its options, the table formats, file names.
# Installed as bash-completion/completions/stereo-ratio, where bash-completion finds it; without
# bash-completion, source it from ~/.bashrc.

_stereo_ratio() {
  local options='--format= --no-header --analyze --report= --jobs= --threads= --raw
    --header-bytes= --channels= --swap --convert --progress --no-progress --timeline= --segment=
    --sample-rate= --explain --help --version'
  local formats='lines tsv csv jsonl'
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
      -j | --jobs | --threads | --header-bytes | --channels | --segment | --sample-rate)
        return  # a number or a pair of numbers: nothing to offer
        ;;
    esac
    if [[ $cur == -* && $cur != - ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
      # An option that takes an argument ends in '=': the argument follows at once.
      if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then compopt -o nospace; fi
      return
    fi
  fi
  # A file to measure ('-' is standard input), or the file --timeline writes.
  compopt -o filenames
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _stereo_ratio stereo-ratio
