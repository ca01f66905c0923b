#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Memory and open time of the upload chooser over big folders of several kinds of names.

For each kind of name (numbered f0000001.dat, realistic random 8.3 names, 60-character names
that are shown by aliases) and each folder size, Relaymate runs in an 80 x 25 pseudo-terminal
(through chooser_bench.py's PtyProgram) and is measured twice: at the main menu, before the
folder is read, and once the chooser's list is open. Each time it reports

  VmRSS, VmHWM     from /proc/PID/status: the resident set and its peak so far
  Pss              from /proc/PID/smaps_rollup: the resident set with every shared page
                   divided among the processes that map it
  Private_Dirty    from /proc/PID/smaps_rollup: the pages only this process holds and has
                   written, which is what one more copy of the program really costs

and what the open list adds: the growth of Private_Dirty from the main menu to the open list,
in bytes a file of the folder (for the long names also beyond the names' own bytes), and for
a folder of more files than the list holds (32,767) the same in bytes an entry of the list. The open time is the
time from the key to the complete chooser screen, the median of --runs runs (3 by default);
each run is a new process, so each open is a first open with nothing of the folder cached.
Without --settled the first run finds the folder just written; with --settled it has been left
alone for over two seconds, as an upload folder normally is, so that the count and the names
pass share one reading. The memory figures are the largest of the runs.

dialog and whiptail are measured the same way: their --menu with the main menu's nine lines
stands for the main menu, their --checklist of the same names for the open list. They are
installed with apt-get when missing and this runs as root. Their names go on their command
line, which takes about 6 MB at most: a case with more is left out for them.

Usage: bench/chooser_memory.py [--binary build/relaymate] [--sizes 10000,100000]
                               [--kinds numbered,random,long] [--settled] [--runs 3]
"""

import argparse
import contextlib
import os
import random
import resource
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chooser_bench  # noqa: E402

PEERS = ("dialog", "whiptail")
# The most files the chooser lists (a DOS file count's largest value).
MOST_LISTED = 32767
FIELDS = (("VmRSS", "rss"), ("VmHWM", "hwm"), ("Pss", "pss"), ("Private_Dirty", "dirty"))
MAIN_MENU = ["Single transfer", "Batch transfer", "Recovery", "Zmodem", "Lynx", "Puma",
             "Bimodem", "Super8k", "Quit"]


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


def read_kib(path, fields):
    """The named kB figures of a /proc file, as a dict (missing ones left out)."""
    out = {}
    try:
        with open(path) as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in fields:
                    out[fields[key]] = int(rest.split()[0])
    except (OSError, ValueError, IndexError):
        pass
    return out


def memory_of(pid):
    """VmRSS and VmHWM from status, Pss and Private_Dirty from smaps_rollup, in KiB."""
    figures = read_kib(f"/proc/{pid}/status", {"VmRSS": "rss", "VmHWM": "hwm"})
    figures.update(read_kib(f"/proc/{pid}/smaps_rollup", {"Pss": "pss", "Private_Dirty": "dirty"}))
    return figures if len(figures) == len(FIELDS) else None


def run_relaymate(binary, root):
    """Relaymate's main menu, then its chooser over the folder: figures at both, open time."""
    home = os.path.join(root, "RM")
    chooser_bench.write_param(home, ["2", "C:\\RM", "C:\\DL", "YES", "C:\\UP", "", "YES", ""])
    prog = chooser_bench.PtyProgram([binary], cwd=home, env=chooser_bench.relaymate_env(root, {}))
    try:
        prog.read_burst()
        menu = memory_of(prog.proc.pid)
        prog.send(b"B")
        prog.read_burst(first_timeout=3.0)
        if b"Lynx Upload" not in prog.seen:
            return None, "the batch menu did not appear after B"
        started = prog.send(b"A")
        data, last = prog.read_burst(first_timeout=60.0, until=b"\xe2\x95\x9d")
        if b"Choose up to" not in data or last is None:
            return None, "the chooser did not appear after A"
        listed = memory_of(prog.proc.pid)
        if menu is None or listed is None:
            return None, "its /proc figures could not be read"
        return {"open_ms": (last - started) * 1000, "menu": menu, "list": listed}, None
    finally:
        prog.finish(b"q")


@contextlib.contextmanager
def stack_limit(size):
    """A larger stack limit for the programs started meanwhile: a command line may take a
    quarter of it (and 6 MB at most)."""
    soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
    wanted = size if hard == resource.RLIM_INFINITY else min(size, hard)
    if soft != resource.RLIM_INFINITY and soft < wanted:
        resource.setrlimit(resource.RLIMIT_STACK, (wanted, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_STACK, (soft, hard))


def peer_figures(argv):
    """A peer's figures once it has drawn its screen."""
    with stack_limit(32 << 20):
        try:
            prog = chooser_bench.PtyProgram(argv, env=dict(os.environ, TERM="xterm-256color"))
        except OSError as e:
            return None, f"it cannot be started with these names ({e.strerror})"
    try:
        _, last = prog.read_burst(first_timeout=60.0)
        if last is None:
            return None, f"{argv[0]} drew nothing"
        figures = memory_of(prog.proc.pid)
        return (figures, None) if figures else (None, "its /proc figures could not be read")
    finally:
        prog.finish(b"\x1b")


def run_peer(tool, names):
    """The peer's menu of the main menu's lines, then its checklist of the names."""
    menu_argv = [tool, "--menu", "Relaymate v2.00", "25", "80", "9"]
    for i, item in enumerate(MAIN_MENU, 1):
        menu_argv += [str(i), item]
    menu, why = peer_figures(menu_argv)
    if menu is None:
        return None, why
    list_argv = [tool, "--checklist", "Choose up to 10 files.", "25", "80", "18"]
    if tool == "whiptail":
        list_argv.append("--")  # its options end here: a name may begin with "-"
    for n in names:
        list_argv += [n, "", "off"]
    listed, why = peer_figures(list_argv)
    if listed is None:
        return None, why
    return {"menu": menu, "list": listed}, None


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
        runs = [run_relaymate(binary, root) for _ in range(max(1, runs_wanted))]
        failed = [r for r in runs if r[0] is None]
        if failed:
            results["relaymate"] = failed[0]
        else:
            good = [r for r, _ in runs]
            # The largest figures of the runs, each taken with its own run's main menu.
            worst = max(good, key=lambda r: r["list"]["dirty"] - r["menu"]["dirty"])
            results["relaymate"] = ({"open_ms": statistics.median(r["open_ms"] for r in good),
                                     "menu": worst["menu"], "list": worst["list"]}, None)
        for tool in peers:
            results[tool] = run_peer(tool, names)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return names, results


def mib(kib):
    return f"{kib / 1024:.2f}"


def per_file(res, files, name_bytes):
    """Bytes a file the open list adds in Private_Dirty, and the same beyond the names."""
    added = (res["list"]["dirty"] - res["menu"]["dirty"]) * 1024 / files
    return added, added - name_bytes / files


def print_case(kind, count, names, results):
    # Relaymate's list holds at most MOST_LISTED of a folder's files; the peers hold them all.
    listed = min(count, MOST_LISTED)
    name_bytes = sum(len(n.encode()) for n in names)
    res, _ = results["relaymate"]
    opened = f", open {res['open_ms']:.1f} ms (median)" if res else ""
    print(f"{kind} names, {count} files{opened}")
    print(f"  {'':24}" + "".join(f"{label:>14}" for label, _ in FIELDS) + "   MiB")
    summary = []
    for who, (res, why) in results.items():
        if res is None:
            print(f"  {who:24}no figures: {why}")
            summary.append((who, None, None))
            continue
        for where, label in (("menu", "main menu"), ("list", "list open")):
            print(f"  {who + ' ' + label:24}"
                  + "".join(f"{mib(res[where][key]):>14}" for _, key in FIELDS))
        entries = listed if who == "relaymate" else count
        # Names of one length (the long ones are all 60 bytes): the listed ones' bytes.
        added, beyond = per_file(res, entries, name_bytes * entries / count)
        summary.append((who, added * entries / count, beyond * entries / count))
        if entries != count:
            line = f"  {who} lists {entries} of them: {added:.1f} B an entry"
            if kind == "long":
                line += f" ({beyond:.1f} B beyond its name)"
            print(line)
    line = "  the list adds, Private_Dirty a file: "
    line += "; ".join(f"{who} " + ("-" if added is None else f"{added:.1f} B")
                      + ("" if added is None or kind != "long" else f" ({beyond:.1f} B beyond the names)")
                      for who, added, beyond in summary)
    print(line + "\n", flush=True)
    return summary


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
    if not os.access(binary, os.X_OK):
        print(f"no binary at {args.binary}: build it first", file=sys.stderr)
        return 1
    # A program file just written counts its pages as dirty until the system has written it
    # back: a bench right after a build would charge Relaymate its own code.
    os.sync()
    chooser_bench.ensure_peers()
    peers = [t for t in PEERS if shutil.which(t)]
    missing = [t for t in PEERS if t not in peers]
    if missing:
        print(f"not installed, so not measured: {', '.join(missing)}\n")
    table = []
    for kind in args.kinds.split(","):
        for count in (int(s) for s in args.sizes.split(",")):
            names, results = run(binary, kind, count, peers, args.settled, args.runs)
            table.append((kind, count, print_case(kind, count, names, results)))

    print("Private_Dirty the open list adds, bytes a file (long names: beyond the names' bytes)")
    print(f"  {'names':10}{'files':>8}" + "".join(f"{who:>12}" for who in ["relaymate"] + peers))
    for kind, count, summary in table:
        cells = []
        for _, added, beyond in summary:
            value = beyond if kind == "long" else added
            cells.append("-" if value is None else f"{value:.1f}")
        print(f"  {kind:10}{count:>8}" + "".join(f"{c:>12}" for c in cells))
    return 0


if __name__ == "__main__":
    sys.exit(main())
