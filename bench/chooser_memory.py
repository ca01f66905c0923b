#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Peak memory and open time of the upload chooser over big folders of several kinds of names.

For each kind of name (numbered f0000001.dat, realistic random 8.3 names, 60-character names
that are shown by aliases) and each folder size, Relaymate runs in an 80 x 25 pseudo-terminal
(through chooser_bench.py's run_relaymate) and reports:

  open        time from the key to the complete chooser screen, the median of --runs runs
              (3 by default); each run is a new process, so each open is a first open with
              nothing of the folder cached. Without --settled the first run finds the folder
              just written; with --settled it has been left alone for over two seconds, as an
              upload folder normally is, so that the count and the names pass share one reading
  base RSS    VmRSS at the main menu, before the folder is read (the largest of the runs)
  peak RSS    VmHWM once the chooser is open (the largest of the runs)

beside dialog --checklist and whiptail --checklist given the same names (up to 10,000 names:
more do not fit their command line).

Usage: bench/chooser_memory.py [--binary build/relaymate] [--sizes 10000,100000]
                               [--kinds numbered,random,long] [--settled] [--runs 3]
"""

import argparse
import os
import random
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chooser_bench  # noqa: E402


def names_of(kind, count):
    if kind == "numbered":
        return chooser_bench.numbered_names(count)
    rng = random.Random(12345)
    seen = set()
    words = ["annual", "report", "photo", "holiday", "backup", "draft", "invoice", "meeting",
             "notes", "final", "scan", "version"]
    exts = ["txt", "zip", "dat", "exe", "doc", "jpg", "c", "h", "gz", ""]
    alphabet = "abcdefghijklmnopqrstuvwxyz0123456789_-"
    out = []
    while len(out) < count:
        if kind == "random":
            name = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 8)))
            ext = rng.choice(exts)
            if ext:
                name += "." + ext
        else:
            stem = ""
            while len(stem) < 48:
                stem += rng.choice(words) + " "
            name = (stem[:48] + " %07d.txt" % rng.randrange(10000000)).ljust(60, "x")
        if name not in seen:
            seen.add(name)
            out.append(name)
    return out


def status_kib(pid, field):
    """A figure of /proc/PID/status in KiB (VmRSS, VmHWM), None when it cannot be read."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def run_relaymate(binary, root, names):
    """Relaymate's chooser over the folder: open time, RSS at the main menu, peak once open."""
    home = os.path.join(root, "RM")
    chooser_bench.write_param(home, ["2", "C:\\RM", "C:\\DL", "YES", "C:\\UP", "", "YES", ""])
    prog = chooser_bench.PtyProgram([binary], cwd=home, env=chooser_bench.relaymate_env(root, {}))
    try:
        prog.read_burst()
        base = status_kib(prog.proc.pid, "VmRSS")
        prog.send(b"B")
        prog.read_burst(first_timeout=3.0)
        if b"Lynx Upload" not in prog.seen:
            return None, "the batch menu did not appear after B"
        started = prog.send(b"A")
        data, last = prog.read_burst(first_timeout=20.0, until=b"\xe2\x95\x9d")
        if b"Choose up to" not in data or last is None:
            return None, "the chooser did not appear after A"
        return {"open_ms": (last - started) * 1000, "base": base,
                "rss": status_kib(prog.proc.pid, "VmHWM")}, None
    finally:
        prog.finish(b"q")


def run_peer(tool, names):
    """The peer's checklist of the same names: its peak resident size once drawn."""
    argv = [tool, "--checklist", "Choose up to 10 files.", "25", "80", "18"]
    for n in names:
        argv += [n, "", "off"]
    prog = chooser_bench.PtyProgram(argv, env=dict(os.environ, TERM="xterm-256color"))
    try:
        _, last = prog.read_burst(first_timeout=20.0)
        if last is None:
            return None, f"{tool} drew nothing"
        return {"rss": status_kib(prog.proc.pid, "VmHWM")}, None
    finally:
        prog.finish(b"\x1b")


def run(binary, kind, count, peers, settled, runs_wanted):
    names = names_of(kind, count)
    root = tempfile.mkdtemp(prefix="chooser-memory-")
    results = {}
    try:
        up = os.path.join(root, "UP")
        os.makedirs(up)
        os.makedirs(os.path.join(root, "RM"))
        for n in names:
            open(os.path.join(up, n), "wb").close()
        if settled:
            time.sleep(2.1)
        runs = [run_relaymate(binary, root, names) for _ in range(max(1, runs_wanted))]
        failed = [r for r in runs if r[0] is None]
        if failed:
            results["relaymate"] = failed[0]
        else:
            opens = sorted(r[0]["open_ms"] for r in runs)
            results["relaymate"] = ({"open_ms": opens[len(opens) // 2],
                                     "base": max(r[0]["base"] or 0 for r in runs) or None,
                                     "rss": max(r[0]["rss"] for r in runs)}, None)
        for tool in peers:
            if count > 10000:
                results[tool] = (None, "too many names for its command line")
            elif shutil.which(tool):
                results[tool] = run_peer(tool, names)
            else:
                results[tool] = (None, f"{tool} is not installed")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return results


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "relaymate"))
    parser.add_argument("--sizes", default="10000,100000")
    parser.add_argument("--kinds", default="numbered,random,long")
    parser.add_argument("--settled", action="store_true")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    peers = ("dialog", "whiptail")
    print(f"{'names':10}{'files':>8}{'open ms':>10}{'base MiB':>10}{'peak MiB':>10}"
          + "".join(f"{p + ' peak MiB':>20}" for p in peers))
    for kind in args.kinds.split(","):
        for count in (int(s) for s in args.sizes.split(",")):
            results = run(binary, kind, count, peers, args.settled, args.runs)
            res, why = results["relaymate"]
            line = f"{kind:10}{count:>8}"
            if res is None:
                line += f"  cannot reach the chooser: {why}"
            else:
                base = f"{res['base'] / 1024:.1f}" if res.get("base") else "-"
                line += f"{res['open_ms']:>10.1f}{base:>10}{res['rss'] / 1024:>10.1f}"
            for tool in peers:
                pres, _ = results[tool]
                cell = f"{pres['rss'] / 1024:.1f}" if pres and pres.get("rss") else "-"
                line += f"{cell:>20}"
            print(line, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
