#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Bytes Relaymate sends to the terminal, beside dialog and whiptail, in one run.

Every program runs in its own 80 x 25 pseudo-terminal (TERM=xterm-256color) over the same
10,000 file names, once with numbered names (f0000000.dat, ...) and once with realistic
random 8.3 names (a letter or digit, 0 to 7 more of these or '_' or '-', a dot and 0 to 3 more;
seeded, so every run lists the same names). Measured, each as the bytes written for one key:

  down        Down moving the highlight inside the list window: sampled on every row of the
              window (first to last), printed as the mean and the largest
  scroll      Down on the last row of the window, so that the list scrolls by one
  pgdn        PgDn, and beside it (for Relaymate) the UTF-8 bytes of the cells that changed:
              the characters (blanks included) of the shown names that differ from the names
              shown before at the same place (the scroll-bar thumb is left out)
  open (ms)   time from the key (for the peers: from the start) to the complete list screen

Relaymate is measured with the VGA palette (256 colours, the default on xterm-256color) and
with RELAYMATE_COLOURS=terminal (the terminal's 16 colours, as the peers use).

Then, for Relaymate with stub drivers (shell scripts that print a few lines):

  repaint     the main menu drawn again after a driver (Puma recovery, then the space bar),
              beside the UTF-8 bytes of the menu's non-blank glyphs (from its first draw,
              written with every escape sequence and blank taken out)
  cls         what the closing cls sends after a driver that ended with 0 (Lynx recovery):
              the bytes between the driver's last line and the three bells (a line feed a
              row, 25 bytes, that scroll the driver's screen into the scrollback, then the
              clear)
  end         everything after the driver's last line but the bells: the cls, and the
              terminal given back (attributes reset, cursor shown) as the program ends
  peers       dialog --menu and whiptail --menu with the main menu's nine lines: their whole
              first draw (beside their glyph bytes) and what they send when they end (Esc)

Each figure is printed beside the peers' with the ratio Relaymate / peer. dialog and whiptail
are installed with apt-get when missing and this runs as root. Only the Python standard
library is used.

