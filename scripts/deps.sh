#!/usr/bin/env bash
# Installs the Debian packages the build needs. Checks each package first, so a
# second run does nothing.
set -euo pipefail

packages=(
  make g++ cmake ninja-build pkg-config ccache lld
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  zlib1g-dev
  libsdl2-dev
  libmpg123-dev
  libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  xvfb libgl1-mesa-dri x11-apps xdotool
  xfonts-base
  libgl-dev libfreetype-dev fonts-liberation
  libx11-dev libxfixes-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg -s "$p" >/dev/null 2>&1; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
