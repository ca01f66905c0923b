#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Start time and memory of relaymate linked dynamically beside the same program linked
statically, at its main menu in an 80 x 25 pseudo-terminal.

  start (ms)     time from starting the program to its complete first main menu (the last
                 byte of it read from the terminal): the median of --runs runs of each build,
                 the two builds taking turns (and which goes first in a round alternating),
                 after one run of each that is not counted; the smallest run beside it
  CPU ms         the processor time the process had used by then (from /proc/PID/schedstat,
                 from its fork on), the median: on a busy machine it varies far less than the
                 start time, which waits for the processor too
  Rss, Pss       from /proc/PID/smaps_rollup at the main menu: the resident set, and Pss, which
                 counts a page that N processes share as 1/N of it
  Private_Dirty  the pages only this process has written to: what one more copy of the
                 program really costs (the largest over the runs)

The files are written back (sync) before the runs: a binary fresh from the linker is still
dirty in the page cache, and its pages would count as Private_Dirty until they are written.

The dynamic build is --dynamic (build/ by default). The static build is --static
(build-static/ by default); when it has no relaymate yet, it is configured with
-DRELAYMATE_STATIC=ON and built. Only the Python standard library is used.

Usage: bench/link_bench.py [--dynamic build] [--static build-static] [--runs 20]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chooser_bench  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
MENU_PROMPT = b"desired transfer type."


def is_dynamic(binary):
    """Whether the program names an interpreter (the dynamic loader) in its program headers."""
    out = subprocess.run(["readelf", "-lW", binary], capture_output=True, text=True).stdout
    return "Requesting program interpreter" in out


def ensure_static(build):
    binary = os.path.join(build, "relaymate")
    if not os.access(binary, os.X_OK):
        print(f"configuring and building the static build in {build}", file=sys.stderr)
        subprocess.run(["cmake", "-S", TOP, "-B", build, "-DRELAYMATE_STATIC=ON",
                        "-DRELAYMATE_TESTS=OFF", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "-j8", "--target", "relaymate"], check=True,
                       stdout=subprocess.DEVNULL)
    return binary


def rollup_kib(pid):
    """Rss, Pss and Private_Dirty (KiB) from /proc/PID/smaps_rollup."""
    figures = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("Rss", "Pss", "Private_Dirty"):
                figures[name] = int(rest.split()[0])
    return figures


def cpu_ms(pid):
    """The processor time a process has had, in ms, from /proc/PID/schedstat."""
    with open(f"/proc/{pid}/schedstat") as f:
        return int(f.read().split()[0]) / 1e6


def one_run(binary, root):
    """Starts relaymate, waits for its complete main menu: (start ms, CPU ms, smaps_rollup
    figures)."""
    prog = chooser_bench.PtyProgram([binary], cwd=os.path.join(root, "RM"),
                                    env=chooser_bench.relaymate_env(root, {}))
    try:
        _, last = prog.read_burst(until=MENU_PROMPT)
        if last is None or MENU_PROMPT not in prog.seen:
            sys.exit(f"{binary} drew no main menu: {prog.seen[-400:]!r}")
        return (last - prog.started) * 1000, cpu_ms(prog.proc.pid), rollup_kib(prog.proc.pid)
    finally:
        prog.finish(b"\x1b")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dynamic", default=os.path.join(TOP, "build"))
    parser.add_argument("--static", default=os.path.join(TOP, "build-static"))
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()
    builds = {"static": ensure_static(os.path.abspath(args.static)),
              "dynamic": os.path.join(os.path.abspath(args.dynamic), "relaymate")}
    for label, binary in builds.items():
        if not os.access(binary, os.X_OK):
            sys.exit(f"no {binary}: build it first")
        if is_dynamic(binary) != (label == "dynamic"):
            sys.exit(f"{binary} is not linked {label}ally")
    os.sync()

    root = tempfile.mkdtemp(prefix="link-bench-")
    try:
        for d in ("RM", "DL", "UP", "BIN"):
            os.makedirs(os.path.join(root, d))
        chooser_bench.write_param(os.path.join(root, "RM"),
                                  ["2", "C:\\RM", "C:\\DL", "YES", "C:\\UP", "", "YES", ""])
        times = {label: [] for label in builds}
        cpu = {label: [] for label in builds}
        memory = {label: {} for label in builds}
        order = list(builds)
        for run in range(args.runs + 1):
            for label in order if run % 2 == 0 else reversed(order):
                ms, cpu_used, figures = one_run(builds[label], root)
                if run == 0:
                    continue  # the first run of each fills the caches
                times[label].append(ms)
                cpu[label].append(cpu_used)
                for name, kib in figures.items():
                    memory[label][name] = max(memory[label].get(name, 0), kib)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    print(f"relaymate to its first main menu, {chooser_bench.COLS} x {chooser_bench.ROWS} "
          f"pseudo-terminal, {args.runs} runs of each build, interleaved")
    print(f"{'build':<10}{'start ms':>10}{'fastest':>9}{'CPU ms':>8}{'Rss KiB':>10}"
          f"{'Pss KiB':>10}{'Private_Dirty KiB':>19}")
    for label in builds:
        m = memory[label]
        print(f"{label:<10}{statistics.median(times[label]):>10.2f}{min(times[label]):>9.2f}"
              f"{statistics.median(cpu[label]):>8.2f}{m['Rss']:>10}{m['Pss']:>10}"
              f"{m['Private_Dirty']:>19}")
    slower = statistics.median(times["dynamic"]) - statistics.median(times["static"])
    more_cpu = statistics.median(cpu["dynamic"]) - statistics.median(cpu["static"])
    print(f"dynamic - static: {slower:+.2f} ms at the median ({more_cpu:+.2f} ms CPU); "
          f"Private_Dirty {memory['dynamic']['Private_Dirty'] / 1024:.2f} MiB dynamic, "
          f"{memory['static']['Private_Dirty'] / 1024:.2f} MiB static")
    return 0


if __name__ == "__main__":
    sys.exit(main())
