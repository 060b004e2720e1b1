#!/usr/bin/env bash
# Installs what is missing, builds Vortelle with its tests and runs the whole suite.
#
#   scripts/test.sh          the suite in a normal build (RelWithDebInfo)
#   scripts/test.sh --full   also: the suite under AddressSanitizer+UndefinedBehaviorSanitizer and
#                            under ThreadSanitizer, each in its own build folder, and every fuzz
#                            target for VORTELLE_FUZZ_SECONDS (default 60) seconds. CI runs this.
#
# Any failing test, sanitizer report or fuzzer crash fails the run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/deps.sh"
vortelle_install_deps "${VORTELLE_TEST_PACKAGES[@]}"

FULL=0
for arg in "$@"; do
  case "$arg" in
    --full) FULL=1 ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "usage: scripts/test.sh [--full]" >&2; exit 2 ;;
  esac
done

# The presets are read from the current folder.
cd "$ROOT"
export QT_QPA_PLATFORM=offscreen
JOBS="$(vortelle_jobs)"
BUILD_ROOT="$ROOT/build"

START=$SECONDS
stage() { printf '\n=== %s (at %d s) ===\n' "$*" "$((SECONDS - START))"; }

# Lists every case the last run of a preset's suite skipped, so that no skip passes unseen:
# whole tests that ctest did not run or marked skipped, and the cases that QtTest (QSKIP) and
# GoogleTest (GTEST_SKIP) skipped inside a test program that passed.
report_skips() {
  local ctest_output="$1" log="$BUILD_ROOT/$2/Testing/Temporary/LastTest.log"
  local skips
  skips="$( {
    grep -E '\*\*\*(Not Run|Skipped)' "$ctest_output" || true
    if [ -f "$log" ]; then
      grep -hE '^SKIP   :|^\[  SKIPPED \] [A-Za-z]' "$log" | grep -v 'listed below' || true
    fi
  } | sed -E 's/^ *//; s/ \([0-9]+ ms\)$//' | sort -u)"
  if [ -n "$skips" ]; then
    printf '\nSkipped in the %s suite:\n%s\n' "$2" "$skips"
  else
    printf '\nNothing skipped in the %s suite.\n' "$2"
  fi
}

# Configures, builds and tests one preset of CMakePresets.json; its build folder is build/<preset>.
# The skips are listed whether the tests passed or not; the status is ctest's.
run_suite() {
  local preset="$1" status=0
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$JOBS"
  local output
  output="$(mktemp)"
  ctest --preset "$preset" --output-on-failure -j"$JOBS" | tee "$output" || status=$?
  report_skips "$output" "$preset"
  rm -f "$output"
  return "$status"
}

stage "test suite"
run_suite test

if [ "$FULL" = 1 ]; then
  SUPP="$ROOT/scripts/sanitizers"
  stage "test suite under AddressSanitizer + UndefinedBehaviorSanitizer"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_init_order=1" \
  LSAN_OPTIONS="suppressions=$SUPP/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    run_suite asan

  stage "test suite under ThreadSanitizer"
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$SUPP/tsan.supp" \
  VORTELLE_STRESS_STEPS="${VORTELLE_TSAN_STRESS_STEPS:-3000}" \
    run_suite tsan

  stage "fuzzing"
  FUZZ_BUILD="$BUILD_ROOT/fuzz"
  cmake --preset fuzz >/dev/null
  targets=(reader listing integer_text bound_text location)
  cmake --build --preset fuzz -j"$JOBS"
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  for t in "${targets[@]}"; do
    # Work on a copy so the repository's seed corpus stays small and unchanged.
    mkdir -p "$work/$t"
    cp "$ROOT/fuzz/corpus/$t/"* "$work/$t/"
    if ! (cd "$work" && "$FUZZ_BUILD/fuzz/fuzz_$t" -max_total_time="${VORTELLE_FUZZ_SECONDS:-60}" \
          -print_final_stats=1 "$work/$t" >"$work/$t.log" 2>&1); then
      tail -n 40 "$work/$t.log"
      echo "fuzz_$t: crash (input saved under $work)" >&2
      trap - EXIT
      exit 1
    fi
    echo "fuzz_$t: $(grep -m1 'stat::number_of_executed_units' "$work/$t.log" | awk '{print $2}') executions, no crash"
  done
fi
stage "all tests passed"
