#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Many lines at once, and a big batch: dsz against plain lrzsz in the same run.

1. N concurrent Zmodem transfers (N = 1, 4, 8, 16, 32 by default), each on a socat
   pseudo-terminal pair of its own with real lrzsz on the far end, half of them sends and half
   receives (one send for N = 1), 20 MiB of random bytes each (a file of its own per line),
   every received file compared with its original. Each N runs through dsz (as Relaymate runs
   it, its window on a pseudo-terminal) and with the plain lrzsz programs, taking turns
   within each round (the one that goes first alternating), medians over the rounds:
     wall s       from starting the near ends until every receiving end holds its whole file
                  and every near program has ended; a program still waiting 15 s after its
                  file is whole (for closing bytes its peer lost) is stopped and counted until
                  its file was whole (how many: "stopped")
     MiB/s        all the lines' bytes by the wall time
     CPU ms/MiB   processor time of the near ends per MiB moved: plain lrzsz's; dsz's own,
                  the lrzsz programs' it ran, and their sum; ratio: that sum by plain's
     lingering    near-end processes still alive once their program has ended (in its
                  session), over all rounds
     intact       files that arrived whole, of all that were sent
2. A batch of 10,000 small files (512 bytes each) received with `dsz rz` and with plain `rz`
   from a real sz, taking turns each round: the wall time, the processor time (dsz's own and
   rz's), and the peak memory of the near program and of the rz it runs: private memory
   (what the process alone holds) and the resident set (shared libraries counted), sampled.

Usage: bench/dsz_lines.py [build-dir] [--rounds 3] [--lines 1,4,8,16,32] [--mib 20]
                          [--batch 10000] [--only lines|batch]
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dsz_bench as b  # noqa: E402

LINGER = 15  # seconds a near program may go on once its file is whole
WAIT = 600  # seconds a round may take before what is left is stopped


class Line:
    """One line of a round: its pair, its far and near programs, where its file arrives."""

    def __init__(self, dsz, folder, index, via, direction, source):
        self.direction = direction
        self.source = source
        self.pair = b.SocatLine(folder.path, f"line{index}")
        far_dir = folder.sub(f"far{index}")
        near_dir = folder.sub(f"near{index}")
        self.far = b.Run(b.far_argv("zmodem", direction, [source]), far_dir, self.pair.far,
                         terminal=False)
        words, cwd = b.near_argv(dsz, via, "zmodem", direction, folder, [source], near_dir)
        self.env = b.dsz_env(folder, self.pair.near) if via == "dsz" else None
        self.words, self.cwd = words, cwd
        self.got_dir = far_dir if direction == "send" else near_dir
        self.done = b.has_size(b.received_paths(self.got_dir, os.path.basename(source)),
                               os.path.getsize(source))
        self.near = None
        self.done_at = None
        self.result = None
        self.stopped = False  # its near program was stopped, still waiting once its file was whole

    def start(self):
        self.near = b.Run(self.words, self.cwd, self.pair.near, env=self.env)

    def poll(self, now, deadline):
        """One look at the line; true once its near program has ended and been measured."""
        if self.result is not None:
            return True
        if self.done_at is None and self.done():
            self.done_at = now
        if self.near.has_ended():
            self.result = self.near.finish()
            return True
        if now > deadline or (self.done_at is not None and now > self.done_at + LINGER):
            self.stopped = True
            b.kill_session(self.near.proc.pid)
        return False

    def close(self):
        lingering = len(b.session_members(self.near.proc.pid))
        self.far.finish(timeout=time.monotonic() - self.far.started + 10)
        self.pair.close()
        got = os.path.join(self.got_dir, os.path.basename(self.source))
        return lingering, b.same_file(self.source, got)


def one_round(dsz, folder, via, n, sources):
    directions = ["send"] if n == 1 else ["send", "receive"] * (n // 2)
    lines = [Line(dsz, folder, i, via, directions[i], sources[i]) for i in range(n)]
    started = time.monotonic()
    for line in lines:
        line.start()
    deadline = started + WAIT
    while not all(line.poll(time.monotonic(), deadline) for line in lines):
        time.sleep(0.005)
    # A program stopped while it waited for closing bytes is counted until its file was whole.
    ends = [line.done_at if line.stopped and line.done_at else max(line.near.ended, line.done_at or 0)
            for line in lines]
    wall = max(ends) - started
    cpu = sum(line.result["cpu"] for line in lines)
    own = sum(line.result["own"] for line in lines)
    children = sum(line.result["children"] for line in lines)
    lingering = intact = 0
    for i, line in enumerate(lines):
        left, whole = line.close()
        lingering += left
        intact += whole
        if not whole or line.result["status"] != 0:
            print(f"  N={n} {via} line {i} ({line.direction}): status {line.result['status']}, "
                  f"{'intact' if whole else 'NOT INTACT'}, {line.result['seconds']:.1f} s",
                  file=sys.stderr)
    return {"wall": wall, "cpu": cpu, "own": own, "children": children,
            "lingering": lingering, "intact": intact, "stopped": sum(l.stopped for l in lines)}


def lines_bench(dsz, folder, rounds, counts, mib):
    most = max(counts)
    src = folder.sub("src")
    sources = [os.path.join(src, f"line{i}.bin") for i in range(most)]
    for s in sources:
        b.random_file(s, mib << 20)
    load0 = b.load()
    table = {}
    for n in counts:
        for r in range(rounds):
            for via in (("plain", "dsz") if r % 2 == 0 else ("dsz", "plain")):
                table.setdefault((n, via), []).append(one_round(dsz, folder, via, n, sources))
    load1 = b.load()
    print(f"N Zmodem transfers of {mib} MiB at once, half each way, {rounds} rounds, medians "
          f"(load {load0:.1f} -> {load1:.1f})")
    print(f"{'N':>3}{'wall s':>15}{'':6}{'MiB/s':>15}{'CPU ms/MiB':>12}{'dsz':>23}"
          f"{'lingering':>12}{'intact':>12}")
    print(f"{'':3}{'plain':>8}{'dsz':>7}{'ratio':>6}{'plain':>8}{'dsz':>7}{'plain':>12}"
          f"{'own':>7}{'lrzsz':>7}{'sum':>7}{'ratio':>7}{'plain':>6}{'dsz':>5}{'plain':>7}"
          f"{'dsz':>6}")
    for n in counts:
        p, d = table[(n, "plain")], table[(n, "dsz")]
        moved = n * mib
        pw, dw = b.median([x["wall"] for x in p]), b.median([x["wall"] for x in d])
        pc = b.median([x["cpu"] * 1000 / moved for x in p])
        do = b.median([x["own"] * 1000 / moved for x in d])
        dl = b.median([x["children"] * 1000 / moved for x in d])
        dc = b.median([x["cpu"] * 1000 / moved for x in d])
        print(f"{n:3}{pw:8.2f}{dw:7.2f}{dw / pw:6.3f}{moved / pw:8.1f}{moved / dw:7.1f}"
              f"{pc:12.1f}{do:7.1f}{dl:7.1f}{dc:7.1f}{dc / pc:7.3f}"
              f"{sum(x['lingering'] for x in p):6}{sum(x['lingering'] for x in d):5}"
              f"{sum(x['intact'] for x in p):4}/{n * rounds:<3}{sum(x['intact'] for x in d):3}/"
              f"{n * rounds}")
    stopped = {via: sum(x["stopped"] for n in counts for x in table[(n, via)]) for via in ("plain", "dsz")}
    print(f"(wall ratio: dsz's by plain's; stopped while waiting for closing bytes: plain "
          f"{stopped['plain']}, dsz {stopped['dsz']})")


def batch_run(dsz, folder, via, offer, names):
    """One batch received through `via` ("plain" or "dsz"); its figures."""
    pair = b.SocatLine(folder.path, "batch")
    near_dir = folder.sub(f"near-{via}")
    far = b.Run(["sz"] + names, offer, pair.far, terminal=False)
    words, cwd = b.near_argv(dsz, via, "zmodem", "receive", folder, [], near_dir)
    env = b.dsz_env(folder, pair.near) if via == "dsz" else None
    near = b.Run(words, cwd, pair.near, env=env)
    res = near.finish(timeout=WAIT)
    far.finish(timeout=time.monotonic() - far.started + 10)
    pair.close()
    whole = sum(b.same_file(os.path.join(offer, n), os.path.join(near_dir, n)) for n in names)
    for n in os.listdir(near_dir):
        os.remove(os.path.join(near_dir, n))
    dsz_run = via == "dsz"
    return {"wall": res["seconds"], "cpu": res["cpu"],
            "own": res["own"] if dsz_run else res["cpu"],
            "rz": res["children"] if dsz_run else res["cpu"],
            "private": res["peak_private_kib"],
            "rz_private": res["child_peak_private_kib"] if dsz_run else res["peak_private_kib"],
            "hwm": res["peak_kib"],
            "rz_hwm": res["child_peak_kib"] if dsz_run else res["peak_kib"], "files": whole}


def batch_bench(dsz, folder, count, rounds):
    offer = folder.sub("offer")
    names = [f"f{i:05d}.dat" for i in range(count)]
    for name in names:
        with open(os.path.join(offer, name), "wb") as f:
            f.write(os.urandom(512))
    runs = {"plain": [], "dsz": []}
    load_before = os.getloadavg()[0]
    for r in range(rounds):
        order = ("plain", "dsz") if r % 2 == 0 else ("dsz", "plain")
        for via in order:
            runs[via].append(batch_run(dsz, folder, via, offer, names))
    load_after = os.getloadavg()[0]
    print()
    print(f"A batch of {count} files of 512 bytes, received with rz from a real sz, {rounds} "
          f"rounds, medians (load {load_before:.1f} -> {load_after:.1f})")
    print(f"{'':10}{'wall s':>8}{'CPU s':>8}{'own':>7}{'rz':>7}{'ratio':>7}{'private KiB':>12}"
          f"{'rz':>7}{'VmHWM KiB':>10}{'rz':>7}{'files':>7}")
    plain_cpu = b.median([x["cpu"] for x in runs["plain"]])
    for via in ("plain", "dsz"):
        med = {k: b.median([x[k] for x in runs[via]]) for k in runs[via][0]}
        ratio = med["cpu"] / plain_cpu if plain_cpu else float("nan")
        print(f"{via + ' rz':10}{med['wall']:8.2f}{med['cpu']:8.2f}{med['own']:7.2f}"
              f"{med['rz']:7.2f}{ratio:7.2f}{med['private']:12.0f}{med['rz_private']:7.0f}"
              f"{med['hwm']:10.0f}{med['rz_hwm']:7.0f}{min(x['files'] for x in runs[via]):7}")
    print("(CPU: the near end's processor time, dsz's own and its rz's; ratio: by plain rz's; "
          "private KiB: the peak of the near program's private memory (Private_Dirty), rz: "
          "its rz's; VmHWM: the peak resident set, shared libraries "
          "counted; sampled every 5 ms; files: intact, the fewest of the rounds)")


def main():
    ap = b.arguments(__doc__, 20, ("lines", "batch"))
    ap.add_argument("--lines", default="1,4,8,16,32")
    ap.add_argument("--batch", type=int, default=10000)
    args = ap.parse_args()
    b.need_tools()
    dsz = b.dsz_path(os.path.abspath(args.build))
    folder = b.Folder()
    try:
        if args.only != "batch":
            lines_bench(dsz, folder, args.rounds, [int(n) for n in args.lines.split(",")],
                        args.mib)
        if args.only != "lines":
            batch_bench(dsz, folder, args.batch, args.rounds)
    finally:
        folder.remove()


if __name__ == "__main__":
    main()
