# Bash completion of lumaroll: the command words, each command's flags,
# album identifiers after --album-id (read from `lumaroll albums`) and
# directories after --out.

# The word $1 as typed, without its quotes and backslash escapes, in
# _lumaroll_word.
_lumaroll_unquote() {
  local word=$1 i
  _lumaroll_word=
  if [[ $word == [\"\']* ]]; then
    word=${word:1}
    word=${word%[\"\']}
  fi
  for ((i = 0; i < ${#word}; i++)); do
    if [[ ${word:i:1} == \\ ]]; then
      ((i++))
    fi
    _lumaroll_word+=${word:i:1}
  done
}

# The album identifiers that start with the word being completed, quoted for
# the command line unless the word opens a quotation itself; those of the
# library that --library names on the line, when it does.
_lumaroll_album_ids() {
  local program=$1 word=$2 typed= quoted= library=()
  if [[ $word == [\"\']* ]]; then
    quoted=yes
  fi
  _lumaroll_unquote "$word"
  typed=$_lumaroll_word
  local i
  for ((i = 2; i < COMP_CWORD - 1; i++)); do
    if [[ ${COMP_WORDS[i]} == --library ]]; then
      _lumaroll_unquote "${COMP_WORDS[i + 1]}"
      [[ $_lumaroll_word == "~/"* ]] && _lumaroll_word=$HOME/${_lumaroll_word:2}
      library=(--library "$_lumaroll_word")
    fi
  done
  local id
  while IFS=$'\t' read -r id _; do
    [[ $id == "$typed"* ]] || continue
    if [[ -n $quoted ]]; then
      COMPREPLY+=("$id")
    else
      COMPREPLY+=("$(printf '%q' "$id")")
    fi
  done < <("$program" albums "${library[@]}" 2>/dev/null)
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
