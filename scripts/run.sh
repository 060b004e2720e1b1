#!/usr/bin/env bash
# Installs what is missing, builds Vortelle (Release) and launches the explorer.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/deps.sh"
vortelle_install_deps build-essential cmake qt6-base-dev qt6-qpa-plugins libgl-dev

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  NO_DISPLAY=1
else
  NO_DISPLAY=0
fi

BUILD="$ROOT/build/release"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVORTELLE_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j2 --target vortelle vortelle-render

if [ "$NO_DISPLAY" = 1 ]; then
  echo "Vortelle is built ($BUILD/vortelle), but there is no display to open its window on:" >&2
  echo "neither DISPLAY nor WAYLAND_DISPLAY is set. Run this command from a desktop session." >&2
  echo "The batch renderer works without a display: $BUILD/vortelle-render --help" >&2
  exit 1
fi
# The program keeps its saved views in coordinates.txt of the current folder; the repository ships one.
cd "$ROOT"
exec "$BUILD/vortelle" "$@"
