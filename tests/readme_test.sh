#!/usr/bin/env bash
# Runs the commands of one page of the documentation (README.md or a page
# of docs/) as a reader would: every ```sh block, in order, from a project
# folder of its own whose build/default is the build under test, with a
# home folder of its own (so `--prefix ~/.local` installs there) and fresh
# samples. A block the line before marks `<!-- not run by the tests: WHY -->`
# is left out. Each block must succeed; the examples may write below out/
# only, which git ignores, and leave the samples as they are; every link to a file of the project, and to a
# heading in it, must lead somewhere; README.md links every page of docs/.
#
#   readme_test.sh PAGE SOURCE_DIR BINARY_DIR     (PAGE relative to SOURCE_DIR)
#   readme_test.sh samples SOURCE_DIR BINARY_DIR  (makes BINARY_DIR/samples)
set -euo pipefail
page="$1"; src="$2"; bin="$3"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
if [ "$page" = samples ]; then
  rm -rf "$bin/samples"
  "$bin/make_samples" "$bin/samples" >/dev/null
  cmake -DCELDUMP="$bin/celdump" -DDIR="$bin/samples" -P "$src/samples/convert_all.cmake" >"$work/log" 2>&1 \
    || { cat "$work/log"; echo "FAIL: the samples do not convert" >&2; exit 1; }
  echo "ok: samples made in $bin/samples"
  exit 0
fi
fail() { echo "FAIL: $page: $*" >&2; exit 1; }
[ -f "$src/$page" ] || fail "no such page"

# --- links: files of the project and the headings they point at.
slug() {  # a heading as the anchor GitHub makes of it
  sed -e 's/^#* *//' -e 's/`//g' | tr '[:upper:]' '[:lower:]' | sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}
dir=$(dirname "$src/$page")
while read -r link; do
  target="${link%%#*}"; anchor=""
  [[ "$link" == *"#"* ]] && anchor="${link#*#}"
  file="$src/$page"
  if [ -n "$target" ]; then
    file="$dir/$target"
    [ -e "$file" ] || fail "links to $target, which does not exist"
  fi
  if [ -n "$anchor" ]; then
    grep -E '^#{1,6} ' "$file" | slug | grep -qxF -- "$anchor" || fail "links to $link: no such heading"
  fi
done < <(grep -oE '\]\([^)]+\)' "$src/$page" | sed -e 's/^](//' -e 's/)$//' | grep -vE '^[a-z]+:' || true)
if [ "$page" = README.md ]; then
  for p in "$src"/docs/*.md; do
    grep -qF "](docs/$(basename "$p"))" "$src/README.md" || fail "does not link docs/$(basename "$p")"
  done
fi

# --- every file of the build the page names is there (once the samples are
# made; a pattern such as samples/*.CVT is left to the commands).
while read -r path; do
  [ -e "$bin/${path#build/default/}" ] || fail "names $path, which the build does not make"
done < <(grep -oE 'build/default/[A-Za-z0-9_./*-]*' "$src/$page" | grep -vF '*' | sed 's/[.]*$//' | sort -u)

# --- the blocks, each to a file of its own, with the line it starts at.
mkdir "$work/blocks"
awk -v out="$work/blocks" '
  /^```sh$/ { if (skip) { skip = 0; ignore = 1; next } n++; file = sprintf("%s/%03d-%d.sh", out, n, NR + 1); inside = 1; next }
  /^```/ { if (inside) close(file); inside = 0; ignore = 0; next }
  inside { print > file; next }
  ignore { next }
  /^<!-- not run by the tests: .+ -->$/ { skip = 1; next }
  NF { skip = 0 }
' "$src/$page"
blocks=("$work/blocks"/*.sh)
if [ ! -e "${blocks[0]}" ]; then echo "ok: $page has no commands to run"; exit 0; fi

# --- the project folder: build/default is the build under test, whose
# samples the fixture (readme_test.sh samples) made as the set-up does.
proj="$work/project"
mkdir -p "$proj/build" "$work/home" "$work/bin"
ln -s "$bin" "$proj/build/default"
[ -f "$bin/samples/D_PLBARO.CVT" ] || fail "no samples in $bin/samples (run with the fixture readme.samples)"
# A browser is not started: the page to open must exist.
printf '#!/bin/sh\n[ -f "$1" ] || { echo "xdg-open: no file $1" >&2; exit 1; }\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export HOME="$work/home"
export PATH="$work/bin:$HOME/.local/bin:$PATH"
unset CDPATH
# The README installs the programs itself; the pages of docs/ run after it.
if [ "$page" != README.md ]; then
  cmake --install "$proj/build/default" --prefix "$HOME/.local" >/dev/null
fi

samples_before=$(ls -l --time-style=full-iso "$bin/samples" | md5sum)
for b in "${blocks[@]}"; do
  line=$(basename "$b" .sh); line="${line#*-}"
  if ! (cd "$proj" && bash -euo pipefail "$b") >"$work/log" 2>&1; then
    echo "--- the block at line $line:" >&2; cat "$b" >&2
    echo "--- its output:" >&2; tail -40 "$work/log" >&2
    fail "the block at line $line fails"
  fi
done

# What the examples wrote lies below out/, which git ignores.
stray=$(cd "$proj" && find . -mindepth 1 -maxdepth 1 ! -name build ! -name out | sed 's|^\./||' | tr '\n' ' ')
[ -z "$stray" ] || fail "the examples write outside out/: $stray"
[ "$(ls -l --time-style=full-iso "$bin/samples" | md5sum)" = "$samples_before" ] || fail "the examples change build/default/samples"
grep -qx '/out/' "$src/.gitignore" || fail ".gitignore does not cover out/"
echo "ok: $page, ${#blocks[@]} blocks run"
