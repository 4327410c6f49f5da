#!/usr/bin/env bash
# Checks of the set-up: the one package list, the message for a user who
# cannot install, the build on every core and what the first command builds,
# the celdump-only build with every optional package hidden, and the install
# step with the manual pages and completions. Usage: setup_test.sh CASE
# SOURCE_DIR BINARY_DIR
set -euo pipefail
case_name="$1"; src="$2"; bin="$3"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

case "$case_name" in
package-list)
  # Every package named in the list, and only those, is what CI installs.
  listed=$(sed -e 's/#.*//' -e '/:/!d' -e 's/:.*//' -e 's/[[:space:]]//g' "$src/deps/debian.txt" | sort)
  [ -n "$listed" ] || fail "deps/debian.txt lists no package"
  [ "$(cd "$src" && scripts/workflow --packages all | sort)" = "$listed" ] || fail "scripts/workflow reads another list"
  # Every line names known components, so none is silently left out.
  bad=$(sed -e 's/#.*//' -e '/:/!d' -e 's/^[^:]*://' "$src/deps/debian.txt" | tr ',' '\n' | sed 's/^ *//; s/ *$//' \
        | grep -vxE 'everything|celkit|tests|browser tests|benchmarks|fuzz targets|sanitizer runs|windows' || true)
  [ -z "$bad" ] || fail "unknown components in deps/debian.txt: $bad"
  # No script installs or checks a package named in itself.
  for f in .ci/run scripts/workflow; do
    for pkg in $listed; do
      grep -E 'apt-get|dpkg' "$src/$f" | grep -qwF -- "$pkg" && fail "$f names the package $pkg itself"
    done
  done
  grep -q '^scripts/workflow all$' "$src/.ci/run" || fail ".ci/run does not install from the list"
  grep -q '^scripts/workflow test$' "$src/.ci/run" || fail ".ci/run does not run the README's test command"
  # The README's two set-up commands are the same script.
  grep -qx 'scripts/workflow samples' "$src/README.md" || fail "README lacks the samples command"
  grep -qx 'scripts/workflow test' "$src/README.md" || fail "README lacks the test command"
  # The two commands need the packages of celkit and the tests; celdump alone needs none but the toolchain.
  # (The list is taken whole first: grep -q stops reading at the first match,
  # and under pipefail the writer's broken pipe would fail the check.)
  test_packages=$(cd "$src" && scripts/workflow --packages test)
  for pkg in libpng-dev libgtest-dev; do
    grep -qx "$pkg" <<<"$test_packages" || fail "test workflow does not check $pkg"
  done
  [ "$(cd "$src" && scripts/workflow --packages celdump | sort | tr '\n' ' ')" = "cmake g++ make " ] \
    || fail "celdump alone needs more than the toolchain"
  ;;
not-root)
  # A user who is not root and lacks a package gets one line with the command to run.
  mkdir "$work/path"
  printf '#!/bin/sh\necho 1000\n' >"$work/path/id"
  printf '#!/bin/sh\ncase "$*" in *libpng-dev*|*libcli11-dev*) exit 1;; esac\nprintf "install ok installed"\n' >"$work/path/dpkg-query"
  printf '#!/bin/sh\necho "cmake must not run" >&2; exit 99\n' >"$work/path/cmake"
  chmod +x "$work/path/"*
  set +e
  out=$(cd "$src" && PATH="$work/path:$PATH" scripts/workflow samples 2>&1); rc=$?
  set -e
  [ "$rc" -eq 1 ] || fail "exit code $rc, output: $out"
  [ "$out" = "scripts/workflow: missing Debian packages; install them first: sudo apt-get install libpng-dev libcli11-dev" ] \
    || fail "unexpected output: $out"
  ;;
