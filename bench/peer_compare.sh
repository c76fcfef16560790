#!/usr/bin/env bash
# Whole process against whole process: our pcddecode against GraphicsMagick
# and FFmpeg turning the same Image Pac, at the same rung, into a PPM on a
# pipe. First each tool's PPM is checked to be the size asked for (96 << RUNG
# by 64 << RUNG, every byte there), so that no tool is timed doing less; then
# times from hyperfine, peak resident memory of one run of each from
# /usr/bin/time -v.
#   peer_compare.sh PCDDECODE FILE.pcd RUNG [PCDWRITE]
# With PCDWRITE, a FILE that does not exist yet is first written as a dense,
# photo-like Image Pac.
set -euo pipefail
decode=$1
file=$2
rung=$3
pcdwrite=${4:-}
for tool in hyperfine gm ffmpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
if [[ ! -f $file && -n $pcdwrite ]]; then
  mkdir -p "$(dirname "$file")"
  "$pcdwrite" --synthetic photo "$file"
fi
if [[ ! -f $file ]]; then
  echo "SKIP: $file not found"
  exit 77
fi
echo "file: $file, $(stat -c %s "$file") bytes, rung $rung"
times=$(mktemp)
trap 'rm -f "$times"' EXIT
ours="$decode $file $rung"
# GraphicsMagick counts levels from 1 (Base/16) to 5 (16Base); FFmpeg's
# lowres counts down from 0 (16Base), and decodes a Base-only file at Base.
gm="gm convert ${file}[$rung] ppm:-"
ff="ffmpeg -loglevel error -lowres $((5 - rung)) -i $file -f image2pipe -vcodec ppm -"
# Each tool's output: a binary PPM of the rung's size, header and all rows.
width=$((96 << rung))
height=$((64 << rung))
want=$(( ${#width} + ${#height} + 9 + width * height * 3 ))  # "P6\nW H\n255\n" + rows
for cmd in "$ours" "$gm" "$ff"; do
  # shellcheck disable=SC2086
  $cmd >"$times" 2>/dev/null || { echo "FAIL: \`$cmd\` failed"; exit 1; }
  header=$(head -n 3 "$times" | tr '\n' ' ')
  header=${header% }
  size=$(stat -c %s "$times")
  if [[ $header != "P6 $width $height 255" || $size -ne $want ]]; then
    echo "FAIL: \`$cmd\` gave \"$header\", $size bytes; wanted P6 $width $height 255, $want bytes"
    exit 1
  fi
done
echo "every tool wrote a $width x $height PPM ($want bytes)"
hyperfine -N --warmup 3 --runs 20 --export-markdown "$times" "$ours" "$gm" "$ff" >/dev/null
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
