#!/usr/bin/env bash
# Whole process against whole process: our pcddecode against GraphicsMagick
# and FFmpeg decoding the same file to a PPM on a pipe, timed with
# hyperfine; peak resident memory of one run of each from /usr/bin/time -v.
#   decoder_compare.sh PCDDECODE FILE.pcd
set -euo pipefail
decode=$1
file=$2
if [[ ! -f $file ]]; then
  echo "SKIP: $file not found"
  exit 77
fi
hyperfine -N --warmup 3 --runs 30 --export-markdown /dev/stdout \
  "$decode $file" \
  "gm convert $file ppm:-" \
  "ffmpeg -loglevel error -i $file -f image2pipe -vcodec ppm -" 2>/dev/null | tail -n +1
echo
echo "| command | peak RSS (kB) |"
echo "|---|---|"
for cmd in "$decode $file" "gm convert $file ppm:-" \
           "ffmpeg -loglevel error -i $file -f image2pipe -vcodec ppm -"; do
  rss=$( { /usr/bin/time -v $cmd >/dev/null; } 2>&1 | awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}')
  echo "| \`$cmd\` | $rss |"
done