parallel)
  # scripts/workflow builds and tests on every core unless the user chose a level.
  mkdir "$work/path"
  printf '#!/bin/sh\nprintf "install ok installed"\n' >"$work/path/dpkg-query"
  printf '#!/bin/sh\necho "$CMAKE_BUILD_PARALLEL_LEVEL $CTEST_PARALLEL_LEVEL $*"\n' >"$work/path/cmake"
  chmod +x "$work/path/"*
  cores=$(nproc)
  for w in samples test; do
    out=$(cd "$src" && env -u CMAKE_BUILD_PARALLEL_LEVEL -u CTEST_PARALLEL_LEVEL PATH="$work/path:$PATH" scripts/workflow $w)
    [ "$out" = "$cores $cores --workflow --preset $w" ] || fail "scripts/workflow $w runs: $out (want $cores cores)"
  done
  out=$(cd "$src" && CMAKE_BUILD_PARALLEL_LEVEL=3 CTEST_PARALLEL_LEVEL=2 PATH="$work/path:$PATH" scripts/workflow test)
  [ "$out" = "3 2 --workflow --preset test" ] || fail "the user's levels are not kept: $out"
  ;;
first-command)
  # The README's first command builds the programs and the sample maker, and
  # no test program: every build step of its workflow, asked what it would
  # run (make -n), compiles nothing below tests/.
  cat >"$work/steps.cmake" <<'CMAKE'
file(READ "${PRESETS}" json)
string(JSON workflows LENGTH "${json}" workflowPresets)
math(EXPR last "${workflows} - 1")
foreach(w RANGE ${last})
  string(JSON name GET "${json}" workflowPresets ${w} name)
  if(NOT name STREQUAL "samples")
    continue()
  endif()
  string(JSON steps LENGTH "${json}" workflowPresets ${w} steps)
  math(EXPR slast "${steps} - 1")
  foreach(s RANGE ${slast})
    string(JSON type GET "${json}" workflowPresets ${w} steps ${s} type)
    string(JSON step GET "${json}" workflowPresets ${w} steps ${s} name)
    if(type STREQUAL "build")
      string(JSON builds LENGTH "${json}" buildPresets)
      math(EXPR blast "${builds} - 1")
      foreach(b RANGE ${blast})
        string(JSON bname GET "${json}" buildPresets ${b} name)
        if(bname STREQUAL step)
          string(JSON targets ERROR_VARIABLE none GET "${json}" buildPresets ${b} targets)
          if(none)
            message("all")
          else()
            string(JSON count LENGTH "${targets}")
            math(EXPR tlast "${count} - 1")
            set(list "")
            foreach(t RANGE ${tlast})
              string(JSON target GET "${targets}" ${t})
              list(APPEND list ${target})
            endforeach()
            list(JOIN list " " line)
            message("${line}")
          endif()
        endif()
      endforeach()
    endif()
  endforeach()
endforeach()
CMAKE
  steps=$(cmake -DPRESETS="$src/CMakePresets.json" -P "$work/steps.cmake" 2>&1)
  [ -n "$steps" ] || fail "the samples workflow has no build step"
  (cd "$src" && cmake --preset default -B "$work/build" -G "Unix Makefiles" >"$work/log" 2>&1) \
    || { cat "$work/log"; fail "the default preset does not configure"; }
  while read -r targets; do
    [ "$targets" != all ] || fail "a build step of the samples workflow builds everything"
    # (-k: a dry run makes no library, so each link step says its library is
    # missing; every compile step is still listed.)
    # shellcheck disable=SC2086
    cmake --build "$work/build" --target $targets -- -n -k >"$work/plan" 2>&1 || true
    if grep -q 'tests/CMakeFiles/' "$work/plan"; then
      fail "building $targets builds test programs: $(grep -o 'tests/CMakeFiles/[^/]*' "$work/plan" | sort -u | tr '\n' ' ')"
    fi
    cat "$work/plan" >>"$work/all"
  done <<<"$steps"
  for t in celdump celkit make_samples manuals convert-samples; do
    grep -q "CMakeFiles/$t.dir" "$work/all" || fail "the samples workflow does not build $t"
  done
  ;;
