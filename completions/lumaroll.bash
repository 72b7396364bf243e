# Bash completion of lumaroll: the command words, each command's flags,
# album identifiers after --album-id (read from `lumaroll albums`) and
# directories after --out.

# The album identifiers that start with the word being completed, quoted for
# the command line unless the word opens a quotation itself.
_lumaroll_album_ids() {
  local program=$1 word=$2 typed= quoted=
  # The word as typed, without its opening quote and backslash escapes.
  if [[ $word == [\"\']* ]]; then
    quoted=yes
    word=${word:1}
  fi
  local i
  for ((i = 0; i < ${#word}; i++)); do
    if [[ ${word:i:1} == \\ ]]; then
      ((i++))
    fi
    typed+=${word:i:1}
  done
  local id
  while IFS=$'\t' read -r id _; do
    [[ $id == "$typed"* ]] || continue
    if [[ -n $quoted ]]; then
      COMPREPLY+=("$id")
    else
      COMPREPLY+=("$(printf '%q' "$id")")
    fi
  done < <("$program" albums 2>/dev/null)
}

_lumaroll() {
  local word=${COMP_WORDS[COMP_CWORD]}
  local previous=${COMP_WORDS[COMP_CWORD - 1]}
  # The lumaroll being completed when it is named by a path, else the one on
  # the PATH.
  local program=${COMP_WORDS[0]}
  [[ $program == */* && -x $program ]] || program=lumaroll
  COMPREPLY=()

  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W \
      "albums photos tree export backup-all version help --version --help" \
      -- "$word")
    return 0
  fi

  case $previous in
    --album-id)
      _lumaroll_album_ids "$program" "$word"
      return 0
      ;;
    --out | --library)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$word")
      return 0
      ;;
    --size)
      return 0
      ;;
  esac

  local flags
  case ${COMP_WORDS[1]} in
    albums | tree) flags="--library" ;;
    photos) flags="--album-id --library" ;;
    export) flags="--album-id --out --size --originals --update --keep-location --sidecar --library" ;;
    backup-all) flags="--out --size --originals --update --keep-location --sidecar --library" ;;
    *) return 0 ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "$flags" -- "$word")
  return 0
}

complete -F _lumaroll lumaroll
