#!/bin/sh
# SPDX-License-Identifier: MIT
# Idle cost of the main menu and of the open upload chooser (1,000 files): runs relaymate in
# an 80 x 25 pseudo-terminal, waits until it has drawn the screen, then measures for 5
# seconds the processor time it uses, its wake-ups (voluntary and involuntary context
# switches) and the bytes it writes to the terminal; the same for `dialog --checklist`
# waiting for a key, side by side.
#
# Usage: bench/idle.sh [build-dir]   (default: build)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
# An absolute path: the programs run in a folder of their own.
build=$(cd "${1:-$here/build}" 2>/dev/null && pwd) || { echo "no build folder ${1:-$here/build}" >&2; exit 1; }
relaymate=$build/relaymate
[ -x "$relaymate" ] || { echo "no $relaymate: build it first" >&2; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# A demo home: the temporary folder is drive C:, and C:\ is the home directory.
printf '2\r\nC:\\\r\nC:\\\r\nNO\r\nC:\\\r\nC:\\\r\nYES\r\nC:\\\r\n' > "$home/param.dat"
# The upload directory of the chooser (C:\UP), for a second home whose param.dat names it.
mkdir -p "$home/UP" "$home/LIST"
i=0; while [ $i -lt 1000 ]; do : > "$home/UP/f$(printf %07d $i).dat"; i=$((i + 1)); done
printf '2\r\nC:\\LIST\r\nC:\\\r\nYES\r\nC:\\UP\r\n\r\nYES\r\n\r\n' > "$home/LIST/param.dat"

python3 - "$relaymate" "$home" <<'PY'
import fcntl, os, select, signal, struct, subprocess, sys, termios, time

relaymate, home = sys.argv[1], sys.argv[2]
WARMUP, WINDOW = 1.5, 5.0
ticks = os.sysconf("SC_CLK_TCK")

def stats(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = int(fields[11]) + int(fields[12])  # utime + stime, in clock ticks
    switches = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                switches += int(line.split()[1])
    return cpu, switches

def measure(argv, env, cwd, keys=()):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    def child():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env, cwd=cwd,
                            preexec_fn=child, close_fds=True)
    os.close(slave)
    seen = []
    def pump(seconds):
        got, end = 0, time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            r, _, _ = select.select([master], [], [], left)
            if r:
                try:
                    chunk = os.read(master, 65536)
                except OSError:
                    break
                seen.append(chunk)
                got += len(chunk)
        return got
    pump(WARMUP)
    for k in keys:
        os.write(master, k)
        pump(WARMUP)
    if keys and b"Choose up to" not in b"".join(seen):
        sys.exit("the chooser did not open")
    cpu0, sw0 = stats(proc.pid)
    written = pump(WINDOW)
    cpu1, sw1 = stats(proc.pid)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    os.close(master)
    return (cpu1 - cpu0) * 1000 // ticks, sw1 - sw0, written

env = dict(os.environ, TERM="xterm-256color", RELAYMATE_DRIVES=f"C={home}")
rows = [
    ("relaymate main menu", measure([relaymate], env, home)),
    ("relaymate chooser", measure([relaymate], env, os.path.join(home, "LIST"), [b"B", b"A"])),
    ("dialog --checklist", measure(["dialog", "--checklist", "Pick files", "20", "60", "10",
                                    "a", "first", "off", "b", "second", "off"], env, home)),
]
print(f"{WINDOW:.0f} s idle in an 80 x 25 pty, after {WARMUP} s to start")
print(f"{'program':<22}{'CPU ms':>8}{'wake-ups':>10}{'bytes out':>11}")
for name, (cpu, wakeups, written) in rows:
    print(f"{name:<22}{cpu:>8}{wakeups:>10}{written:>11}")
PY