celdump-alone)
  # celdump and the sample maker build with every optional package hidden.
  hide=()
  for p in PNG ZLIB nlohmann_json CLI11 GTest benchmark; do hide+=("-DCMAKE_DISABLE_FIND_PACKAGE_$p=ON"); done
  (cd "$src" && cmake --preset celdump -B "$work/build" "${hide[@]}" >"$work/log" 2>&1) \
    || { cat "$work/log"; fail "celdump alone does not configure"; }
  cmake --build "$work/build" --target celdump make_samples >"$work/log" 2>&1 \
    || { tail -40 "$work/log"; fail "celdump alone does not build"; }
  mkdir "$work/samples"
  "$work/build/make_samples" "$work/samples" >/dev/null
  (cd "$work/samples" && "$work/build/celdump" Z_BACK01 >/dev/null) || fail "celdump alone cannot convert"
  [ -s "$work/samples/z_back01.bmp" ] || fail "no picture written"
  # A full build with zlib or libpng hidden stops at once, naming the
  # component and the package.
  set +e
  (cd "$src" && cmake --preset default -B "$work/full" -DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON >"$work/log" 2>&1); rc=$?
  set -e
  [ "$rc" -ne 0 ] || fail "a full build without zlib configures"
  grep -q "celkit needs ZLIB (Debian package zlib1g-dev)" "$work/log" || { cat "$work/log"; fail "no component named"; }
  set +e
  (cd "$src" && cmake --preset default -B "$work/full2" -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON >"$work/log" 2>&1); rc=$?
  set -e
  [ "$rc" -ne 0 ] || fail "a full build without libpng configures"
  grep -q "the tests needs PNG (Debian package libpng-dev)" "$work/log" || { cat "$work/log"; fail "no component named"; }
  ;;
