#!/usr/bin/env bash
# pcdconvert at 64Base (6144 x 4096), whole process against whole process,
# side by side in one hyperfine run under a warm wine server, on a dense
# photo-like picture that pcdwrite writes once as a disc tree (the Image
# Pac and its extension):
#   - 64Base to JPEG (the default quality) and to PPM (the decode and the
#     file alone), 16Base (--resolution 5) to JPEG;
#   - GraphicsMagick's `gm convert 'FILE[6]' OUT.jpg`, which answers 64Base
#     with a plain 2x enlargement of 16Base (it reads no extension);
# then peak resident memory (/usr/bin/time -v) of the 64Base conversions.
#
#   bench/convert64_compare.sh [BIN] [WORK]
#
# BIN is the win32 build's bin/ (default build/win32/bin), WORK a scratch
# folder (default build/convert64_compare). Run it with PCDFILTER_WINEPREFIX
# set as for the tests.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$repo/build/win32/bin}")"
work="$(realpath -m "${2:-$repo/build/convert64_compare}")"
for tool in hyperfine gm /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
for program in pcdconvert.exe pcdwrite.exe; do
  [[ -f $bin/$program ]] || { echo "SKIP: $bin/$program not built"; exit 77; }
done

. "$repo/scripts/wine-env"
wine_server_for_this_run
"$repo/scripts/wine-warm"
run="$repo/scripts/wine-run"

mkdir -p "$work"
file="$work/disc/PHOTO_CD/IMAGES/IMG0001.PCD"
[[ -f $file ]] ||
  "$run" "$bin/pcdwrite.exe" --quiet --synthetic photo --levels 64base --disc-root "$work/disc"
du -b "$work/disc/PHOTO_CD/IMAGES/IMG0001.PCD" "$work/disc/PHOTO_CD/IPE/IMG0001/64BASE"/*
echo

table=$(mktemp)
trap 'rm -f "$table"' EXIT
jpeg64="$run $bin/pcdconvert.exe convert $file $work/ours64.jpg"
ppm64="$run $bin/pcdconvert.exe convert $file $work/ours64.ppm"
jpeg16="$run $bin/pcdconvert.exe convert $file $work/ours16.jpg --resolution 5"
gm="gm convert ${file}[6] $work/gm.jpg"
hyperfine -N --warmup 1 --runs 8 --export-markdown "$table" "$jpeg64" "$ppm64" "$jpeg16" "$gm" \
  >/dev/null
cat "$table"
echo

echo "| run | peak RSS (kB) | user + system CPU (s) |"
echo "|---|---|---|"
for cmd in "$jpeg64" "$ppm64" "$gm"; do
  # $cmd is split into the program and its arguments on purpose.
  # shellcheck disable=SC2086
  usage=$( { /usr/bin/time -v $cmd >/dev/null; } 2>&1)
  rss=$(awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}' <<<"$usage")
  cpu=$(awk -F: '/User time|System time/ {s += $2} END {print s}' <<<"$usage")
  echo "| \`${cmd#"$run "}\` | $rss | $cpu |"
done
