#!/usr/bin/env bash
# Makes the manual pages celkit.1 and celdump.1 and the bash and zsh
# completions of celkit from the programs' own help, so that they say what
# the programs say. help2man turns the help into a manual page: celkit's
# page is its main help followed by one section per command; celdump, whose
# whole help is its usage line, gets the rest of its page from celdump.h2m.
#
#   make_manuals.sh CELDUMP CELKIT VERSION SOURCE_DIR OUTPUT_DIR
set -euo pipefail
celdump="$1"; celkit="$2"; version="$3"; src="$4"; out="$5"
mkdir -p "$out/wrap"
export LC_ALL=C

# The commands: the first words of the lines of the main help's "Commands:"
# section, each one with a help of its own ("help" shows the main help).
commands=()
while read -r word; do
  [ "$word" = help ] && continue
  [[ " ${commands[*]} " == *" $word "* ]] && continue
  "$celkit" "$word" --help >/dev/null 2>&1 && commands+=("$word")
done < <("$celkit" --help | sed -n '/^Commands:$/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
[ ${#commands[@]} -gt 0 ] || { echo "make_manuals.sh: celkit --help names no command" >&2; exit 1; }

# celkit's help for help2man: the commands' usage lines as the synopsis, the
# main help as the description, then each command's help as a section of its
# own (*celkit export*). A heading of a command's help ("Options:") is kept
# from ending that section by a mark, taken off the page again below.
{
  first=1
  for c in "${commands[@]}"; do
    line=$("$celkit" "$c" --help | sed -n 's/^Usage: *//p' | head -1)
    [ -n "$line" ] || line="celkit $c"
    if [ $first -eq 1 ]; then echo "Usage: $line"; first=0; else echo "  or:  $line"; fi
  done
  echo "  or:  celkit --version"
  echo
  "$celkit" --help | sed -e '/^Usage: /d' -e '/^ *or: /d'
  for c in "${commands[@]}"; do
    echo
    echo "*celkit $c*"
    echo
    "$celkit" "$c" --help | sed -e '/^Usage: /d' -e 's/^\([A-Z][^:]*\):$/\1@@:/'
  done
} >"$out/celkit.help"
printf '#!/bin/sh\ncase "$1" in --version) exec "%s" --version;; *) cat "%s";; esac\n' \
  "$celkit" "$out/celkit.help" >"$out/wrap/celkit"

# celdump has no options: its help is the line it prints when given no name.
usage=$("$celdump" || true)
printf '#!/bin/sh\ncase "$1" in --version) echo "celdump %s";; *) echo "Usage: %s";; esac\n' \
  "$version" "$usage" >"$out/wrap/celdump"
chmod +x "$out/wrap/celkit" "$out/wrap/celdump"

# The name line: the first sentence after the usage lines, a line of its own.
summary=$("$celkit" --help | sed -n -e '/^Usage: /d' -e '/^ *or: /d' -e 'p;q' | sed -e 's/^celkit:\{0,1\} *//' -e 's/\.$//')
help2man --no-info --section=1 --name="$summary" --include="$src/celkit.h2m" \
  --output="$out/celkit.1.tmp" "$out/wrap/celkit"
sed -i 's/@@:/:/' "$out/celkit.1.tmp"
help2man --no-info --section=1 --name="converts one picture data file into BMP pictures" \
  --include="$src/celdump.h2m" --output="$out/celdump.1.tmp" "$out/wrap/celdump"

# The completions: each command's options, read from its help lines that
# start with an option ("  -o, --output DIR  ..."). A placeholder naming a
# choice (png|bmp, {png,bmp}) completes to its words, a kind (NAME) to the
# kind names of 'celkit help kinds', a folder (DIR) to
# folders, a number or a size to nothing, anything else to file names.
# The kind names, which a NAME placeholder (--kind NAME) completes to.
kinds=$("$celkit" help kinds | sed -n 's/^  \([A-Z][A-Z0-9_ ]*\)$/\1/p' | tr '\n' ' ' | sed 's/ *$//')
options_of() {  # prints "NAMES<TAB>KIND<TAB>DESCRIPTION" per option
  "$celkit" "$1" --help | awk -v kinds="$kinds" '
    function emit() {
      if (names == "") return
      kind = "none"
      if (arg != "") {
        choice = arg; sub(/=.*/, "", choice)
        if (match(choice, /\{[^}]*\}/)) { choice = substr(choice, RSTART + 1, RLENGTH - 2); gsub(/,/, " ", choice); kind = "words:" choice }
        else if (choice ~ /\|/) { gsub(/[][]/, "", choice); gsub(/\|/, " ", choice); kind = "words:" choice }
        else if (choice ~ /^NAME$/) kind = "kinds"
        else if (choice == "NAME" && kinds != "") kind = "words:" kinds
        else if (choice ~ /DIR|FOLDER/) kind = "dirs"
        else if (choice ~ /^(N|NUM|NUMBER|COUNT|SIZE|INT|UINT)([^A-Z]|$)/) kind = "nothing"
        else kind = "files"
      }
      printf "%s\t%s\t%s\n", names, kind, desc
      names = ""
    }
    # A line indented further goes on with the description of the option
    # before it; anything else ends that option.
    names != "" && match($0, /^ +/) && RLENGTH > 10 {
      more = $0; sub(/^ +/, "", more)
      desc = desc (desc == "" ? "" : " ") more
      next
    }
    { emit() }
    # An option line is indented by at most 10 columns (a description
    # that goes on with "--json" is indented further).
    /^ +-/ && match($0, /^ +/) && RLENGTH <= 10 {
      line = $0; sub(/^ +/, "", line)
      desc = ""
      if (match(line, /  +/)) { desc = substr(line, RSTART + RLENGTH); line = substr(line, 1, RSTART - 1) }
      names = ""; arg = ""
      while (match(line, /^--?[A-Za-z0-9][A-Za-z0-9-]*/)) {
        names = names (names == "" ? "" : " ") substr(line, 1, RLENGTH)
        line = substr(line, RLENGTH + 1)
        if (line ~ /^, ?-/) { sub(/^, ?/, "", line); continue }
        break
      }
      sub(/^[ =]+/, "", line)
      arg = line
    }
    END { emit() }'
}

# The kind names ('celkit help kinds': the lines of names below each family),
# for a placeholder NAME; and "kinds" as a topic of 'celkit help'.
kinds=$("$celkit" help kinds 2>/dev/null | sed -n 's/^  \([A-Z][A-Z0-9_ ]*\)$/\1/p' | tr -s ' \n' ' ' | sed 's/ $//' || true)
topics="${commands[*]}"
[ -n "$kinds" ] && topics="$topics kinds"
all_words="${commands[*]} help --help --version"
{
  echo "# bash completion for celkit, made from its --help texts by make_manuals.sh."
  echo "_celkit() {"
  echo '  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} i'
  echo '  if [ "$COMP_CWORD" -eq 1 ]; then'
  echo "    COMPREPLY=(\$(compgen -W \"$all_words\" -- \"\$cur\")); return"
  echo '  fi'
  echo '  for ((i = 2; i < COMP_CWORD; i++)); do'
  echo '    if [ "${COMP_WORDS[i]}" = "--" ]; then COMPREPLY=($(compgen -f -- "$cur")); return; fi'
  echo '  done'
  echo '  case ${COMP_WORDS[1]} in'
  echo "    help) COMPREPLY=(\$(compgen -W \"$topics\" -- \"\$cur\")); return ;;"
  for c in "${commands[@]}"; do
    echo "    $c)"
    echo '      case $prev in'
    words=""
    while IFS=$'\t' read -r names kind _; do
      words="$words $names"
      pattern="${names// /|}"
      case "$kind" in
        words:*) echo "        $pattern) COMPREPLY=(\$(compgen -W \"${kind#words:}\" -- \"\$cur\")); return ;;" ;;
        kinds) echo "        $pattern) COMPREPLY=(\$(compgen -W \"$kinds\" -- \"\$cur\")); return ;;" ;;
        dirs) echo "        $pattern) COMPREPLY=(\$(compgen -d -- \"\$cur\")); return ;;" ;;
        nothing) echo "        $pattern) COMPREPLY=(); return ;;" ;;
        files) echo "        $pattern) COMPREPLY=(\$(compgen -f -- \"\$cur\")); return ;;" ;;
      esac
    done < <(options_of "$c")
    echo '      esac'
    echo "      if [[ \$cur == -* ]]; then COMPREPLY=(\$(compgen -W \"${words# }\" -- \"\$cur\")); return; fi"
    echo '      ;;'
  done
  echo '  esac'
  echo '  COMPREPLY=($(compgen -f -- "$cur"))'
  echo '}'
  echo 'complete -o filenames -F _celkit celkit'
} >"$out/celkit.bash.tmp"

