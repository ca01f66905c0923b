#!/usr/bin/env python3
"""The file chooser over 10,000 files, beside dialog --checklist and whiptail --checklist.

Each program runs in its own 80 x 25 pseudo-terminal in the same run, over the same 10,000
names. Measured for each:

  open        time from the key (for the peers: from the start) to the complete chooser
              screen: the end of the output burst that draws it
  down        bytes written per Down that moves the highlight inside the window
  scroll      bytes written per Down that scrolls the list
  pgdn        bytes written per PgDn
  space       bytes written per Space (mark and unmark)
  peak RSS    VmHWM of the process at the end

Relaymate is started in a temporary home directory C:\\RM whose param.dat fixes the upload
directory C:\\UP (drive C: mapped to the temporary directory); B then A (Lynx upload) reach
the chooser. Nothing but the Python standard library is used.

Usage: bench/chooser_bench.py [--binary build/relaymate] [--files 10000]
"""

import argparse
import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

ROWS, COLS = 25, 80
# Down as a terminal sends it: ESC O B once the program has asked for application cursor
# keys (DECCKM, as curses programs do through the terminal description), else ESC [ B.
DOWN = b"\x1b[B"
DOWN_APPLICATION = b"\x1bOB"
PGDN = b"\x1b[6~"
SPACE = b" "
# Output stops for this long when a screen update is complete.
QUIET = 0.25
# Samples per measured key.
SAMPLES = 5


class PtyProgram:
    """One program on the slave side of an 80 x 25 pseudo-terminal."""

    def __init__(self, argv, cwd=None, env=None):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            argv, cwd=cwd, env=env, stdin=slave, stdout=slave, stderr=slave,
            start_new_session=True, close_fds=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.seen = b""

    def read_burst(self, first_timeout=10.0, until=None):
        """Reads until output has been quiet for QUIET seconds, once `until` (when given) has
        appeared; gives up after first_timeout without it. Returns (bytes, time of the last
        chunk, None when nothing came)."""
        data = b""
        last = None
        deadline = time.monotonic() + first_timeout
        while True:
            complete = last is not None and (until is None or until in self.seen + data)
            waiting = QUIET if complete else deadline - time.monotonic()
            if waiting <= 0:
                break
            ready, _, _ = select.select([self.master], [], [], waiting)
            if not ready:
                if complete:
                    break
                continue
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
            last = time.monotonic()
        self.seen += data
        return data, last

    def application_cursor(self):
        return self.seen.rfind(b"\x1b[?1h") > self.seen.rfind(b"\x1b[?1l")

    def send(self, keys):
        if keys == DOWN and self.application_cursor():
            keys = DOWN_APPLICATION
        os.write(self.master, keys)
        return time.monotonic()

    def peak_rss_kib(self):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return None

    def finish(self, keys=b""):
        if keys and self.proc.poll() is None:
            try:
                self.send(keys)
            except OSError:
                pass
        end = time.monotonic() + 3
        while self.proc.poll() is None and time.monotonic() < end:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                try:
                    os.read(self.master, 65536)
                except OSError:
                    break
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)


def key_bytes(prog, key, count):
    """Average bytes written for `count` presses of `key`."""
    total = 0
    for _ in range(count):
        prog.send(key)
        data, _ = prog.read_burst(first_timeout=2.0)
        total += len(data)
    return total / count


def measure_list(prog, visible_rows):
    """Per-key bytes in an open list whose highlight is on its first row."""
    result = {}
    result["down"] = key_bytes(prog, DOWN, SAMPLES)
    # Down to the last visible row, then Downs that scroll.
    for _ in range(visible_rows - 1 - SAMPLES):
        prog.send(DOWN)
        prog.read_burst(first_timeout=2.0)
    result["scroll"] = key_bytes(prog, DOWN, SAMPLES)
    result["pgdn"] = key_bytes(prog, PGDN, SAMPLES)
    result["space"] = key_bytes(prog, SPACE, SAMPLES + 1)
    result["rss"] = prog.peak_rss_kib()
    return result


