#!/usr/bin/env bash
# 16 bits a channel against 8, whole process against whole process, side by
# side in one hyperfine run under a warm wine server: one dense 16Base Image
# Pac (pcdwrite --synthetic photo) to PNG and to TIFF at 3072 x 2048, each at
# --depth 8 and --depth 16 (the default rendering, auto, which clips this
# in-gamut picture; and rolloff, whose shoulder bends its brightest pixels),
# with wall time, the processor time of the run (user and system, all
# threads) and the size of each output.
#
#   bench/depth_compare.sh [BIN] [WORK]
#
# BIN is the win32 build's bin/ (default build/win32/bin), WORK a scratch
# folder (default build/depth_compare). Run it with PCDFILTER_WINEPREFIX set
# as for the tests.
set -euo pipefail
. "$(dirname "$0")/bench_common.sh"
bench_paths depth_compare "$@"
bench_need hyperfine python3 -- pcdconvert.exe pcdwrite.exe
bench_wine

mkdir -p "$work"
file="$work/dense.pcd"
[[ -f $file ]] || "$run" "$bin/pcdwrite.exe" --synthetic photo --levels 16base "$file"
echo "file: $file, $(stat -c %s "$file") bytes"

commands=()
for format in png tif; do
  for highlights in auto rolloff; do
    for depth in 8 16; do
      out="$work/$highlights-$depth.$format"
      commands+=("$run $bin/pcdconvert.exe convert $file $out --depth $depth --highlights $highlights")
    done
  done
done
json="$work/runs.json"
hyperfine -N --warmup 2 --runs 10 --export-json "$json" "${commands[@]}" >/dev/null
python3 - "$json" "$work" <<'PY'
import json, os, sys
runs = json.load(open(sys.argv[1]))["results"]
print("| output | wall (ms) | CPU, user + system (ms) | wall / 8 bits | CPU / 8 bits | bytes |")
print("|---|---|---|---|---|---|")
eight = {}
for r in runs:
    out = r["command"].split()[4]
    name = os.path.basename(out)
    stem, depth = name.rsplit(".", 1)[0].rsplit("-", 1)
    key = (stem, name.rsplit(".", 1)[1])
    wall, cpu = 1000 * r["mean"], 1000 * (r["user"] + r["system"])
    if depth == "8":
        eight[key] = (wall, cpu)
    base = eight.get(key, (wall, cpu))
    print("| %s | %.0f ± %.0f | %.0f | %.2f | %.2f | %d |" %
          (name, wall, 1000 * r["stddev"], cpu, wall / base[0], cpu / base[1],
           os.path.getsize(out)))
PY
