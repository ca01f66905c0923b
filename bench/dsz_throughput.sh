#!/usr/bin/env bash
# Zmodem throughput of the dsz driver against plain lrzsz: a 5 MiB file of random bytes is
# uploaded over a socat pseudo-terminal pair to a real rz, once through dsz exactly as
# Relaymate runs it ("dsz port 2 sz @D:\RM\relmat.lst", with a list file and the drive map)
# and once with plain sz. Each sender runs in a pseudo-terminal of its own (util-linux's
# script), as on a user's terminal: dsz draws its transfer window there, plain sz its own lines.
# Each way runs three times in the same run; the best time counts (the time until the sender
# has ended and the receiver holds the whole file).
#
# Usage: bench/dsz_throughput.sh [build-dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
dsz=$build/lib/relaymate/drivers/dsz
[ -x "$dsz" ] || { echo "no $dsz: build it first" >&2; exit 1; }
for tool in socat sz rz script; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: apt-get install socat lrzsz" >&2; exit 1; }
done

work=$(mktemp -d)
socat_pid=""
far_pid=""
# Ends what this run started and removes its folder.
cleanup() {
  if [ -n "$far_pid" ]; then kill "$far_pid" 2>/dev/null || true; fi
  if [ -n "$socat_pid" ]; then kill "$socat_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/RM" "$work/UP"
head -c $((5 * 1024 * 1024)) /dev/urandom > "$work/UP/bench.bin"
printf 'D:\\UP\\BENCH.BIN \r\n' > "$work/RM/relmat.lst"
size=$(stat -c %s "$work/UP/bench.bin")
sum=$(md5sum < "$work/UP/bench.bin")

# Starts a fresh socat pair and a real rz on its far end.
start_line() {
  if [ -n "$socat_pid" ]; then kill "$socat_pid" 2>/dev/null; wait "$socat_pid" 2>/dev/null || true; fi
  rm -rf "$work/got" && mkdir -p "$work/got"
  rm -f "$work/com2" "$work/far"
  socat "pty,raw,echo=0,link=$work/com2" "pty,raw,echo=0,link=$work/far" 2>/dev/null &
  socat_pid=$!
  while [ ! -e "$work/com2" ] || [ ! -e "$work/far" ]; do sleep 0.02; done
  (cd "$work/got" && exec rz < "$work/far" > "$work/far" 2>/dev/null) &
  far_pid=$!
}

# Sets `elapsed` to the seconds one upload takes with the sender command given, checked
# against the original (no command substitution: the line's processes belong to this shell).
time_upload() {
  start_line
  local start end
  start=$(date +%s.%N)
  "$@" 2>/dev/null
  while [ "$(stat -c %s "$work/got/bench.bin" 2>/dev/null || echo 0)" -lt "$size" ]; do sleep 0.005; done
  end=$(date +%s.%N)
  [ "$(md5sum < "$work/got/bench.bin")" = "$sum" ] || { echo "received file differs" >&2; exit 1; }
  kill "$far_pid" 2>/dev/null || true
  wait "$far_pid" 2>/dev/null || true
  far_pid=""
  elapsed=$(echo "$end - $start" | bc -l)
}

best() { printf '%s\n' "$@" | sort -g | head -1; }

via_dsz() {
  (cd "$work/RM" && RELAYMATE_DRIVES="D=$work" RELAYMATE_COM2="$work/com2" TERM=xterm-256color \
    script -qefc "$dsz port 2 sz '@D:\\RM\\relmat.lst'" /dev/null </dev/null >/dev/null)
}
via_sz() {
  TERM=xterm-256color script -qefc "sz '$work/UP/bench.bin' < '$work/com2' > '$work/com2'" /dev/null \
    </dev/null >/dev/null
}

d=() s=()
for _ in 1 2 3; do
  time_upload via_dsz; d+=("$elapsed")
  time_upload via_sz; s+=("$elapsed")
done
td=$(best "${d[@]}") ts=$(best "${s[@]}")
mib=$(echo "$size / 1048576" | bc -l)
printf 'dsz sz @list : %6.3f s  %8.2f MiB/s\n' "$td" "$(echo "$mib / $td" | bc -l)"
printf 'plain sz     : %6.3f s  %8.2f MiB/s\n' "$ts" "$(echo "$mib / $ts" | bc -l)"
printf 'ratio (dsz / plain throughput): %.3f\n' "$(echo "$ts / $td" | bc -l)"
