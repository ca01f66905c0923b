#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The dsz driver against plain lrzsz over a socat pseudo-terminal pair with real lrzsz on the
# far end:
# 1. Zmodem throughput: a 5 MiB file of random bytes is uploaded to a real rz, once through
#    dsz exactly as Relaymate runs it ("dsz port 2 sz @D:\RM\relmat.lst", with a list file
#    and the drive map) and once with plain sz. Each way runs three times; the best time
#    counts (until the sender has ended and the receiver holds the whole file). Each sender
#    runs in a pseudo-terminal of its own (util-linux's script), as on a user's terminal:
#    dsz draws its transfer window there, plain sz its own lines.
# 2. Start and end: a 100 KiB file in Zmodem and Ymodem, each direction, through dsz and with
#    the plain program in its place: the time from the start to the first data byte in the
#    received file, and from its last byte to the end of dsz (or the plain program). The far
#    end is the plain lrzsz program straight on its pseudo-terminal, which flushes its line as
#    it ends; a plain program left waiting is stopped after 40 s. Medians of three runs.
#
# Usage: bench/dsz_throughput.sh [build-dir]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
dsz=$build/lib/relaymate/drivers/dsz
[ -x "$dsz" ] || { echo "no $dsz: build it first" >&2; exit 1; }
for tool in socat sz rz sb rb bc script; do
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

# ---- Start and end of a small transfer ----
head -c $((100 * 1024)) /dev/urandom > "$work/UP/small.bin"
small_sum=$(md5sum < "$work/UP/small.bin")
small_size=$(stat -c %s "$work/UP/small.bin")

# Starts a fresh socat pair and the far program (its words given) in $work/far-dir.
start_far() {
  if [ -n "$socat_pid" ]; then kill "$socat_pid" 2>/dev/null; wait "$socat_pid" 2>/dev/null || true; fi
  rm -rf "$work/far-dir" "$work/DZ" && mkdir -p "$work/far-dir" "$work/DZ"
  rm -f "$work/com2" "$work/far" "$work/ended"
  socat "pty,raw,echo=0,link=$work/com2" "pty,raw,echo=0,link=$work/far" 2>/dev/null &
  socat_pid=$!
  while [ ! -e "$work/com2" ] || [ ! -e "$work/far" ]; do sleep 0.02; done
  (cd "$work/far-dir" && exec "$@" < "$work/far" > "$work/far" 2>/dev/null) &
  far_pid=$!
}

now() { date +%s.%N; }

# Runs the near command given while watching the received file `$1`; sets `first` (start to
# its first byte) and `last` (its last byte to the command's end), "-" when not reached.
time_small() {
  local got=$1; shift
  local t0 tfirst="" tlast="" tend="" size
  t0=$(now)
  ( "$@" 2>/dev/null; now > "$work/ended" ) &
  local near=$!
  while [ -z "$tend" ]; do
    size=$(stat -c %s "$got" 2>/dev/null || echo 0)
    [ -z "$tfirst" ] && [ "$size" -gt 0 ] && tfirst=$(now)
    [ -z "$tlast" ] && [ "$size" -ge "$small_size" ] && tlast=$(now)
    [ -f "$work/ended" ] && tend=$(cat "$work/ended")
    if [ -z "$tend" ] && [ "$(echo "$(now) - $t0 > 40" | bc)" = 1 ]; then
      # Left waiting: the line is taken away, which ends it.
      kill "$socat_pid" 2>/dev/null || true
      wait "$socat_pid" 2>/dev/null || true
      socat_pid=""
      while [ ! -f "$work/ended" ]; do sleep 0.05; done
      tend=none
    fi
    sleep 0.005
  done
  wait "$near" 2>/dev/null || true
  kill "$far_pid" 2>/dev/null || true
  wait "$far_pid" 2>/dev/null || true
  far_pid=""
  [ -f "$got" ] && [ "$(md5sum < "$got")" = "$small_sum" ] || { echo "received file differs" >&2; exit 1; }
  first=$([ -n "$tfirst" ] && echo "$tfirst - $t0" | bc -l || echo -)
  # The file is seen whole at its close, often as its receiver ends: the polling (5 ms) can
  # see the end first, which counts as 0.
  last=$([ "$tend" != none ] && [ -n "$tlast" ] && echo "if ($tend > $tlast) $tend - $tlast else 0" | bc -l || echo 999)
}

# A figure of seconds, ">40" for a program that was left waiting.
fmt() { if [ "$1" = - ]; then echo -; elif [ "$(echo "$1 >= 999" | bc)" = 1 ]; then echo ">40"; else printf '%.3f' "$1"; fi; }

dsz_run() {
  (cd "$work/RM" && RELAYMATE_DRIVES="D=$work" RELAYMATE_COM2="$work/com2" "$dsz" port 2 "$@" </dev/null >/dev/null)
}
plain_run() { (mkdir -p "$work/DZ" && cd "$work/DZ" && "$@" < "$work/com2" > "$work/com2"); }

median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

# One row: the way, the far program, the near dsz words and the plain near program.
row() {
  local what=$1 far=$2 dszwords=$3 plain=$4 got
  local df=() dl=() pf=() pl=()
  for _ in 1 2 3; do
    if [ "$far" = sz ] || [ "$far" = sb ]; then got="$work/DZ/small.bin"; else got="$work/far-dir/small.bin"; fi
    if [ "$far" = sz ] || [ "$far" = sb ]; then start_far "$far" "$work/UP/small.bin"; else start_far "$far"; fi
    # shellcheck disable=SC2086
    time_small "$got" dsz_run $dszwords; df+=("$first"); dl+=("$last")
    if [ "$far" = sz ] || [ "$far" = sb ]; then start_far "$far" "$work/UP/small.bin"; else start_far "$far"; fi
    # shellcheck disable=SC2086
    time_small "$got" plain_run $plain; pf+=("$first"); pl+=("$last")
  done
  printf '%-18s %12s %10s %14s %10s\n' "$what" "$(fmt "$(median "${df[@]}")")" \
    "$(fmt "$(median "${dl[@]}")")" "$(fmt "$(median "${pf[@]}")")" "$(fmt "$(median "${pl[@]}")")"
}

echo
printf '%-18s %12s %10s %14s %10s\n' "100 KiB, seconds" "dsz: first" "last-end" "plain: first" "last-end"
row "Zmodem download" sz "rz D:\\DZ" "rz"
row "Zmodem upload" rz "sz D:\\UP\\SMALL.BIN" "sz $work/UP/small.bin"
row "Ymodem download" sb "rb -g D:\\DZ" "rb"
row "Ymodem upload" rb "sb D:\\UP\\SMALL.BIN" "sb -k $work/UP/small.bin"
