#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A Zmodem batch of many small files received through dsz, beside plain rz: the processor
# time (user + system, the receiver and everything it started), the peak resident memory of
# the receiving process and the wall time until the receiver ended, each way over a fresh
# socat pseudo-terminal pair with a real sz on the far end (behind line_peer, which carries its
# line through pipes as a terminal program does).
#
# dsz runs as Relaymate runs it, in a pseudo-terminal of its own (util-linux's script) with its
# transfer window, "dsz port 2 rz D:\DZ"; plain rz runs straight on its end of the line. The
# figures of each are the median of the runs (3 unless RUNS says otherwise). The goals: dsz's
# processor time at most 1.5 times plain rz's, its peak resident memory at most 4 MB.
#
# Usage: bench/dsz_batch_bench.sh [build-dir] [files]   (default: build, 10000 files)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
count=${2:-10000}
runs=${RUNS:-3}
dsz=$build/lib/relaymate/drivers/dsz
peer=$build/tools/line_peer
[ -x "$dsz" ] && [ -x "$peer" ] || { echo "no $dsz or $peer: build it first" >&2; exit 1; }
for tool in socat sz rz script; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: apt-get install socat lrzsz" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing: apt-get install time" >&2; exit 1; }

work=$(mktemp -d)
line_pids=()  # the socat pair and the far sz of the line in use
# Ends the line's programs.
end_line() {
  local pid
  for pid in "${line_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${line_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  line_pids=()
}
trap 'end_line; rm -rf "$work"' EXIT

# The offer: small files of 1 to 2,000 bytes, 8.3 names and long ones mixed.
mkdir -p "$work/offer" "$work/RM"
python3 - "$work/offer" "$count" <<'EOF'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(5)
for i in range(count):
    name = f"f{i:05d}.dat" if i % 2 else f"batch file number {i}.text"
    with open(os.path.join(folder, name), "wb") as f:
        f.write(rng.randbytes(rng.randint(1, 2000)))
EOF
(cd "$work/offer" && ls) > "$work/names"

# A fresh socat pair, an empty receive folder, and sz offering every file on the far end.
start_far() {
  end_line
  rm -rf "$work/DZ" "$work/com2" "$work/far" && mkdir -p "$work/DZ"
  socat "pty,raw,echo=0,link=$work/com2" "pty,raw,echo=0,link=$work/far" 2>/dev/null &
  line_pids+=($!)
  while [ ! -e "$work/com2" ] || [ ! -e "$work/far" ]; do sleep 0.02; done
  (cd "$work/offer" && mapfile -t names < "$work/names" &&
    exec "$peer" run "$work/far" sz -q "${names[@]}" >/dev/null 2>&1) &
  far=$!
  line_pids+=("$far")
}

# Checks that the receive folder holds every file, intact.
check_received() {
  local got
  got=$(cd "$work/DZ" && find . -maxdepth 1 -type f | wc -l)
  [ "$got" -eq "$count" ] || { echo "received $got of $count files" >&2; exit 1; }
  while IFS= read -r name; do
    cmp -s "$work/offer/$name" "$work/DZ/$name" || { echo "received $name differs" >&2; exit 1; }
  done < "$work/names"
}

# Reads /usr/bin/time's figures into cpu (seconds), rss (MB) and wall (seconds).
read_figures() {
  read -r wall user sys kib < "$1"
  cpu=$(echo "$user + $sys" | bc -l)
  rss=$(echo "$kib / 1000" | bc -l)
}

via_dsz() {
  (cd "$work/RM" && RELAYMATE_DRIVES="D=$work" RELAYMATE_COM2="$work/com2" TERM=xterm-256color \
    script -qefc "/usr/bin/time -o '$work/figures' -f '%e %U %S %M' '$dsz' port 2 rz 'D:\\DZ'" \
    /dev/null </dev/null >/dev/null)
}
via_rz() {
  (cd "$work/DZ" && /usr/bin/time -o "$work/figures" -f '%e %U %S %M' rz -q \
    < "$work/com2" > "$work/com2" 2>/dev/null)
}

median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }

# Runs one way `runs` times; sets m_cpu, m_rss, m_wall to the medians.
measure() {
  local c=() r=() w=()
  for _ in $(seq "$runs"); do
    start_far
    "$@" || true
    wait "$far" 2>/dev/null || true
    check_received
    read_figures "$work/figures"
    c+=("$cpu") r+=("$rss") w+=("$wall")
  done
  m_cpu=$(median "${c[@]}") m_rss=$(median "${r[@]}") m_wall=$(median "${w[@]}")
}

measure via_rz
p_cpu=$m_cpu p_rss=$m_rss p_wall=$m_wall
measure via_dsz
d_cpu=$m_cpu d_rss=$m_rss d_wall=$m_wall

printf '%s files received (median of %s)  %10s %12s %10s\n' "$count" "$runs" "CPU s" "peak RSS MB" "wall s"
printf '%-38s %10.2f %12.1f %10.2f\n' "plain rz" "$p_cpu" "$p_rss" "$p_wall"
printf '%-38s %10.2f %12.1f %10.2f\n' "dsz port 2 rz D:\\DZ (window)" "$d_cpu" "$d_rss" "$d_wall"
printf 'dsz / plain: CPU %.2f (goal <= 1.5), peak RSS %.1f MB (goal <= 4)\n' \
  "$(echo "$d_cpu / $p_cpu" | bc -l)" "$d_rss"
