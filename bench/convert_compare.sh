#!/usr/bin/env bash
# pcdconvert against the peers, whole process against whole process, side by
# side in one hyperfine run each, under a warm wine server:
#  1. one dense 16Base Image Pac to PNG: pcdconvert, `ffmpeg -i FILE OUT.png`
#     and `gm convert 'FILE[5]' OUT.png`, with the size of each PNG;
#  2. a folder of 24 such files: one `convert FOLDER OUT --jobs 8` against
#     24 single conversions one after another;
#  3. peak resident memory (/usr/bin/time -v) of one 16Base conversion and
#     of `pcdconvert info` on the same file, beside the 3072 x 2048 bitmap.
#
#   bench/convert_compare.sh [BIN] [WORK]
#
# BIN is the win32 build's bin/ (default build/win32/bin), WORK a scratch
# folder (default build/convert_compare). Run it with PCDFILTER_WINEPREFIX
# set as for the tests.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(realpath "${1:-$repo/build/win32/bin}")"
work="$(realpath -m "${2:-$repo/build/convert_compare}")"
for tool in hyperfine gm ffmpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
for program in pcdconvert.exe pcdwrite.exe; do
  [[ -f $bin/$program ]] || { echo "SKIP: $bin/$program not built"; exit 77; }
done

. "$repo/scripts/wine-env"
wine_server_for_this_run
"$repo/scripts/wine-warm"
run="$repo/scripts/wine-run"

mkdir -p "$work/folder" "$work/out"
file="$work/dense.pcd"
[[ -f $file ]] || "$run" "$bin/pcdwrite.exe" --synthetic photo --levels 16base "$file"
for i in $(seq -w 1 24); do
  [[ -f $work/folder/IMG00$i.PCD ]] || cp "$file" "$work/folder/IMG00$i.PCD"
done
echo "file: $file, $(stat -c %s "$file") bytes"
echo

table=$(mktemp)
trap 'rm -f "$table"' EXIT
ours="$run $bin/pcdconvert.exe convert $file $work/ours.png"
ff="ffmpeg -loglevel error -y -i $file $work/ffmpeg.png"
gm="gm convert ${file}[5] $work/gm.png"
hyperfine -N --warmup 2 --runs 10 --export-markdown "$table" "$ours" "$ff" "$gm" >/dev/null
cat "$table"
echo
echo "| PNG | bytes |"
echo "|---|---|"
for png in ours ffmpeg gm; do echo "| $png | $(stat -c %s "$work/$png.png") |"; done
echo

# 24 single conversions one after another, as a script of their own.
singles="$work/singles.sh"
{
  echo "#!/usr/bin/env bash"
  echo "set -e"
  for f in "$work"/folder/*.PCD; do
    echo "$run $bin/pcdconvert.exe convert $f $work/out/\$(basename $f .PCD).png >/dev/null"
  done
} >"$singles"
chmod +x "$singles"
batch="$run $bin/pcdconvert.exe convert $work/folder $work/out --jobs 8 --overwrite"
hyperfine --warmup 1 --runs 5 --export-markdown "$table" "$batch" "$singles" >/dev/null
cat "$table"
echo

bitmap=$((3072 * 2048 * 3 / 1024))
echo "| run | peak RSS (kB) |"
echo "|---|---|"
echo "| the 3072 x 2048 bitmap itself | $bitmap |"
for cmd in "$run $bin/pcdconvert.exe info $file" "$ours" "$ff" "$gm"; do
  # $cmd is split into the program and its arguments on purpose.
  # shellcheck disable=SC2086
  rss=$( { /usr/bin/time -v $cmd >/dev/null; } 2>&1 |
        awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}')
  echo "| \`${cmd#"$run "}\` | $rss |"
done