Usage: bench/chooser_bench.py [--binary build/relaymate] [--files 10000]
"""

import argparse
import fcntl
import os
import random
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time

ROWS, COLS = 25, 80
DOWN = b"\x1b[B"
DOWN_APPLICATION = b"\x1bOB"
PGDN = b"\x1b[6~"
# Output stops for this long when a screen update is complete.
QUIET = 0.25
PGDN_SAMPLES = 5
SCROLL_SAMPLES = 5
ESCAPES = re.compile(rb"\x1b(\[[0-?]*[ -/]*[@-~]|[()][0-9A-Za-z]|[@-Z\\-_])|[\x00-\x1f]")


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

    def key(self, keys):
        self.send(keys)
        return self.read_burst(first_timeout=2.0)[0]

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


def glyph_bytes(data):
    """UTF-8 bytes of the non-blank glyphs in terminal output."""
    return len(ESCAPES.sub(b"", data).replace(b" ", b""))


def changed_bytes(before, after):
    """Bytes of the characters that differ between two lists of shown names, row by row."""
    total = 0
    for a, b in zip(before, after):
        width = max(len(a), len(b))
        a, b = a.ljust(width), b.ljust(width)
        total += sum(1 for x, y in zip(a, b) if x != y)
    return total


def measure_list(prog, visible_rows, shown_names):
    """Per-key bytes in an open list whose highlight is on its first row."""
    downs = [len(prog.key(DOWN)) for _ in range(visible_rows - 1)]
    result = {"down": sum(downs) / len(downs), "down_max": max(downs)}
    scrolls = [len(prog.key(DOWN)) for _ in range(SCROLL_SAMPLES)]
    result["scroll"] = sum(scrolls) / len(scrolls)
    top = SCROLL_SAMPLES
    pgdns, changed = [], []
    for _ in range(PGDN_SAMPLES):
        pgdns.append(len(prog.key(PGDN)))
        if shown_names is not None:
            before = shown_names[top:top + visible_rows]
            top += visible_rows
            changed.append(changed_bytes(before, shown_names[top:top + visible_rows]))
    result["pgdn"] = sum(pgdns) / len(pgdns)
    if changed:
        result["pgdn_changed"] = sum(changed) / len(changed)
    return result


def numbered_names(count):
    return [f"f{i:07d}.dat" for i in range(count)]


def random_names(count):
    rng = random.Random(8)
    first = "abcdefghijklmnopqrstuvwxyz0123456789"
    letters = first + "_-"
    names = set()
    while len(names) < count:
        base = rng.choice(first) + "".join(rng.choice(letters) for _ in range(rng.randint(0, 7)))
        ext = "".join(rng.choice(letters) for _ in range(rng.randint(0, 3)))
        names.add(base + ("." + ext if ext else ""))
    return sorted(names)


def natural_key(name):
    """The chooser's order of host names: ASCII letters ignoring case, each run of digits as
    the digit 0, its count of digits without leading zeros and those digits; the name's own
    bytes after that."""
    key = b""
    for run in re.finditer(rb"[0-9]+|[^0-9]", name.encode()):
        part = run.group()
        if part[:1].isdigit():
            digits = part.lstrip(b"0")
            key += b"0" + bytes([min(len(digits), 255)]) + digits
        else:
            key += part.lower()
    return key, name.encode()


def write_param(home, lines):
    with open(os.path.join(home, "param.dat"), "wb") as f:
        f.write(b"".join(b'"' + i.encode() + b'"\r\n' for i in lines))


def relaymate_env(root, extra):
    env = dict(os.environ, TERM="xterm-256color", RELAYMATE_DRIVES=f"C={root}",
               RELAYMATE_PATH=os.path.join(root, "BIN"))
    env.pop("COLORTERM", None)
    env.pop("RELAYMATE_COLOURS", None)
    env.update(extra)
    return env


def run_relaymate_list(binary, root, names, extra_env):
    home = os.path.join(root, "RM")
    write_param(home, ["2", "C:\\RM", "C:\\DL", "YES", "C:\\UP", "", "YES", ""])
    prog = PtyProgram([binary], cwd=home, env=relaymate_env(root, extra_env))
    try:
        prog.read_burst()
        prog.send(b"B")
        prog.read_burst(first_timeout=3.0)
        if b"Lynx Upload" not in prog.seen:
            return None, "the batch menu did not appear after B"
        started = prog.send(b"A")
        data, last = prog.read_burst(first_timeout=20.0, until=b"\xe2\x95\x9d")
        if b"Choose up to" not in data or last is None:
            return None, "the chooser did not appear after A"
        result = {"open_ms": (last - started) * 1000}
        # Rows 4 .. 23 hold entries; the names are shown in upper case, in the host names'
        # order.
        shown = [n.upper() for n in sorted(names, key=natural_key)]
        result.update(measure_list(prog, 20, shown))
        return result, None
    finally:
        prog.finish(b"q")


def run_peer_list(tool, names):
    argv = [tool, "--checklist", "Choose up to 10 files.", str(ROWS), str(COLS), "18"]
    for n in names:
        argv += [n, "", "off"]
    prog = PtyProgram(argv, env=dict(os.environ, TERM="xterm-256color"))
    try:
        data, last = prog.read_burst(first_timeout=20.0)
        if last is None:
            return None, f"{tool} drew nothing"
        result = {"open_ms": (last - prog.started) * 1000}
        result.update(measure_list(prog, 18, None))
        return result, None
    finally:
        prog.finish(b"\x1b")


def make_stub_drivers(root):
    bindir = os.path.join(root, "BIN")
    os.makedirs(bindir, exist_ok=True)
    for name in ("puma", "lynx"):
        path = os.path.join(bindir, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\nfor i in 1 2 3 4 5; do echo \"$0: receiving block $i\"; done\n"
                    "echo DRIVER-END\n")
        os.chmod(path, 0o755)


def run_relaymate_driver(binary, root, extra_env):
    """The main menu drawn again after a driver, and the closing cls after one."""
    home = os.path.join(root, "RM")
    write_param(home, ["2", "C:\\RM", "C:\\DL", "NO", "C:\\UP", "", "YES", ""])
    env = relaymate_env(root, extra_env)
    result = {}
    prog = PtyProgram([binary], cwd=home, env=env)
    try:
        first, _ = prog.read_burst()
        result["menu_glyphs"] = glyph_bytes(first)
        prog.key(b"F")
        prog.send(b"P")
        prog.read_burst(first_timeout=5.0, until=b"DRIVER-END")
        if b"DRIVER-END" not in prog.seen:
            return None, "the Puma recovery driver did not run"
        result["repaint"] = len(prog.key(b" "))
    finally:
        prog.finish(b"\x1b")
    prog = PtyProgram([binary], cwd=home, env=env)
    try:
        prog.read_burst()
        prog.key(b"F")
        prog.send(b"L")
        prog.read_burst(first_timeout=5.0, until=b"DRIVER-END")
        while prog.proc.poll() is None:
            prog.read_burst(first_timeout=0.5)
        after = prog.seen[prog.seen.rfind(b"DRIVER-END") + len(b"DRIVER-END\r\n"):]
        # The cls goes out before the bells; what follows them gives the terminal back.
        result["cls"] = after.find(b"\x07") if b"\x07" in after else len(after)
        result["end"] = len(after) - after.count(b"\x07")
    finally:
        prog.finish()
    return result, None


def run_peer_menu(tool):
    argv = [tool, "--menu", "Relaymate v2.00", str(ROWS), str(COLS), "9"]
    for i, item in enumerate(["Single transfer", "Batch transfer", "Recovery", "Zmodem",
                              "Lynx", "Puma", "Bimodem", "Super8k", "Quit"], 1):
        argv += [str(i), item]
    prog = PtyProgram(argv, env=dict(os.environ, TERM="xterm-256color"))
    try:
        data, last = prog.read_burst(first_timeout=10.0)
        if last is None:
            return None, f"{tool} drew nothing"
        prog.send(b"\x1b")
        end, _ = prog.read_burst(first_timeout=3.0)
        return {"repaint": len(data), "menu_glyphs": glyph_bytes(data), "end": len(end)}, None
    finally:
        prog.finish()


def ensure_peers():
    missing = [t for t in ("dialog", "whiptail") if not shutil.which(t)]
    if missing and os.geteuid() == 0:
        packages = ["dialog" if t == "dialog" else "whiptail" for t in missing]
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "install", "-y", "-qq"] + packages, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def fmt(value, digits=0):
    if value is None:
        return "-"
    return f"{value:.{digits}f}"


def print_table(title, columns, rows):
    print(title)
    print(f"{'':26}" + "".join(f"{name:>16}" for name in columns))
    for label, cells in rows:
        print(f"{label:26}" + "".join(f"{c:>16}" for c in cells))
    print()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "relaymate"))
    parser.add_argument("--files", type=int, default=10000)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        print(f"no binary at {args.binary}: build it first", file=sys.stderr)
        return 1
    ensure_peers()
    peers = [t for t in ("dialog", "whiptail") if shutil.which(t)]
    variants = [("relaymate VGA", {}), ("relaymate term", {"RELAYMATE_COLOURS": "terminal"})]

    print(f"{args.files} files, {COLS} x {ROWS} pseudo-terminal, TERM=xterm-256color\n")
    for kind, names in (("numbered names", numbered_names(args.files)),
                        ("random 8.3 names", random_names(args.files))):
        root = tempfile.mkdtemp(prefix="chooser-bench-")
        try:
            for d in ("RM", "DL", "UP", "BIN"):
                os.makedirs(os.path.join(root, d), exist_ok=True)
            for n in names:
                open(os.path.join(root, "UP", n), "wb").close()
            results = {}
            for label, env in variants:
                results[label] = run_relaymate_list(binary, root, names, env)
            for tool in peers:
                results[tool] = run_peer_list(tool, names)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        rows = []
        for label, field, digits in (("open (ms)", "open_ms", 1), ("Down, mean", "down", 1),
                                     ("Down, largest", "down_max", 0), ("scrolling Down", "scroll", 1),
                                     ("PgDn", "pgdn", 1), ("PgDn: changed cells' bytes", "pgdn_changed", 1)):
            rows.append((label, [fmt((r or {}).get(field), digits) for r, _ in results.values()]))
        print_table(f"The upload chooser, {kind}", list(results), rows)
        for label in [v for v, _ in variants]:
            res, _ = results[label]
            if res is None:
                continue
            ratios = []
            for tool in peers:
                peer, _ = results[tool]
                if peer and peer["down"] and peer["scroll"] and peer["pgdn"]:
                    ratios.append(f"{tool}: Down {res['down'] / peer['down']:.2f}, "
                                  f"scroll {res['scroll'] / peer['scroll']:.2f}, "
                                  f"PgDn {res['pgdn'] / peer['pgdn']:.2f}")
            if res.get("pgdn_changed"):
                ratios.append(f"PgDn / changed cells' bytes {res['pgdn'] / res['pgdn_changed']:.2f}")
            print(f"  {label} / peer: " + "; ".join(ratios))
        for name, (res, why) in results.items():
            if res is None:
                print(f"  {name}: no figures: {why}")
        print()

    root = tempfile.mkdtemp(prefix="driver-bench-")
    try:
        for d in ("RM", "DL", "UP"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        make_stub_drivers(root)
        results = {}
        for label, env in variants:
            results[label] = run_relaymate_driver(binary, root, env)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for tool in peers:
        results[tool] = run_peer_menu(tool)
    rows = [(label, [fmt((r or {}).get(field)) for r, _ in results.values()])
            for label, field in (("menu drawn again", "repaint"), ("its non-blank glyphs", "menu_glyphs"),
                                 ("closing cls", "cls"), ("the end", "end"))]
    print_table("After a driver (peers: a whole menu drawn, and their end)", list(results), rows)
    for label in [v for v, _ in variants]:
        res, why = results[label]
        if res is None:
            print(f"  {label}: no figures: {why}")
            continue
        line = f"  {label}: repaint / glyph bytes {res['repaint'] / res['menu_glyphs']:.2f}"
        for tool in peers:
            peer, _ = results[tool]
            if peer:
                line += (f"; {tool}: repaint-ratio {res['repaint'] / res['menu_glyphs']:.2f} vs "
                         f"{peer['repaint'] / peer['menu_glyphs']:.2f}, end {res['end']} vs {peer['end']}")
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
