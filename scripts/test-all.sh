#!/usr/bin/env bash
# Installs what is missing, checks the format of the sources, builds the
# native and the win32 presets and runs every test: the native unit and
# decoder tests (ASan, UBSan), then the DLL-level and end-to-end tests under
# wine. Unformatted sources fail the run, after the tests have run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

status=0
scripts/format-check || status=1

cmake --preset native >/dev/null
cmake --build --preset native
cmake --preset win32 >/dev/null
cmake --build --preset win32

export WINEPREFIX="${PCDFILTER_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/pcdfilter-wine}"
mkdir -p "$WINEPREFIX"
# Stop the persistent wine server at the end only when this run started it
# (-p fails when one is running), so that a server other runs in the same
# prefix are using is left alone.
if wineserver -p </dev/null >/dev/null 2>&1; then
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
fi
scripts/wine-warm

ctest --preset native </dev/null || status=1
ctest --preset win32 </dev/null || status=1
exit $status
