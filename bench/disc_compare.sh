#!/usr/bin/env bash
# A disc image against the same images in a folder, whole process against
# whole process, side by side in one hyperfine run each, under a warm wine
# server: 24 dense 16Base Image Pacs (pcdwrite --synthetic photo), 12 added
# in each of two sessions with the recorder's gap between them, as a raw
# Mode 2 .bin (gap left out) with its cue sheet, and as plain files in one
# folder.
#  1. converting: `convert two.cue OUT --jobs 8` against `convert FOLDER OUT
#     --jobs 8`, wall time and the processor time of the whole process;
#  2. listing: `info two.cue` (every image described, its pixels read through
#     at 16Base for the damage report) against `info` on each file of the
#     folder one after another;
#  3. the contact sheet: `contact two.cue SHEET` against `contact FOLDER
#     SHEET` (the disc has no overview: each image's own Base/16), and the
#     two sheets compared.
#
#   bench/disc_compare.sh [BIN] [WORK]
#
# BIN is the win32 build's bin/ (default build/win32/bin), WORK a scratch
# folder (default build/disc_compare). Needs genisoimage, hyperfine and
# python3. Run it with PCDFILTER_WINEPREFIX set as for the tests.
set -euo pipefail
. "$(dirname "$0")/bench_common.sh"
bench_paths disc_compare "$@"
bench_need hyperfine genisoimage python3 -- pcdconvert.exe pcdwrite.exe mkraw.exe
bench_wine

mkdir -p "$work/folder" "$work/tree1/PHOTO_CD/IMAGES" "$work/tree2/PHOTO_CD/IMAGES" \
  "$work/out_disc" "$work/out_folder"
file="$work/dense.pcd"
[[ -f $file ]] || "$run" "$bin/pcdwrite.exe" --quiet --synthetic photo --levels 16base "$file"
for i in $(seq -w 1 24); do
  tree=$work/tree$((10#$i <= 12 ? 1 : 2))
  cp "$file" "$tree/PHOTO_CD/IMAGES/IMG00$i.PCD"
  cp "$file" "$work/folder/IMG00$i.PCD"
done
if [[ ! -f $work/two.cue ]]; then
  genisoimage -quiet -V BENCH -o "$work/s1.iso" "$work/tree1" 2>/dev/null
  first=$(($(stat -c %s "$work/s1.iso") / 2048))
  second=$((first + 11250 + 150))
  genisoimage -quiet -V BENCH -M "$work/s1.iso" -C "0,$second" -o "$work/s2.iso" \
    "$work/tree2" 2>/dev/null
  "$run" "$bin/mkraw.exe" --layout mode2 "$work/s1.iso" "$work/r1.bin"
  "$run" "$bin/mkraw.exe" --layout mode2 --lba "$second" --pregap 150 "$work/s2.iso" \
    "$work/r2.bin"
  cat "$work/r1.bin" "$work/r2.bin" >"$work/two.bin"
  msf() { printf '%02d:%02d:%02d' $(($1 / 4500)) $(($1 / 75 % 60)) $(($1 % 75)); }
  printf 'REM SESSION 01\nFILE "two.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' \
    >"$work/two.cue"
  printf 'REM SESSION 02\n  TRACK 02 MODE2/2352\n    INDEX 00 %s\n    INDEX 01 %s\n' \
    "$(msf "$first")" "$(msf $((first + 150)))" >>"$work/two.cue"
  rm -f "$work/s1.iso" "$work/s2.iso" "$work/r1.bin" "$work/r2.bin"
fi
echo "image pac: $(stat -c %s "$file") bytes; two.bin: $(stat -c %s "$work/two.bin") bytes"
echo

table=$(mktemp)
numbers=$(mktemp)
trap 'rm -f "$table" "$numbers"' EXIT
report() {  # the markdown table, then wall and processor seconds and their ratio
  cat "$table"
  echo
  python3 - "$numbers" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
print("| command | wall (s) | user (s) | system (s) | processor (s) |")
print("|---|---|---|---|---|")
for r in runs:
    print("| `%s` | %.3f ± %.3f | %.3f | %.3f | %.3f |" % (
        r["command"].split("/")[-1] if len(r["command"]) > 60 else r["command"], r["mean"],
        r["stddev"], r["user"], r["system"], r["user"] + r["system"]))
a, b = runs
print()
print("disc / folder: wall %.3f, processor %.3f" % (
    a["mean"] / b["mean"], (a["user"] + a["system"]) / (b["user"] + b["system"])))
PY
  echo
}

disc="$run $bin/pcdconvert.exe convert $work/two.cue $work/out_disc --jobs 8 --overwrite"
folder="$run $bin/pcdconvert.exe convert $work/folder $work/out_folder --jobs 8 --overwrite"
hyperfine --warmup 1 --runs 10 --export-markdown "$table" --export-json "$numbers" \
  "$disc" "$folder" >/dev/null
report
cmp <(cd "$work/out_disc" && sha256sum ./*.png) <(cd "$work/out_folder" && sha256sum ./*.png) &&
  echo "the 24 PNGs from the disc are those from the folder, byte for byte"
echo

infos="$work/infos.sh"
{
  echo "#!/usr/bin/env bash"
  echo "set -e"
  for f in "$work"/folder/*.PCD; do echo "$run $bin/pcdconvert.exe info $f >/dev/null"; done
} >"$infos"
chmod +x "$infos"
hyperfine --warmup 1 --runs 5 --export-markdown "$table" --export-json "$numbers" \
  "$run $bin/pcdconvert.exe info $work/two.cue" "$infos" >/dev/null
report

sheets="$run $bin/pcdconvert.exe contact"
hyperfine --warmup 1 --runs 10 --export-markdown "$table" --export-json "$numbers" \
  "$sheets $work/two.cue $work/disc_sheet.png" "$sheets $work/folder $work/folder_sheet.png" \
  >/dev/null
report
"${PCDFILTER_PYTHON:-/usr/bin/python3}" -c "import sys; from PIL import Image; a, b = (Image.open(p).convert('RGB').tobytes()
  for p in sys.argv[1:]); sys.exit(a != b)" "$work/disc_sheet.png" "$work/folder_sheet.png" &&
  echo "the two contact sheets hold the same pixels"
