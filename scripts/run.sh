#!/usr/bin/env bash
# Starts the game from a Release build folder in its sample data set, which is
# written fresh into <build>/sample first. Without a display it runs with the
# headless backends; "-benchmark_N" ends the run after N frames. Ctrl+C or SIGTERM
# ends it as closing its window does (settings saved, exit status 0).
set -euo pipefail
build_dir=$(cd "$1" && pwd)
shift
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export ZEMBRITH_HEADLESS=1
fi
"$build_dir/make_sample_data" "$build_dir/sample"
# The settings keep "Video" at 0 (no movies) until chosen otherwise; a first sample run
# turns it on, so that its start-up movie plays. A value the user set is left alone.
config_home=${XDG_CONFIG_HOME:-}
[[ $config_home == /* ]] || config_home="${HOME:-.}/.config"
settings="$config_home/zembrith/registry.txt"
if [ ! -f "$settings" ] || ! grep -q '^"Video"=' "$settings"; then
  mkdir -p "$(dirname "$settings")"
  printf '\n[HKEY_CURRENT_USER\\Software\\Kestrane Interactive\\Zembrith\\General Settings]\n"Video"=dword:00000001\n' >> "$settings"
fi
# Without a zone on the command line the game opens on its main menu zone;
# "make run ARGS='sample.mpr sample.mob'" plays the sample zone directly.
cd "$build_dir/sample"
exec "$build_dir/zembrith" "$@"
