#!/bin/bash
# Runs the engine's host (vx_run) on each NAME.vx here and lua5.4 on its
# NAME.lua twin, side by side, and prints the best whole-process processor
# time (user + system) of each out of several alternating runs, and their
# ratio.
#   bench/versus_lua/compare.sh [path/to/vx_run] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
host=${1:-$here/../../build/release/bench/vx_run}
runs=${2:-5}
[ -x "$host" ] || { echo "no host program at $host (build the vx_run target)" >&2; exit 2; }
command -v lua5.4 >/dev/null || { echo "lua5.4 is not installed" >&2; exit 2; }

# User+system seconds of one run; a failed run stops the comparison, as its
# time would mean nothing.
seconds() {
  local t
  t=$( { TIMEFORMAT='%3U %3S'; time "$@" >/dev/null 2>/dev/null; } 2>&1 ) || { echo "failed: $*" >&2; exit 1; }
  awk '{ printf "%.3f", $1 + $2 }' <<<"$t"
}

smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

printf '%-8s %10s %10s %7s\n' program engine_s lua_s ratio
for name in fib sum concat assoc; do
  # The two alternate, so that a change in the machine's load touches both.
  engine="" lua=""
  for ((r = 0; r < runs; r++)); do
    engine=$(smaller "$(seconds "$host" "$here/$name.vx")" "$engine")
    lua=$(smaller "$(seconds lua5.4 "$here/$name.lua")" "$lua")
  done
  awk -v n="$name" -v e="$engine" -v l="$lua" 'BEGIN { printf "%-8s %10.3f %10.3f %7.2f\n", n, e, l, (l > 0 ? e / l : 0) }'
done
