#!/usr/bin/env bash
# Installs what is missing, builds the native and the win32 presets and runs
# every test: the native unit and decoder tests (ASan, UBSan), then the
# DLL-level and end-to-end tests under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

cmake --preset native >/dev/null
cmake --build --preset native
cmake --preset win32 >/dev/null
cmake --build --preset win32

export WINEPREFIX="${PCDFILTER_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/pcdfilter-wine}"
scripts/wine-warm
trap 'WINEPREFIX="$WINEPREFIX" wineserver -k >/dev/null 2>&1 || true' EXIT

status=0
ctest --preset native </dev/null || status=1
ctest --preset win32 </dev/null || status=1
exit $status
