#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""dsz against plain lrzsz, Zmodem and Ymodem, each way, real lrzsz on the far end.

1. Throughput and processor time: a file of random bytes (50 MiB by default) goes each way
   over a fresh socat pseudo-terminal pair, the near end once dsz exactly as Relaymate runs
   it (its window drawn on a pseudo-terminal of 80 x 25) and once the plain lrzsz program
   (its messages on the same kind of terminal). A far Ymodem receiver runs behind
   tools/line_peer (see dsz_bench.far_argv). The two take turns within each round, the
   one that goes first alternating; every received file is compared with the original.
     data s       from the near program's start until the receiving end holds the whole file
                  (dsz's receive: its staging folder), and the file's size by it (MiB/s)
     ratio        dsz's throughput by plain lrzsz's
     then to end  from there to the near program's end (a plain program waiting for closing
                  bytes its peer lost is stopped 15 s after the file is whole)
     CPU ms/MiB   processor time per MiB of the near end: plain lrzsz's; dsz's own, the lrzsz
                  program's it ran, and their sum; ratio: that sum by plain lrzsz's
     switches     voluntary context switches per MiB (each a sleep and a wake-up): plain
                  lrzsz's; dsz's main thread, its line relay thread, the lrzsz program's
   Medians over the rounds; the load average before and after is noted. With --against
   BUILD a second dsz (another build, say the last release's) takes its turn in the same
   rounds, and its figures follow on a line of their own, its ratios against plain lrzsz too.
2. Start and end of a small transfer (100 KiB), on a pseudo-terminal pair the bench relays
   itself, which notes when the file's first and last data bytes cross the line (the file
   begins and ends with printable markers that cross unescaped):
     first        the near program's start to the first data byte on the line
     last-exit    the last data byte on the line to the near program's end
   Medians of the rounds. A plain program left waiting for closing bytes its peer lost is
   stopped after 60 s (shown as >60).

Usage: bench/dsz_throughput.sh [build-dir] [--rounds 3] [--mib 50] [--only big|small]
                              [--against other-build-dir]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dsz_bench as b  # noqa: E402

SMALL = 100 * 1024
WAIT = 180  # seconds a run may take before it is stopped
LINGER = 15  # seconds a near program may go on once the file is whole at the receiver


def transfer(dsz, folder, line, via, protocol, direction, source, terminal=True, line_peer=None):
    """Runs one transfer of `source` over `line`; the near run's measures and whether the
    file arrived intact."""
    far_dir = folder.sub("far")
    near_dir = folder.sub("near")
    name = os.path.basename(source)
    files = [source]
    far_words = b.far_argv(protocol, direction, files, line_peer, line.far)
    far = b.Run(far_words, far_dir, line.far, terminal=False)
    words, cwd = b.near_argv(dsz, via, protocol, direction, folder, files, near_dir)
    env = b.dsz_env(folder, line.near) if via == "dsz" else None
    near = b.Run(words, cwd, line.near, env=env, terminal=terminal)
    got_dir = far_dir if direction == "send" else near_dir
    done = b.has_size(b.received_paths(got_dir, name), os.path.getsize(source))
    result = near.finish(timeout=WAIT, done=done, linger=LINGER)
    far.finish(timeout=10 if result["status"] == 0 else 1)
    got = os.path.join(got_dir, name)
    result["intact"] = b.same_file(source, got)
    result["run"] = near
    return result


def big(dsz, peer, folder, rounds, mib, against=None):
    source = os.path.join(folder.sub("src"), "big.bin")
    b.random_file(source, mib << 20)
    load0 = b.load()
    rows = {}
    for r in range(rounds):
        for protocol in b.PROTOCOLS:
            for direction in b.DIRECTIONS:
                order = ["plain", "dsz"] + (["against"] if against else [])
                order = order[r % len(order):] + order[:r % len(order)]
                for via in order:
                    line = b.SocatLine(folder.path, "line")
                    program, kind = (against, "dsz") if via == "against" else (dsz, via)
                    res = transfer(program, folder, line, kind, protocol, direction, source,
                                   line_peer=peer)
                    line.close()
                    if not res["intact"] or res["status"] != 0:
                        print(f"  {protocol} {direction} via {via}: status {res['status']}, "
                              f"{'intact' if res['intact'] else 'NOT INTACT'}", file=sys.stderr)
                    rows.setdefault((protocol, direction, via), []).append(res)
    load1 = b.load()
    print(f"{mib} MiB of random bytes, {rounds} rounds, medians (load {load0:.1f} -> {load1:.1f})")
    print(f"{'':16}{'data s':>14}{'MiB/s':>16}{'':7}{'then to end s':>15}"
          f"{'CPU ms/MiB':>11}{'dsz':>23}")
    print(f"{'':16}{'plain':>7}{'dsz':>7}{'plain':>8}{'dsz':>8}{'ratio':>7}{'plain':>8}{'dsz':>7}"
          f"{'plain':>11}{'own':>7}{'lrzsz':>7}{'sum':>7}{'ratio':>7}")
    table(rows, big_row, mib, against)
    print("(data s: from the start until the receiver holds the whole file; then to end s: from"
          f" there to the near program's end, which is stopped {LINGER} s after)")
    print()
    print("voluntary context switches per MiB, medians")
    print(f"{'':16}{'plain':>8}{'dsz main':>10}{'relay':>8}{'lrzsz':>8}")
    table(rows, switch_row, mib, against)


