#!/bin/bash
# Runs the engine's host (vx_run) on each NAME.vx here and lua5.4 on its
# NAME.lua twin, side by side, and prints the best whole-process processor
# time (user + system) of each out of several runs, and their ratio.
#   bench/versus_lua/compare.sh [path/to/vx_run] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
host=${1:-$here/../../build/release/bench/vx_run}
runs=${2:-5}
[ -x "$host" ] || { echo "no host program at $host (build the vx_run target)" >&2; exit 2; }
command -v lua5.4 >/dev/null || { echo "lua5.4 is not installed" >&2; exit 2; }

# Best user+system seconds of `runs` runs of the command; a failed run stops
# the comparison, as its time would mean nothing.
best_seconds() {
  local best="" t
  for ((r = 0; r < runs; r++)); do
    t=$( { TIMEFORMAT='%3U %3S'; time "$@" >/dev/null 2>/dev/null; } 2>&1 ) || { echo "failed: $*" >&2; exit 1; }
    t=$(awk '{ printf "%.3f", $1 + $2 }' <<<"$t")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}

printf '%-8s %10s %10s %7s\n' program engine_s lua_s ratio
for name in fib sum concat assoc; do
  engine=$(best_seconds "$host" "$here/$name.vx")
  lua=$(best_seconds lua5.4 "$here/$name.lua")
  awk -v n="$name" -v e="$engine" -v l="$lua" 'BEGIN { printf "%-8s %10.3f %10.3f %7.2f\n", n, e, l, (l > 0 ? e / l : 0) }'
done
