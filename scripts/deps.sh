#!/usr/bin/env bash
# The Debian packages Vortelle needs, in one place, and their installer. Sourced by run.sh and
# test.sh so that either works as the first command on a fresh Debian 12; installs only what is
# missing. tests/setup_scripts_test.sh checks these lists against what the CMake files look for.
set -euo pipefail

# What the explorer and vortelle-render need to build (scripts/run.sh).
VORTELLE_BUILD_PACKAGES=(
  build-essential cmake pkg-config libpng-dev libmpfr-dev libopenexr-dev
  qt6-base-dev qt6-base-private-dev qt6-qpa-plugins libgl-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
)

# The build's packages and what the tests, benchmarks and the sanitizer and fuzzing builds add
# (scripts/test.sh): GoogleTest and Google Benchmark, clang with its sanitizer runtimes, NumPy as an
# independent reader of the .npy files, zlib for the tests' own reader of the EXR files, an X
# server, Slurm and its authentication daemon for the cluster script's test, and the desktop tools
# the wallpaper tests drive.
VORTELLE_TEST_PACKAGES=(
  "${VORTELLE_BUILD_PACKAGES[@]}"
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev
  python3 python3-numpy zlib1g-dev xvfb slurm-wlm munge
  libglib2.0-bin gsettings-desktop-schemas xfconf libxfconf-0-3 dbus
)

vortelle_install_deps() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null; then
      sudo=(sudo)
    else
      echo "error: packages ${missing[*]} are missing and this user cannot install them" >&2
      exit 1
    fi
  fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Build jobs: VORTELLE_JOBS when set, else one per core.
vortelle_jobs() {
  printf '%s\n' "${VORTELLE_JOBS:-$(nproc 2>/dev/null || echo 2)}"
}
