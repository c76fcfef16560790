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

. scripts/wine-env
wine_server_for_this_run
scripts/wine-warm

ctest --preset native </dev/null || status=1
ctest --preset win32 </dev/null || status=1
exit $status
