#!/usr/bin/env bash
# Starts the game from a Release build folder. Without a display it runs with the
# headless backends.
set -euo pipefail
build_dir=$1
shift
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export ZEMBRITH_HEADLESS=1
fi
exec "$build_dir/zembrith" "$@"
