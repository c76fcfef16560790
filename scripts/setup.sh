#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12, as root.
# Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ g++-multilib clang libclang-rt-14-dev clang-format
  googletest libbenchmark-dev:i386
  g++-mingw-w64-i686-posix wine wine32:i386
  libstb-dev libz-mingw-w64-dev zlib1g-dev zlib1g-dev:i386
  python3 python3-pefile python3-pil python3-numpy
  ffmpeg imagemagick graphicsmagick hyperfine valgrind time pngcheck libtiff-tools libjpeg-turbo-progs
  genisoimage bchunk libimage-exiftool-perl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" != 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