def table(rows, row, mib, against):
    """The lines of a table, `row(name, plain runs, dsz runs, mib)` for each protocol and
    direction, and for the second build's runs when there are some."""
    for protocol in b.PROTOCOLS:
        for direction in b.DIRECTIONS:
            name = protocol.capitalize() + " " + direction
            p = rows[(protocol, direction, "plain")]
            row(name, p, rows[(protocol, direction, "dsz")], mib)
            if against:
                row("  against", p, rows[(protocol, direction, "against")], mib)


def big_row(name, p, d, mib):
    """One line of the big table: plain lrzsz's runs `p` against dsz's `d`."""
    pd, dd = b.median([x["done"] for x in p]), b.median([x["done"] for x in d])
    pe = b.median([x["seconds"] - x["done"] for x in p if x["done"] is not None])
    de = b.median([x["seconds"] - x["done"] for x in d if x["done"] is not None])
    pc = b.median([x["cpu"] * 1000 / mib for x in p])
    do = b.median([x["own"] * 1000 / mib for x in d])
    dl = b.median([x["children"] * 1000 / mib for x in d])
    dc = b.median([x["cpu"] * 1000 / mib for x in d])
    bad = sum(not x["intact"] for x in p + d)
    print(f"{name:16}{num(pd, 7)}{num(dd, 7)}"
          f"{num(mib / pd if pd else None, 8)}{num(mib / dd if dd else None, 8)}"
          f"{num(pd / dd if pd and dd else None, 7, 3)}{num(pe, 8)}{num(de, 7)}"
          f"{num(pc, 11, 1)}{num(do, 7, 1)}{num(dl, 7, 1)}{num(dc, 7, 1)}"
          f"{num(dc / pc, 7, 3)}" + (f"  {bad} NOT INTACT" if bad else ""))


def switch_row(name, p, d, mib):
    """One line of the switches table: plain lrzsz's runs `p` against dsz's `d`."""
    pm = b.median([x["main_cs"] / mib for x in p])
    dm = b.median([x["main_cs"] / mib for x in d])
    dr = b.median([x["thread_cs"] / mib for x in d])
    dl = b.median([x["child_cs"] / mib for x in d])
    print(f"{name:16}{num(pm, 8, 1)}{num(dm, 10, 1)}{num(dr, 8, 1)}{num(dl, 8, 1)}")


def num(value, width, places=2):
    return f"{'-':>{width}}" if value is None else f"{value:{width}.{places}f}"


def small(dsz, peer, folder, rounds):
    source = os.path.join(folder.sub("src"), "small.bin")
    b.random_file(source, SMALL, marked=True)
    print()
    print(f"100 KiB, seconds, medians of {rounds}: first data byte and last data byte to the "
          "end, taken from the line")
    print(f"{'':18}{'dsz: first':>12}{'last-exit':>11}{'plain: first':>14}{'last-exit':>11}")
    for protocol in b.PROTOCOLS:
        for direction in (d for d in ("receive", "send") if d in b.DIRECTIONS):
            figures = {}
            for r in range(rounds):
                for via in (("plain", "dsz") if r % 2 == 0 else ("dsz", "plain")):
                    line = b.TimedLine()
                    res = transfer(dsz, folder, line, via, protocol, direction, source, line_peer=peer)
                    line.close()
                    first = None if line.first_data is None else line.first_data - res[
                        "run"].started
                    last = None
                    if line.last_data is not None and res["seconds"] < WAIT:
                        last = res["run"].ended - line.last_data
                    elif res["seconds"] >= WAIT:
                        last = float("inf")
                    figures.setdefault(via, []).append((first, last, res["intact"]))
            cells = []
            for via in ("dsz", "plain"):
                first = b.median([f for f, _, _ in figures[via]])
                last = b.median([x for _, x, _ in figures[via]])
                cells.append(fmt(first))
                cells.append(fmt(last))
                if not all(ok for _, _, ok in figures[via]):
                    cells[-1] += "!"
            name = f"{protocol.capitalize()} {direction}"
            print(f"{name:18}{cells[0]:>12}{cells[1]:>11}{cells[2]:>14}{cells[3]:>11}")
    print("(! marks a file that did not arrive intact)")


def fmt(seconds):
    if seconds is None:
        return "-"
    if seconds == float("inf"):
        return f">{WAIT}"
    return f"{seconds:.3f}"


def main():
    ap = b.arguments(__doc__, 50, ("big", "small"))
    ap.add_argument("--against", metavar="BUILD", help="a second build's dsz, in the same rounds")
    args = ap.parse_args()
    b.need_tools()
    dsz = b.dsz_path(os.path.abspath(args.build))
    peer = b.line_peer_path(os.path.abspath(args.build))
    folder = b.Folder()
    try:
        if args.only != "small":
            against = b.dsz_path(os.path.abspath(args.against)) if args.against else None
            big(dsz, peer, folder, args.rounds, args.mib, against)
        if args.only != "big":
            small(dsz, peer, folder, args.rounds)
    finally:
        folder.remove()


if __name__ == "__main__":
    main()
