#!/usr/bin/env bash
# The set-up scripts on a fresh machine: every package the CMake files look for is in the list
# that the script building that part installs, run.sh shows why a configure failed, and "built,
# but no display" has an exit status apart from a failed build.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fail() { echo "setup scripts: $*" >&2; exit 1; }

source "$ROOT/scripts/deps.sh"

# What each name a CMake file asks for is called among Debian's packages. A name missing here
# fails the test, so a new dependency cannot land without its package.
declare -A PACKAGE_OF=(
  [Threads]=build-essential [PkgConfig]=pkg-config [PNG]=libpng-dev [mpfr]=libmpfr-dev
  [Qt6]=qt6-base-dev [Qt6::Core]=qt6-base-dev [Qt6::Gui]=qt6-base-dev
  [Qt6::Widgets]=qt6-base-dev [Qt6::Test]=qt6-base-dev [Qt6::GuiPrivate]=qt6-base-private-dev
  [GTest]=libgtest-dev [benchmark]=libbenchmark-dev [OpenEXR]=libopenexr-dev [ZLIB]=zlib1g-dev
  [libavcodec]=libavcodec-dev [libavformat]=libavformat-dev [libavutil]=libavutil-dev
  [libswscale]=libswscale-dev
)

in_list() {
  local want="$1" p
  shift
  for p in "$@"; do [ "$p" = "$want" ] && return 0; done
  return 1
}

# Prints "file name" for each package a CMake file needs: find_package names and their
# components, pkg-config modules and Qt targets linked by name.
needed_names() {
  local f
  while IFS= read -r f; do
    {
    tr '\n' ' ' <"$ROOT/$f" | grep -oE 'find_package\([^)]*\)' | while read -r call; do
      local words=(${call//[()]/ })
      echo "$f ${words[1]}"
      if [ "${words[1]}" = Qt6 ]; then
        local w in_comp=0
        for w in "${words[@]:2}"; do
          [ "$w" = COMPONENTS ] && { in_comp=1; continue; }
          [ "$in_comp" = 1 ] && [[ "$w" =~ ^[A-Z] ]] && [ "$w" != REQUIRED ] && echo "$f Qt6::$w"
        done
      fi
    done
    tr '\n' ' ' <"$ROOT/$f" | grep -oE 'pkg_check_modules\([^)]*\)' | while read -r call; do
      local words=(${call//[()]/ })
      echo "$f ${words[-1]}"
    done
    grep -oE 'Qt6::[A-Za-z]+' "$ROOT/$f" | sed "s|^|$f |"
    } || true  # a file that needs nothing
  done < <(cd "$ROOT" && find . -path ./build -prune -o \( -name CMakeLists.txt -o -name '*.cmake' \) -print)
}

checked=0
while read -r file name; do
  pkg="${PACKAGE_OF[$name]:-}"
  [ -n "$pkg" ] || fail "$file needs $name, whose Debian package is not known here (add it to scripts/deps.sh and to this test)"
  case "$file" in
    ./tests/* | ./bench/* | ./fuzz/*) in_list "$pkg" "${VORTELLE_TEST_PACKAGES[@]}" ||
      fail "$file needs $name, but scripts/test.sh does not install $pkg" ;;
    *) in_list "$pkg" "${VORTELLE_BUILD_PACKAGES[@]}" ||
      fail "$file needs $name, but scripts/run.sh does not install $pkg" ;;
  esac
  checked=$((checked + 1))
done < <(needed_names)
[ "$checked" -gt 0 ] || fail "found no dependency in the CMake files: the parser above is broken"

# The test build's packages include the release build's.
for p in "${VORTELLE_BUILD_PACKAGES[@]}"; do
  in_list "$p" "${VORTELLE_TEST_PACKAGES[@]}" || fail "test.sh does not install the build's $p"
done

# Without VORTELLE_JOBS the builds use every core.
[ "$(unset VORTELLE_JOBS; vortelle_jobs)" = "$(nproc)" ] || fail "default job count is not nproc"
[ "$(VORTELLE_JOBS=3 vortelle_jobs)" = 3 ] || fail "VORTELLE_JOBS is not honoured"

# run.sh against stand-ins for dpkg-query (every package installed) and cmake: one whose
# configure fails naming what is missing, one that succeeds.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
printf 'install ok installed'
STUB
stub_cmake() {
  cat >"$work/bin/cmake" <<STUB
#!/bin/sh
if [ "\$1" = --preset ]; then
  echo "-- Checking for module 'mpfr'"
  echo "--   Package 'mpfr', required by 'virtual:world', not found"
  exit $1
fi
exit 0
STUB
  chmod +x "$work/bin/cmake" "$work/bin/dpkg-query"
}
run_script() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PATH="$work/bin:$PATH" \
    HOME="$work" XDG_DATA_HOME="$work/data" bash "$ROOT/scripts/run.sh" >"$work/out" 2>&1
}

stub_cmake 1
status=0
run_script || status=$?
[ "$status" = 1 ] || fail "a failed configure exits with $status, not 1"
grep -q "Package 'mpfr'.*not found" "$work/out" || fail "run.sh hides the configure output: $(cat "$work/out")"

stub_cmake 0
status=0
run_script || status=$?
[ "$status" = 3 ] || fail "built without a display exits with $status, not 3: $(cat "$work/out")"
grep -q "no display" "$work/out" || fail "no word of the missing display: $(cat "$work/out")"
echo "setup scripts: $checked needs checked, run.sh statuses 1 and 3 as documented"