install)
  cmake --install "$bin" --prefix "$work/prefix" --strip >/dev/null
  for p in celdump celkit; do
    [ -x "$work/prefix/bin/$p" ] || fail "$p not installed in PREFIX/bin"
    ! readelf -S "$work/prefix/bin/$p" | grep -q '\.debug_\|\.symtab' || fail "--strip left symbols in $p"
  done
  version=$(sed -n 's/^project(celdump VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
  [ "$("$work/prefix/bin/celkit" --version)" = "celkit $version" ] || fail "celkit --version is not $version"
  out=$(cd "$work" && PATH="$work/prefix/bin" celdump; true)
  [ "$out" = "celdump file[.CVT]" ] || fail "installed celdump says: $out"
  # The manual pages say what the help says: every command's help line by
  # line (as groff writes a minus), under a section of its own.
  share="$work/prefix/share"
  man="$share/man/man1"
  for f in "$man/celkit.1" "$man/celdump.1" "$share/bash-completion/completions/celkit" \
           "$share/bash-completion/completions/celdump" "$share/zsh/site-functions/_celkit" \
           "$share/zsh/site-functions/_celdump"; do
    [ -s "$f" ] || fail "not installed: ${f#"$work/prefix/"}"
  done
  celkit="$work/prefix/bin/celkit"
  commands=$("$celkit" --help | sed -n '/^Commands:$/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p' | grep -vx help | sort -u)
  [ "$(echo "$commands" | tr '\n' ' ')" = "compare export import info " ] || fail "celkit --help names: $commands"
  for c in $commands; do
    grep -qx ".SH \"CELKIT ${c^^}\"" "$man/celkit.1" || fail "celkit.1 has no section for $c"
    for o in $("$celkit" "$c" --help | grep -oE '^ {1,10}-[-a-zA-Z0-9,]*[a-zA-Z0-9]' | tr ',' ' '); do
      grep -qF -- "${o//-/\\-}" "$man/celkit.1" || fail "celkit.1 lacks $c's option $o"
    done
  done
  grep -qF 'file cannot convert![NAME]' "$man/celdump.1" || fail "celdump.1 lacks the messages"
  # The installed README's links to docs/ lead to installed pages.
  readme=$(find "$work/prefix" -name README.md | head -1)
  [ -n "$readme" ] || fail "no README.md installed"
  for page in $(grep -oE '\]\(docs/[^)#]+' "$readme" | sed 's/^](//' | sort -u); do
    [ -f "$(dirname "$readme")/$page" ] || fail "the installed README links $page, which is not installed"
  done
  # man finds both pages of a prefix whose bin is on PATH, as after the README's install.
  command -v man >/dev/null || fail "man is missing (Debian package man-db, for the tests)"
  for p in celkit celdump; do
    got=$(cd "$work" && env -u MANPATH PATH="$work/prefix/bin:$PATH" man -w "$p" 2>&1) || true
    [ "$got" = "$man/$p.1" ] || fail "man -w $p: $got"
    (cd "$work" && env -u MANPATH PATH="$work/prefix/bin:$PATH" MANPAGER=cat man "$p" 2>/dev/null | grep -q "^NAME") \
      || fail "man $p shows no page"
  done
  grep -qF '.B celdump' "$man/celdump.1" || fail "celdump.1 has no synopsis"
  # bash: what the completion offers, asked as bash asks it.
  complete_bash() {  # words..., the last one being completed
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _celkit; printf "%s\n" "${COMPREPLY[@]}"' \
      _ "$share/bash-completion/completions/celkit" "$@" | sort | tr '\n' ' '
  }
  [ "$(complete_bash celkit '')" = "--help --version compare export help import info " ] || fail "bash: $(complete_bash celkit '')"
  [ "$(complete_bash celkit export --for)" = "--format " ] || fail "bash: export --for: $(complete_bash celkit export --for)"
  [ "$(complete_bash celkit export --format '')" = "bmp png " ] || fail "bash: --format: $(complete_bash celkit export --format '')"
  [ "$(complete_bash celkit import --layout r)" = "reflow " ] || fail "bash: --layout: $(complete_bash celkit import --layout r)"
  [ "$(complete_bash celkit info --j)" = "--json " ] || fail "bash: info --j: $(complete_bash celkit info --j)"
  [ "$(complete_bash celkit export --kind D_PLB)" = "D_PLBARO " ] || fail "bash: --kind: $(complete_bash celkit export --kind D_PLB)"
  [ "$(complete_bash celkit export --kind D_PLB)" = "D_PLBARO " ] || fail "bash: --kind: $(complete_bash celkit export --kind D_PLB)"
  [ "$(complete_bash celkit help k)" = "kinds " ] || fail "bash: help k: $(complete_bash celkit help k)"
  # Only option lines give options: "--json" where a description goes on is none.
  [[ " $(complete_bash celkit import -) " != *" --json "* ]] || fail "bash offers import an option it has not: --json"
  for o in $("$celkit" import --help | grep -oE '^ {1,10}-[-a-zA-Z0-9,]*[a-zA-Z0-9]' | tr ',' ' '); do
    [[ " $(complete_bash celkit import -) " == *" $o "* ]] || fail "bash does not offer import's $o"
  done
  # celdump completes the data files of the current folder by their names.
  mkdir "$work/data" && touch "$work/data/D_PLBARO.CVT" "$work/data/z_back01.cvt" "$work/data/notes.txt"
  got=$(cd "$work/data" && bash -c 'source "$1"; COMP_WORDS=(celdump ""); COMP_CWORD=1; _celdump; printf "%s\n" "${COMPREPLY[@]}"' \
        _ "$share/bash-completion/completions/celdump" | sort | tr '\n' ' ')
  [ "$got" = "D_PLBARO z_back01 " ] || fail "bash: celdump completes: $got"
  # zsh: the specs its _arguments is given, as zsh reads them.
  command -v zsh >/dev/null || fail "zsh is missing (Debian package zsh, for the tests)"
  zsh -n "$share/zsh/site-functions/_celkit" || fail "_celkit is not valid zsh"
  specs=$(zsh -c '_describe() { print -r -- "describe $*"; }; _arguments() { print -rl -- $@; }
                  words=(celkit export ""); CURRENT=3; source "$1"' _ "$share/zsh/site-functions/_celkit")
  grep -qF -- ":value:(png bmp)" <<<"$specs" || fail "zsh does not complete --format's values: $specs"
  grep -qE -- ":kind:\(.*\<D_PLBARO\>.*\)$" <<<"$specs" || fail "zsh does not complete --kind's names: $specs"
  for o in $("$celkit" export --help | grep -oE '^ {1,10}-[-a-zA-Z0-9,]*[a-zA-Z0-9]' | tr ',' ' '); do
    grep -qE -- "^(\([^)]*\))?${o}\[" <<<"$specs" || fail "zsh is not given export's $o: $specs"
  done
  got=$(cd "$work/data" && zsh -c 'compadd() { print -rl -- "${(@P)2}"; }; words=(celdump ""); CURRENT=2; source "$1"' \
        _ "$share/zsh/site-functions/_celdump" | sort | tr '\n' ' ')
  [ "$got" = "D_PLBARO z_back01 " ] || fail "zsh: celdump completes: $got"
  ;;
*) fail "no case $case_name" ;;
esac
echo "ok: $case_name"
