#!/usr/bin/env bash
# Installs what is missing, builds Vortelle (Release) and launches the explorer.
#
# The explorer saves views and the wallpaper picture into its current folder, so it runs in the
# user's own data folder, ${XDG_DATA_HOME:-~/.local/share}/vortelle, never in the repository.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Built, but no display to open the window on: a status of its own, apart from a failed build (1).
NO_DISPLAY_STATUS=3

# The folder for saved views, created on first use and given the repository's coordinates.txt to
# start with; a coordinates.txt already there is the user's own and stays as it is.
vortelle_data_dir() {
  local base="${XDG_DATA_HOME:-}"
  # A relative XDG_DATA_HOME is invalid and ignored, as the XDG base directory rules say.
  case "$base" in
    /*) ;;
    *) base="$HOME/.local/share" ;;
  esac
  local dir="$base/vortelle"
  mkdir -p "$dir"
  if [ ! -e "$dir/coordinates.txt" ]; then
    cp "$ROOT/coordinates.txt" "$dir/coordinates.txt"
  fi
  printf '%s\n' "$dir"
}

# Sourced, to try the function above: nothing more to do.
if [ "${BASH_SOURCE[0]}" != "$0" ]; then
  return 0
fi

source "$ROOT/scripts/deps.sh"
vortelle_install_deps "${VORTELLE_BUILD_PACKAGES[@]}"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  NO_DISPLAY=1
else
  NO_DISPLAY=0
fi

# The presets are read from the repository's folder; the build goes to build/release.
cd "$ROOT"
BUILD="$ROOT/build/release"
# Configure quietly when all is well; when it fails, its whole output says what is missing.
CONFIGURE_LOG="$(mktemp)"
if ! cmake --preset release >"$CONFIGURE_LOG" 2>&1; then
  cat "$CONFIGURE_LOG" >&2
  rm -f "$CONFIGURE_LOG"
  echo "error: configuring the build failed (see above)" >&2
  exit 1
fi
rm -f "$CONFIGURE_LOG"
cmake --build --preset release -j"$(vortelle_jobs)" --target vortelle vortelle-render

if [ "$NO_DISPLAY" = 1 ]; then
  echo "Vortelle is built ($BUILD/vortelle), but there is no display to open its window on:" >&2
  echo "neither DISPLAY nor WAYLAND_DISPLAY is set. Run this command from a desktop session." >&2
  echo "The batch renderer works without a display: $BUILD/vortelle-render --help" >&2
  exit "$NO_DISPLAY_STATUS"
fi

DATA="$(vortelle_data_dir)"
cd "$DATA"
exec "$BUILD/vortelle" "$@"
