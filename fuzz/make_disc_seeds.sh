#!/usr/bin/env bash
# Writes the disc reader fuzzer's seeds (disc_fuzzer.cpp says what an input
# stands for) into the folder given: a one- and a two-session ISO image of a
# small Photo CD tree, the first also as raw sectors of each layout and as
# a cue sheet with its image. Needs genisoimage and mkraw (the native build's
# build/native/bin/mkraw, or MKRAW=...).
#   fuzz/make_disc_seeds.sh /tmp/disc_seeds
set -euo pipefail
out=${1:?usage: make_disc_seeds.sh FOLDER}
mkraw=${MKRAW:-$(dirname "$0")/../build/native/bin/mkraw}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/t1/PHOTO_CD/IMAGES" "$work/t2/PHOTO_CD/IMAGES"
printf 'PHOTO_CD' > "$work/t1/PHOTO_CD/INFO.PCD"
printf 'PCD_OPA\0\0\0\0\1\0' > "$work/t1/PHOTO_CD/OVERVIEW.PCD"
head -c 3000 /dev/zero | tr '\0' 'a' > "$work/t1/PHOTO_CD/IMAGES/IMG0001.PCD"
head -c 2100 /dev/zero | tr '\0' 'b' > "$work/t2/PHOTO_CD/IMAGES/IMG0002.PCD"
genisoimage -quiet -no-pad -V PHOTOCD -o "$work/s1.iso" "$work/t1" 2>/dev/null
next=$(($(stat -c %s "$work/s1.iso") / 2048))
genisoimage -quiet -no-pad -V PHOTOCD -M "$work/s1.iso" -C 0,$next -o "$work/s2.iso" "$work/t2" 2>/dev/null
cat "$work/s1.iso" "$work/s2.iso" > "$work/two.iso"

# An image without its first 16 sectors, then the control byte.
seed() {  # seed NAME FILE SECTOR_BYTES CONTROL [CUE_TEXT]
  {
    if [ $# -ge 5 ]; then printf '%s\0' "$5"; fi
    tail -c +$((16 * $3 + 1)) "$2"
    printf "\\x$4"
  } > "$out/$1"
}
seed iso "$work/s1.iso" 2048 00
seed two_sessions_iso "$work/two.iso" 2048 00
for layout in mode1:2352:02 mode2:2352:02 2336:2336:01 2448:2448:03; do
  IFS=: read -r name bytes control <<< "$layout"
  "$mkraw" --layout "$name" "$work/s1.iso" "$work/s1_$name.bin"
  seed "raw_$name" "$work/s1_$name.bin" "$bytes" "$control"
done
"$mkraw" --layout mode2 --lba "$next" "$work/s2.iso" "$work/s2_mode2.bin"
cat "$work/s1_mode2.bin" "$work/s2_mode2.bin" > "$work/two.bin"
seed cue "$work/s1_mode2.bin" 2352 82 $'FILE "d.bin" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n'
minutes=$((next / 4500)) seconds=$((next / 75 % 60)) frames=$((next % 75))
msf=$(printf '%02d:%02d:%02d' $minutes $seconds $frames)
seed cue_two_sessions "$work/two.bin" 2352 82 \
  $'REM SESSION 01\nFILE "d.bin" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\nREM SESSION 02\n TRACK 02 MODE2/2352\n  INDEX 01 '"$msf"$'\n'
ls -l "$out"