def file_names(count):
    return [f"f{i:07d}.dat" for i in range(count)]


def run_relaymate(binary, root, names):
    home = os.path.join(root, "RM")
    for d in ("RM", "DL", "UP", "NOPROG"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    items = ["2", "C:\\RM", "C:\\DL", "YES", "C:\\UP", "", "YES", ""]
    with open(os.path.join(home, "param.dat"), "wb") as f:
        f.write(b"".join(b'"' + i.encode() + b'"\r\n' for i in items))
    env = dict(os.environ, TERM="xterm-256color", RELAYMATE_DRIVES=f"C={root}",
               RELAYMATE_PATH=os.path.join(root, "NOPROG"))
    prog = PtyProgram([binary], cwd=home, env=env)
    try:
        prog.read_burst()
        prog.send(b"B")
        prog.read_burst(first_timeout=3.0)
        if b"Lynx Upload" not in prog.seen:
            return None, "the batch menu did not appear after B"
        started = prog.send(b"A")
        data, last = prog.read_burst(first_timeout=20.0, until=b"\xe2\x95\x9d")  # bottom-right corner
        if b"Choose up to" not in data or last is None:
            return None, "the chooser did not appear after A"
        result = {"open_ms": (last - started) * 1000}
        # The window opens below the two instruction lines and ends above the last row:
        # rows 4 .. 23 hold entries.
        result.update(measure_list(prog, visible_rows=20))
        return result, None
    finally:
        prog.finish(b"q")


def run_peer(tool, names):
    argv = [tool, "--checklist", "Choose up to 10 files.", str(ROWS), str(COLS), "18"]
    for n in names:
        argv += [n, "", "off"]
    env = dict(os.environ, TERM="xterm-256color")
    prog = PtyProgram(argv, env=env)
    try:
        data, last = prog.read_burst(first_timeout=20.0)
        if last is None:
            return None, f"{tool} drew nothing"
        result = {"open_ms": (last - prog.started) * 1000}
        result.update(measure_list(prog, visible_rows=18))
        return result, None
    finally:
        prog.finish(b"\x1b")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "relaymate"))
    parser.add_argument("--files", type=int, default=10000)
    args = parser.parse_args()

    names = file_names(args.files)
    root = tempfile.mkdtemp(prefix="chooser-bench-")
    results = {}
    try:
        up = os.path.join(root, "UP")
        os.makedirs(up)
        for n in names:
            open(os.path.join(up, n), "wb").close()

        if os.access(args.binary, os.X_OK):
            results["relaymate"] = run_relaymate(os.path.abspath(args.binary), root, names)
        else:
            results["relaymate"] = (None, f"no binary at {args.binary}")
        for tool in ("dialog", "whiptail"):
            if shutil.which(tool):
                results[tool] = run_peer(tool, names)
            else:
                results[tool] = (None, f"{tool} is not installed")
    finally:
        shutil.rmtree(root, ignore_errors=True)

    print(f"{args.files} files, {COLS} x {ROWS} pseudo-terminal\n")
    header = f"{'':22}" + "".join(f"{name:>14}" for name in results)
    print(header)
    rows = [("open (ms)", "open_ms", "{:.1f}"),
            ("bytes per Down", "down", "{:.0f}"),
            ("bytes per scroll Down", "scroll", "{:.0f}"),
            ("bytes per PgDn", "pgdn", "{:.0f}"),
            ("bytes per Space", "space", "{:.0f}"),
            ("peak RSS (MiB)", "rss", None)]
    for label, field, fmt in rows:
        line = f"{label:22}"
        for name, (res, _) in results.items():
            if res is None or res.get(field) is None:
                cell = "-"
            elif field == "rss":
                cell = f"{res[field] / 1024:.1f}"
            else:
                cell = fmt.format(res[field])
            line += f"{cell:>14}"
        print(line)
    for name, (res, why) in results.items():
        if res is None:
            print(f"\n{name}: cannot reach the chooser: {why}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
