#!/usr/bin/env bash
# pcdconvert against FFmpeg, GraphicsMagick and ImageMagick, whole process
# against whole process, each comparison side by side in one run
# (bench/convert_measure.py: wall and processor seconds, the wine server's
# share counted with ours, peak resident memory), under a warm wine server:
#  1. every format (PNG, JPEG at quality 92, TIFF, PPM, BMP) from a photo-like
#     and a noise Image Pac, at 16Base (3072 x 2048) and 4Base (1536 x 1024),
#     with each file's size;
#  2. a folder of 24 photo-like 16Base files to JPEG and to PNG, --jobs 1, 2,
#     4 and 8;
#  3. the JPEG and PNG comparisons of 1 at 16Base once more confined to two
#     processors (taskset -c 0,1).
#
#   bench/convert_compare.sh [BIN] [WORK]
#
# BIN is the win32 build's bin/ (default build/win32/bin), WORK a scratch
# folder for the Image Pacs (default build/convert_compare). The outputs go
# to OUT (default a folder in /dev/shm, memory): pcdconvert makes each file
# durable before it gives it its name (FlushFileBuffers), which the peers
# do not, and on a disk other work shares that one call took from 0.1 to
# 1.7 s; in memory it costs nothing, and every tool writes alike. Run it
# with PCDFILTER_WINEPREFIX set as for the tests. RUNS (default 5) sets the
# rounds of each table.
set -euo pipefail
. "$(dirname "$0")/bench_common.sh"
bench_paths convert_compare "$@"
runs="${RUNS:-5}"
# ImageMagick by its own name: `convert` may be something else on the path.
magick=/usr/bin/convert-im6.q16
bench_need gm ffmpeg taskset $magick /usr/bin/python3 -- pcdconvert.exe pcdwrite.exe
bench_wine

out="${OUT:-/dev/shm/pcdconvert_compare}"
mkdir -p "$work/folder" "$out"
photo="$work/photo.pcd"
noise="$work/noise.pcd"
[[ -f $photo ]] || "$run" "$bin/pcdwrite.exe" --quiet --synthetic photo --levels 16base "$photo"
if [[ ! -f $noise ]]; then
  /usr/bin/python3 -c "
import numpy as np; from PIL import Image
Image.fromarray(np.random.default_rng(1).integers(0, 256, (2048, 3072, 3), dtype=np.uint8)).save('$work/noise.png')"
  "$run" "$bin/pcdwrite.exe" --quiet --levels 16base "$work/noise.png" "$noise"
fi
for i in $(seq -w 1 24); do
  [[ -f $work/folder/IMG00$i.PCD ]] || cp "$photo" "$work/folder/IMG00$i.PCD"
done
echo "files: photo $(stat -c %s "$photo") bytes, noise $(stat -c %s "$noise") bytes;" \
  "$(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"

# The peers' commands for one format: FFmpeg (-lowres 1 for 4Base; JPEG at
# its finest scale, -q:v 2, as FFmpeg has no quality of 1 to 100),
# GraphicsMagick and ImageMagick (the Image Pac's subimage 5 or 4;
# ImageMagick 6 calls the 16Base data of these files corrupt and exits with
# status 1, but writes the image, so that its output file, of plausible
# size, is what counts).
compare() {  # FILE RESOLUTION EXT [PREFIX]
  local file=$1 rung=$2 ext=$3 prefix=${4:-} tag
  tag="$(basename "$file" .pcd)-r$rung"
  local lowres=0 subimage=5 ours_extra=() ff_extra=() magick_extra=()
  [[ $rung == 4 ]] && lowres=1 subimage=4
  case $ext in
    jpg) ours_extra=(--quality 92); ff_extra=(-q:v 2); magick_extra=(-quality 92) ;;
    tif) ours_extra=(--compression deflate); magick_extra=(-compress zip) ;;  # Deflate all round
  esac
  measure --title "$tag to .$ext${prefix:+ ($prefix)}" \
    "pcdconvert=$prefix $run $bin/pcdconvert.exe convert $file $out/$tag-ours.$ext --resolution $rung ${ours_extra[*]:-}" \
    "ffmpeg=$prefix ffmpeg -v error -y -lowres $lowres -i $file ${ff_extra[*]:-} $out/$tag-ffmpeg.$ext" \
    "gm=$prefix gm convert $file[$subimage] ${magick_extra[*]:-} $out/$tag-gm.$ext" \
    "imagemagick=$prefix $magick $file[$subimage] ${magick_extra[*]:-} $out/$tag-im.$ext 2>/dev/null; test \$(stat -c %s $out/$tag-im.$ext) -gt 100000"
  echo
  echo "| $tag .$ext | bytes |"
  echo "|---|---|"
  for who in ours ffmpeg gm im; do
    echo "| $who | $(stat -c %s "$out/$tag-$who.$ext") |"
  done
}

for file in "$photo" "$noise"; do
  for rung in 5 4; do
    for ext in jpg png tif ppm bmp; do compare "$file" "$rung" "$ext"; done
  done
done

for ext in jpg png; do
  args=()
  for jobs in 1 2 4 8; do
    args+=("--jobs $jobs=$run $bin/pcdconvert.exe convert $work/folder $out --format ${ext/jpg/jpeg} --jobs $jobs")
  done
  measure --runs 3 --title "a folder of 24 16Base files to .$ext" "${args[@]}"
done

# One file's threads against its speed and memory: --jobs N gives a single
# conversion N - 1 threads beside the loading one (a JPEG none by default),
# and under wine each thread costs about 1 MB.
for ext in jpg png; do
  args=()
  for jobs in 1 2 4 8; do
    args+=("--jobs $jobs=$run $bin/pcdconvert.exe convert $photo $out/jobs$jobs.$ext --jobs $jobs")
  done
  ff_extra=()
  [[ $ext == jpg ]] && ff_extra=(-q:v 2)
  measure --title "photo-r5 to .$ext by --jobs" "${args[@]}" \
    "ffmpeg=ffmpeg -v error -y -i $photo ${ff_extra[*]:-} $out/jobs-ffmpeg.$ext"
done

for ext in jpg png; do compare "$photo" 5 "$ext" "taskset -c 0,1"; done
