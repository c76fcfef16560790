#!/usr/bin/env bash
# 3072 x 2048 decodes, whole process against whole process: our band-path
# decoder against GraphicsMagick and FFmpeg turning the same Image Pac (a
# dense, photo-like file from pcdwrite) into a PPM on a pipe. Times from
# hyperfine, peak resident memory of one run of each from /usr/bin/time -v.
#   residual_compare.sh PCDDECODE PCDWRITE WORKDIR
set -euo pipefail
decode=$1
pcdwrite=$2
work=$3
for tool in hyperfine gm ffmpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
mkdir -p "$work"
file=$work/photo16.pcd
[[ -f $file ]] || "$pcdwrite" --synthetic photo "$file"
echo "file: $file, $(stat -c %s "$file") bytes"
ours="$decode $file 5"
gm="gm convert ${file}[5] ppm:-"
ff="ffmpeg -loglevel error -i $file -f image2pipe -vcodec ppm -"
hyperfine -N --warmup 3 --runs 20 --export-markdown "$work/times.md" "$ours" "$gm" "$ff" >/dev/null
cat "$work/times.md"
echo
echo "| command | peak RSS (kB) |"
echo "|---|---|"
for cmd in "$ours" "$gm" "$ff"; do
  # $cmd is split into the program and its arguments on purpose.
  # shellcheck disable=SC2086
  rss=$( { /usr/bin/time -v $cmd >/dev/null; } 2>&1 |
        awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}')
  echo "| \`$cmd\` | $rss |"
done
