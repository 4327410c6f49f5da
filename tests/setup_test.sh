#!/usr/bin/env bash
# Checks of the set-up: the one package list, the message for a user who
# cannot install, the celdump-only build with every optional package hidden,
# and the install step. Usage: setup_test.sh CASE SOURCE_DIR BINARY_DIR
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
        | grep -vxE 'everything|celkit|tests|browser tests|benchmarks|fuzz targets|sanitizer runs' || true)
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
celdump-alone)
  # celdump and the sample maker build with every optional package hidden.
  hide=()
  for p in PNG nlohmann_json CLI11 GTest benchmark; do hide+=("-DCMAKE_DISABLE_FIND_PACKAGE_$p=ON"); done
  (cd "$src" && cmake --preset celdump -B "$work/build" "${hide[@]}" >"$work/log" 2>&1) \
    || { cat "$work/log"; fail "celdump alone does not configure"; }
  cmake --build "$work/build" --target celdump make_samples >"$work/log" 2>&1 \
    || { tail -40 "$work/log"; fail "celdump alone does not build"; }
  mkdir "$work/samples"
  "$work/build/make_samples" "$work/samples" >/dev/null
  (cd "$work/samples" && "$work/build/celdump" Z_BACK01 >/dev/null) || fail "celdump alone cannot convert"
  [ -s "$work/samples/z_back01.bmp" ] || fail "no picture written"
  # A full build with libpng hidden stops at once, naming the component and the package.
  set +e
  (cd "$src" && cmake --preset default -B "$work/full" -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON >"$work/log" 2>&1); rc=$?
  set -e
  [ "$rc" -ne 0 ] || fail "a full build without libpng configures"
  grep -q "celkit needs PNG (Debian package libpng-dev)" "$work/log" || { cat "$work/log"; fail "no component named"; }
  ;;
install)
  cmake --install "$bin" --prefix "$work/prefix" >/dev/null
  for p in celdump celkit; do [ -x "$work/prefix/bin/$p" ] || fail "$p not installed in PREFIX/bin"; done
  version=$(sed -n 's/^project(celdump VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
  [ "$("$work/prefix/bin/celkit" --version)" = "celkit $version" ] || fail "celkit --version is not $version"
  out=$(cd "$work" && PATH="$work/prefix/bin" celdump; true)
  [ "$out" = "celdump file[.CVT]" ] || fail "installed celdump says: $out"
  ;;
*) fail "no case $case_name" ;;
esac
echo "ok: $case_name"
