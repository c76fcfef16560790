#!/usr/bin/env bash
# The main job: installs what is missing, builds the Windows programs and
# DLLs, and converts a Photo CD Image Pac to PNG through pcdconvert.exe and
# the filter module, under wine.
#
#   scripts/main-job.sh [FILE.pcd] [OUT.png]
#
# Without FILE.pcd it makes a sample Image Pac with our own writer
# (pcdwrite.exe --synthetic photo). OUT.png defaults to
# build/main-job/<name of FILE>.png.
set -euo pipefail

if [ $# -gt 2 ] || [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  echo "usage: scripts/main-job.sh [FILE.pcd] [OUT.png]" >&2
  exit 2
fi

repo="$(cd "$(dirname "$0")/.." && pwd)"
# Names given relative to where the script was started from.
input="${1:+$(realpath -m -- "$1")}"
output="${2:+$(realpath -m -- "$2")}"
cd "$repo"

scripts/setup.sh

# Only what the job runs: the host, the module, our library and kernel, and
# our writer for the sample; none of the tests.
echo "main-job: building pcdconvert, pcdfilter, PCDLIB32, TARNKERN and pcdwrite (win32)" >&2
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target pcdconvert pcdfilter pcdlib32 tarnkern pcdwrite
bin="$repo/build/win32/bin"

# A persistent wine server keeps the helper processes off our pipes.
. scripts/wine-env
wine_server_for_this_run
scripts/wine-warm

job="$repo/build/main-job"
mkdir -p "$job"
if [ -z "$input" ]; then
  input="$job/sample.pcd"
  echo "main-job: making a sample Image Pac with our writer: $input" >&2
  scripts/wine-run "$bin/pcdwrite.exe" --synthetic photo "$input"
fi
if [ -z "$output" ]; then
  name="$(basename -- "$input")"
  output="$job/${name%.*}.png"
fi

scripts/wine-run "$bin/pcdconvert.exe" convert "$input" "$output"

# The size as the PNG file itself states it (IHDR: width and height at 16).
read -r width height < <(od -An -tu1 -j16 -N8 -- "$output" |
  awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
echo "PNG: $output ($width x $height pixels)"