zquote() {  # text for inside a single-quoted _arguments item
  printf '%s' "$1" | sed -e 's/\([][\\]\)/\\\1/g' -e "s/'/'\\\\''/g"
}
{
  echo "#compdef celkit"
  echo "# zsh completion for celkit, made from its --help texts by make_manuals.sh."
  echo "_celkit() {"
  echo "  local -a commands"
  echo "  commands=("
  for c in "${commands[@]}"; do
    what=$("$celkit" "$c" --help | head -1 | sed -e "s/^celkit $c: *//" -e 's/\.$//')
    echo "    '$c:$(zquote "$what")'"
  done
  echo "    'help:show the help of celkit or of a command'"
  echo "  )"
  echo "  if (( CURRENT == 2 )); then"
  echo "    _describe command commands; _arguments '--help[show the help]' '--version[show the version]'; return"
  echo "  fi"
  echo "  local command=\$words[2]"
  echo "  shift words; (( CURRENT-- ))"
  echo "  case \$command in"
  if [ -n "$kinds" ]; then echo "    help) _describe command commands; compadd kinds ;;"
  else echo "    help) _describe command commands ;;"; fi
  for c in "${commands[@]}"; do
    echo "    $c) _arguments -S \\"
    while IFS=$'\t' read -r names kind desc; do
      d=$(zquote "$desc")
      case "$kind" in
        words:*) action=":value:(${kind#words:})" ;;
        kinds) action=":kind:($kinds)" ;;
        dirs) action=":folder:_files -/" ;;
        nothing) action=":value: " ;;
        files) action=":file:_files" ;;
        *) action="" ;;
      esac
      if [ "${names// /}" = "$names" ]; then
        echo "        '$names[$d]$action' \\"
      else
        echo "        '($names)'{${names// /,}}'[$d]$action' \\"
      fi
    done < <(options_of "$c")
    echo "        '*:file:_files' ;;"
  done
  echo "  esac"
  echo "}"
  echo '_celkit "$@"'
} >"$out/_celkit.tmp"

for f in celkit.1 celdump.1 celkit.bash _celkit; do mv "$out/$f.tmp" "$out/$f"; done
