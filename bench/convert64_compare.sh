#!/usr/bin/env bash
# pcdconvert at 64Base (6144 x 4096), whole process against whole process,
# side by side in one run under a warm wine server (bench/convert_measure.py:
# median wall and processor seconds, the wine server's included, and peak
# memory), on a dense photo-like picture that pcdwrite writes once as a disc
# tree (the Image Pac and its extension):
#   - 64Base to JPEG (the default quality) and to PPM (the decode and the
#     file alone), 16Base (--resolution 5) to JPEG;
#   - GraphicsMagick's `gm convert 'FILE[6]' OUT.jpg`, which answers 64Base
#     with a plain 2x enlargement of 16Base (it reads no extension);
#   - the two JPEG conversions again confined to two processors
#     (taskset -c 0,1), where a wall-clock gain from idle processors is none.
# With OTHER, a second pcdconvert.exe (in BIN beside the DLLs, an earlier
# build say) runs the 64Base JPEG conversion beside ours, both ways.
#
#   bench/convert64_compare.sh [BIN] [WORK] [OTHER]
#
# BIN is the win32 build's bin/ (default build/win32/bin), WORK a scratch
# folder (default build/convert64_compare). Run it with PCDFILTER_WINEPREFIX
# set as for the tests; RUNS sets the rounds (default 8).
set -euo pipefail
. "$(dirname "$0")/bench_common.sh"
bench_paths convert64_compare "$@"
other="${3:-}"
runs="${RUNS:-8}"
bench_need gm taskset /usr/bin/time /usr/bin/python3 -- pcdconvert.exe pcdwrite.exe $other
bench_wine

mkdir -p "$work"
file="$work/disc/PHOTO_CD/IMAGES/IMG0001.PCD"
[[ -f $file ]] ||
  "$run" "$bin/pcdwrite.exe" --quiet --synthetic photo --levels 64base --disc-root "$work/disc"
du -b "$work/disc/PHOTO_CD/IMAGES/IMG0001.PCD" "$work/disc/PHOTO_CD/IPE/IMG0001/64BASE"/*
echo "$(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"

ours="$run $bin/pcdconvert.exe convert $file"
two="taskset -c 0,1"
commands=(
  "64Base to JPEG=$ours $work/ours64.jpg --overwrite"
  "64Base to PPM=$ours $work/ours64.ppm --overwrite"
  "16Base to JPEG=$ours $work/ours16.jpg --overwrite --resolution 5"
  "gm [6] to JPEG=gm convert ${file}[6] $work/gm.jpg"
  "64Base to JPEG, 2 processors=$two $ours $work/ours64.jpg --overwrite"
  "gm [6] to JPEG, 2 processors=$two gm convert ${file}[6] $work/gm.jpg"
)
if [[ -n $other ]]; then
  commands+=(
    "$other: 64Base to JPEG=$run $bin/$other convert $file $work/other64.jpg --overwrite"
    "$other: 64Base to JPEG, 2 processors=$two $run $bin/$other convert $file $work/other64.jpg --overwrite"
  )
fi
measure --title "64Base (6144 x 4096) whole process, $runs rounds" "${commands[@]}"
echo
echo "| output | bytes |"
echo "|---|---|"
for out in ours64.jpg ours16.jpg gm.jpg ${other:+other64.jpg}; do
  echo "| $out | $(stat -c %s "$work/$out") |"
done
