#!/usr/bin/env bash
# Makes the fuzz corpus seeds for the residual levels from pcdwrite output,
# in the fuzz target's short-input layout (the first 4096 bytes are sectors
# 0-1, the rest lands from sector 384 on; the plain levels read as zeros):
#   writer_4base_photo       a 4Base file of the photo-like picture: a full,
#                            dense 4Base stream and its table
#   writer_16base_flat_rows  a 16Base file of a flat picture with every third
#                            16Base row pair written (the others keep their
#                            prediction); last byte 0x80 so the target also
#                            reads rungs 4 and 5 whole
#   make_fuzz_seeds.sh PCDWRITE OUTDIR
set -euo pipefail
pcdwrite=$1
out=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$pcdwrite" --quiet --levels 4base --synthetic photo "$tmp/a.pcd"
"$pcdwrite" --quiet --sparse 3 --synthetic flat "$tmp/b.pcd"
squeeze() {
  head -c 4096 "$1" >"$2"
  tail -c +$((384 * 2048 + 1)) "$1" >>"$2"
}
squeeze "$tmp/a.pcd" "$out/writer_4base_photo"
squeeze "$tmp/b.pcd" "$out/writer_16base_flat_rows"
seed=$out/writer_16base_flat_rows
printf '\x80' | dd of="$seed" bs=1 seek=$(($(stat -c %s "$seed") - 1)) conv=notrunc status=none
ls -l "$out/writer_4base_photo" "$out/writer_16base_flat_rows"
