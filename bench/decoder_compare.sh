#!/usr/bin/env bash
# Whole process against whole process: our pcddecode against GraphicsMagick
# and FFmpeg decoding the same file (rung 3) to a PPM on a pipe, timed with
# hyperfine; peak resident memory of one run of each from /usr/bin/time -v.
#   decoder_compare.sh PCDDECODE FILE.pcd
set -euo pipefail
decode=$1
file=$2
if [[ ! -f $file ]]; then
  echo "SKIP: $file not found"
  exit 77
fi
for tool in hyperfine gm ffmpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
times=$(mktemp)
trap 'rm -f "$times"' EXIT
ours="$decode $file"
gm="gm convert $file ppm:-"
ff="ffmpeg -loglevel error -i $file -f image2pipe -vcodec ppm -"
hyperfine -N --warmup 3 --runs 30 --export-markdown "$times" "$ours" "$gm" "$ff" >/dev/null
cat "$times"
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
