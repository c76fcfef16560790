# Shared opening of the bench/*_compare.sh scripts, sourced after
# `set -euo pipefail`:
#   . "$(dirname "$0")/bench_common.sh"
#   bench_paths NAME "$@"        repo, bin (BIN, default build/win32/bin) and
#                                work (WORK, default build/NAME) from $1 and $2
#   bench_need tools... -- programs...
#                                exit 77 (skipped) unless every tool is on the
#                                path and every program is built in $bin
#   bench_wine                   this run's wine server, warmed; run=wine-run
#   measure ARGS...              bench/convert_measure.py with --runs $runs
bench_paths() {  # NAME [BIN] [WORK]
  repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  bin="$(realpath "${2:-$repo/build/win32/bin}")"
  work="$(realpath -m "${3:-$repo/build/$1}")"
}

bench_need() {  # TOOL... -- PROGRAM...
  local tool
  while (($#)) && [[ $1 != -- ]]; do
    command -v "$1" >/dev/null || { echo "SKIP: $1 missing"; exit 77; }
    shift
  done
  (($#)) && shift
  for tool in "$@"; do
    [[ -f $bin/$tool ]] || { echo "SKIP: $bin/$tool not built"; exit 77; }
  done
}

bench_wine() {
  . "$repo/scripts/wine-env"
  wine_server_for_this_run
  "$repo/scripts/wine-warm"
  run="$repo/scripts/wine-run"
}

measure() { /usr/bin/python3 "$repo/bench/convert_measure.py" --runs "$runs" "$@"; }
