#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times copyFiles of one 64 MiB file against cp and dd bs=4096 of the same file, in one run,
# and prints the figures and the ratios side by side. Each copy runs RUNS times (default 5)
# into a freshly emptied directory; the best time of each counts. copyFiles' time is the copy
# itself, as copy_files_run measures it around the call (its process also sets up the
# simulated host, which is no part of the copy); cp's and dd's are their whole runs, their
# start-up (a millisecond) included. The target is copyFiles' own: within 1.10 times
# dd bs=4096, whose 4 KiB reads and writes it is bound to.
#
#   bench/copy_bench.sh            builds build-bench (RelWithDebInfo, RELAYMATE_BENCH=ON) first
#   BUILD_DIR=/elsewhere bench/copy_bench.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
runs=${RUNS:-5}

cmake -S "$root" -B "$build" -DRELAYMATE_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j8 --target copy_files_run file_services_bench >/dev/null
runner="$build/bench/copy_files_run"

work=$(mktemp -d "${TMPDIR:-/tmp}/rm-copy-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/dst"
head -c $((64 * 1024 * 1024)) /dev/urandom >"$work/src/big.dat"
cat "$work/src/big.dat" >/dev/null  # in the page cache for every contender alike

now_ns() { date +%s%N; }

# Best wall time in milliseconds of `runs` runs of the command, the destination emptied first.
best_ms() {
  local best="" start end ms
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/dst/"*
    start=$(now_ns)
    "$@" >/dev/null
    end=$(now_ns)
    ms=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')
    if [[ -z $best ]] || awk -v m="$ms" -v b="$best" 'BEGIN { exit !(m < b) }'; then best=$ms; fi
  done
  cmp -s "$work/src/big.dat" "$work/dst/big.dat" || { echo "copy differs: $*" >&2; exit 1; }
  echo "$best"
}

# Best copy time in milliseconds that copy_files_run reports over `runs` runs.
best_copy_ms() {
  local best="" ms
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/dst/"*
    ms=$("$runner" "$work" 'C:\src\big.dat' 'C:\dst')
    if [[ -z $best ]] || awk -v m="$ms" -v b="$best" 'BEGIN { exit !(m < b) }'; then best=$ms; fi
  done
  cmp -s "$work/src/big.dat" "$work/dst/big.dat" || { echo "copy differs: copyFiles" >&2; exit 1; }
  echo "$best"
}

t_copy=$(best_copy_ms)
t_cp=$(best_ms cp "$work/src/big.dat" "$work/dst/big.dat")
t_dd=$(best_ms dd if="$work/src/big.dat" of="$work/dst/big.dat" bs=4096 status=none)

printf '%-16s %10s %14s %14s\n' "64 MiB copy" "ms" "vs dd bs=4096" "vs cp"
for row in "copyFiles:$t_copy" "dd bs=4096:$t_dd" "cp:$t_cp"; do
  name=${row%%:*}
  ms=${row#*:}
  awk -v n="$name" -v m="$ms" -v d="$t_dd" -v c="$t_cp" \
    'BEGIN { printf "%-16s %10.1f %13.2fx %13.2fx\n", n, m, m / d, m / c }'
done
awk -v m="$t_copy" -v d="$t_dd" 'BEGIN { r = m / d; printf "target: within 1.10x of dd bs=4096: %s (%.2fx)\n", (r <= 1.10 ? "met" : "NOT met"), r }'
