# bash completion for celdump: the names of the data files in the current folder.
_celdump() {
  local cur=${COMP_WORDS[COMP_CWORD]} f names=""
  [ "$COMP_CWORD" -eq 1 ] || return
  for f in *.[Cc][Vv][Tt]; do [ -f "$f" ] && names="$names ${f%.*}"; done
  COMPREPLY=($(compgen -W "$names" -- "$cur"))
}
complete -F _celdump celdump
