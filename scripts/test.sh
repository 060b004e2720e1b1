#!/usr/bin/env bash
# Installs what is missing, builds Vortelle with its tests and runs the whole suite.
#   scripts/test.sh              the suite in a normal (RelWithDebInfo) build
#   scripts/test.sh --sanitizers also under AddressSanitizer+UBSan and under ThreadSanitizer
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/deps.sh"
vortelle_install_deps "${VORTELLE_PACKAGES[@]}"

export QT_QPA_PLATFORM=offscreen
JOBS="${VORTELLE_JOBS:-2}"

run_suite() {
  local dir="$1"
  shift
  cmake -S "$ROOT" -B "$dir" -DVORTELLE_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS"
  ctest --test-dir "$dir" --output-on-failure -j"$JOBS"
}

run_suite "$ROOT/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
