# SPDX-License-Identifier: MIT
"""What the dsz benches share: lines, transfers run through dsz or with plain lrzsz on the near
end (real lrzsz always on the far end), and how each is measured.

A line is a socat pseudo-terminal pair (`SocatLine`), or a pair the bench relays itself and
time-stamps as bytes cross it (`TimedLine`). The near program is dsz, run as Relaymate runs
it (its own session, `RELAYMATE_COM2` naming the line, a drive map, its standard error a
pseudo-terminal it draws its window on), or the plain lrzsz program with the line as its
standard input and output and the same kind of terminal.

The processor time of a near program is taken when it has ended but is not yet reaped (its
zombie's /proc/PID/stat, in clock ticks): its own, and that of the children it waited for
(lrzsz, under dsz); wait4() then gives the sum to the microsecond, so dsz's own share is the
sum less lrzsz's. Its peak memory is the largest VmHWM seen while it ran (sampled every 5 ms),
its own and its children's (wait4()'s ru_maxrss would count the bench's own fork before the
exec). Its context switches are the last counts seen (sampled with the memory) of each of
its threads and of each process of its session: the main thread's, the busiest other
thread's (dsz's line relay) and the session's others' (lrzsz under dsz). Only the Python
standard library is used.
"""

import argparse
import fcntl
import os
import pty
import select
import struct
import shutil
import subprocess
import tempfile
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
TICK = os.sysconf("SC_CLK_TCK")
# The protocols and directions (as the near end sees them) a bench runs; PROTOS and DIRS in
# the environment (words separated by commas or spaces) pick some of them.
PROTOCOLS = tuple(p for p in ("zmodem", "ymodem")
                  if p in os.environ.get("PROTOS", "zmodem ymodem").replace(",", " ").split())
DIRECTIONS = tuple(d for d in ("send", "receive")
                   if d in os.environ.get("DIRS", "send receive").replace(",", " ").split())


def arguments(doc, mib, parts):
    """The command line each dsz bench takes: its build folder, rounds, MiB, --only PART."""
    ap = argparse.ArgumentParser(description=doc.split("\n")[0])
    ap.add_argument("build", nargs="?", default=os.path.join(TOP, "build"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--mib", type=int, default=mib)
    ap.add_argument("--only", choices=parts)
    return ap


def dsz_path(build):
    path = os.path.join(build, "lib", "relaymate", "drivers", "dsz")
    if not os.access(path, os.X_OK):
        raise SystemExit(f"no {path}: build it first")
    return path


def line_peer_path(build):
    path = os.path.join(build, "tools", "line_peer")
    if not os.access(path, os.X_OK):
        raise SystemExit(f"no {path}: build it first")
    return path


def need_tools():
    for tool in ("socat", "sz", "rz", "sb", "rb"):
        if shutil.which(tool) is None:
            raise SystemExit(f"{tool} is missing: apt-get install socat lrzsz")


def load():
    """The one-minute load average, as a note beside the figures."""
    return os.getloadavg()[0]


def random_file(path, size, marked=False):
    """A file of random bytes; `marked` starts and ends it with printable markers that cross
    a Zmodem or Ymodem line unescaped, so that a relay can see the data start and end."""
    with open(path, "wb") as f:
        if marked:
            f.write(START_MARK + os.urandom(size - 2 * len(START_MARK)) + END_MARK)
        else:
            left = size
            while left > 0:
                f.write(os.urandom(min(left, 1 << 20)))
                left -= 1 << 20


START_MARK = b"<<first-data-bytes-of-the-file>>"
END_MARK = b"<<last-data-bytes-of-the-file!>>"


def same_file(a, b):
    try:
        with open(a, "rb") as x, open(b, "rb") as y:
            while True:
                p, q = x.read(1 << 20), y.read(1 << 20)
                if p != q:
                    return False
                if not p:
                    return True
    except OSError:
        return False


class SocatLine:
    """A socat pseudo-terminal pair: `near` and `far` name its two ends."""

    def __init__(self, folder, name):
        self.near = os.path.join(folder, f"{name}.near")
        self.far = os.path.join(folder, f"{name}.far")
        for link in (self.near, self.far):  # a killed socat leaves its links behind
            if os.path.lexists(link):
                os.unlink(link)
        self.proc = subprocess.Popen(
            ["socat", f"pty,raw,echo=0,link={self.near}", f"pty,raw,echo=0,link={self.far}"],
            stderr=subprocess.DEVNULL, start_new_session=True)
        until = time.monotonic() + 10
        while not (os.path.exists(self.near) and os.path.exists(self.far)):
            if time.monotonic() > until:
                raise SystemExit("socat made no pseudo-terminal pair")
            time.sleep(0.005)

    def close(self):
        self.proc.kill()
        self.proc.wait()


class TimedLine:
    """A pseudo-terminal pair relayed by the bench, which notes when the data of a marked file
    (see random_file) first and last crosses it, and when any byte last did."""

    def __init__(self):
        self._ends = [os.openpty(), os.openpty()]
        for master, slave in self._ends:
            os.set_blocking(master, False)
        self.near = os.ttyname(self._ends[0][1])
        self.far = os.ttyname(self._ends[1][1])
        self.first_data = self.last_data = self.last_byte = None
        self._stop = False
        self._seen = b""
        self._thread = threading.Thread(target=self._relay, daemon=True)
        self._thread.start()

    def _note(self, data):
        t = time.monotonic()
        self.last_byte = t
        seen = self._seen + data
        if self.first_data is None and START_MARK in seen:
            self.first_data = t
        if END_MARK in seen:
            self.last_data = t
        self._seen = seen[-len(START_MARK):]

    def _relay(self):
        near, far = self._ends[0][0], self._ends[1][0]
        pending = {near: b"", far: b""}  # what waits to be written to that master
        while not self._stop:
            want_w = [fd for fd in pending if pending[fd]]
            r, w, _ = select.select([near, far], want_w, [], 0.05)
            for fd in r:
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    continue  # no program has that side open now
                other = far if fd == near else near
                self._note(data)
                pending[other] += data
            for fd in w:
                try:
                    n = os.write(fd, pending[fd])
                    pending[fd] = pending[fd][n:]
                except OSError:
                    pending[fd] = b""

    def close(self):
        self._stop = True
        self._thread.join()
        for master, slave in self._ends:
            os.close(master)
            os.close(slave)


class Terminal:
    """A pseudo-terminal a near program writes its messages (or dsz its window) to, read and
    thrown away as a terminal would show it."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self._thread = threading.Thread(target=self._drain, daemon=True)
        self._thread.start()

    def _drain(self):
        try:
            while os.read(self.master, 65536):
                pass
        except OSError:
            return  # no slave is open any more

    def close(self):
        """Once the program has ended: the reading ends with the last slave, and only then is
        the master closed (its number must not be reused while the thread may read it)."""
        os.close(self.slave)
        self._thread.join(timeout=5)
        os.close(self.master)


def lrzsz_program(protocol, direction):
    if protocol == "zmodem":
        return "sz" if direction == "send" else "rz"
    return "sb" if direction == "send" else "rb"


class Run:
    """One program on one end of a line, started at `started`; `finish()` waits for it and
    gives its measures."""

    def __init__(self, argv, cwd, line_end, env=None, terminal=True):
        fd = os.open(line_end, os.O_RDWR | os.O_NOCTTY)
        self.terminal = Terminal() if terminal else None
        err = self.terminal.slave if terminal else subprocess.DEVNULL
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, cwd=cwd, stdin=fd, stdout=fd, stderr=err, env=env,
                                     start_new_session=True)
        os.close(fd)
        self.peak_kib = 0
        self.child_peak_kib = 0
        self.peak_private_kib = 0
        self.child_peak_private_kib = 0
        self.switches = {}  # (pid, tid): [voluntary, involuntary], the last seen
        self.ended = None

    def sample_memory(self):
        """Notes the peak memory so far of the program and of each process of its session
        (lrzsz under dsz): the resident set's high-water mark (VmHWM, which counts the shared
        libraries' pages too) and the private memory (Private_Dirty of smaps_rollup: the pages
        the process alone has written, its heap and stacks; the program's own code counts as
        private too while no other process maps it, so Private_Clean is left out)."""
        for pid in [self.proc.pid] + session_members(self.proc.pid):
            own = pid == self.proc.pid
            hwm = private_kib(pid, "status", ("VmHWM:",))
            private = private_kib(pid, "smaps_rollup", ("Private_Dirty:",))
            if own:
                self.peak_kib = max(self.peak_kib, hwm)
                self.peak_private_kib = max(self.peak_private_kib, private)
            else:
                self.child_peak_kib = max(self.child_peak_kib, hwm)
                self.child_peak_private_kib = max(self.child_peak_private_kib, private)
            self.sample_switches(pid)

    def sample_switches(self, pid):
        """Notes the context switches so far of each thread of process `pid`."""
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            return
        for tid in tids:
            counts = [0, 0]
            try:
                with open(f"/proc/{pid}/task/{tid}/status") as f:
                    for row in f:
                        if row.startswith("voluntary_ctxt_switches:"):
                            counts[0] = int(row.split()[1])
                        elif row.startswith("nonvoluntary_ctxt_switches:"):
                            counts[1] = int(row.split()[1])
            except (OSError, ValueError):
                continue
            self.switches[(pid, int(tid))] = counts

    def switch_counts(self):
        """Voluntary context switches: the main thread's, the busiest other thread's and the
        other processes' of the session (all their threads)."""
        main = other = children = 0
        for (pid, tid), (voluntary, _) in self.switches.items():
            if pid != self.proc.pid:
                children += voluntary
            elif tid == pid:
                main = voluntary
            else:
                other = max(other, voluntary)
        return {"main_cs": main, "thread_cs": other, "child_cs": children}

    def has_ended(self):
        """True once the program has ended (not reaping it)."""
        if self.ended is not None:
            return True
        try:
            info = os.waitid(os.P_PID, self.proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        except ChildProcessError:
            info = True
        if info is None:
            return False
        self.ended = time.monotonic()
        return True

    def finish(self, timeout=None, done=None, linger=None):
        """Waits for the program (killing its session after `timeout` seconds, or `linger`
        seconds after `done()` first held); a dict of its exit status, seconds, processor
        seconds (its own and its children's), peak memory, and the seconds until `done()`
        first held (polled every 5 ms; None when never)."""
        until = None if timeout is None else self.started + timeout
        done_at = None
        while not self.has_ended():
            self.sample_memory()
            now = time.monotonic()
            if done_at is None and done is not None and done():
                done_at = now
                if linger is not None:
                    until = min(until or now + linger, now + linger)
            if until is not None and now > until:
                kill_session(self.proc.pid)
            time.sleep(0.005)
        if done_at is None and done is not None and done():
            done_at = self.ended
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        own_ticks = int(fields[11]) + int(fields[12])
        child_ticks = int(fields[13]) + int(fields[14])
        _, status, usage = os.wait4(self.proc.pid, 0)
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        if self.terminal:
            self.terminal.close()
        total = usage.ru_utime + usage.ru_stime
        children = min(total, child_ticks / TICK)
        return {"status": self.proc.returncode, "seconds": self.ended - self.started,
                "done": None if done_at is None else done_at - self.started,
                "cpu": total, "own": total - children if child_ticks else total,
                "children": children, "own_ticks": own_ticks / TICK,
                "peak_kib": self.peak_kib, "child_peak_kib": self.child_peak_kib,
                "peak_private_kib": self.peak_private_kib,
                "child_peak_private_kib": self.child_peak_private_kib,
                **self.switch_counts()}


def private_kib(pid, table, rows):
    """The sum of the named rows (in kB) of /proc/PID/TABLE; 0 when it cannot be read."""
    total = 0
    try:
        with open(f"/proc/{pid}/{table}") as f:
            for row in f:
                if row.startswith(rows):
                    total += int(row.split()[1])
    except (OSError, ValueError):
        return 0
    return total


def kill_session(sid):
    """Kills every process of a session."""
    for pid in session_members(sid):
        try:
            os.kill(pid, 9)
        except OSError:
            pass


def session_members(sid):
    """The processes (not zombies) whose session is `sid`."""
    members = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid and fields[0] != "Z":
            members.append(int(name))
    return members


class Folder:
    """A scratch folder for a bench, mapped as drive D: for dsz."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="rm-dsz-bench-")

    def sub(self, name, fresh=True):
        p = os.path.join(self.path, name)
        if fresh:
            shutil.rmtree(p, ignore_errors=True)
        os.makedirs(p, exist_ok=True)
        return p

    def dos(self, host):
        """The DOS path of a host path inside the folder."""
        return "D:\\" + os.path.relpath(host, self.path).replace("/", "\\").upper()

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def near_argv(dsz, via, protocol, direction, folder, files, receive_dir):
    """The near program's words and working folder: dsz as Relaymate runs it, or plain lrzsz.
    `files` are host paths (a send's), `receive_dir` a host folder (a receive's)."""
    program = lrzsz_program(protocol, direction)
    if via == "dsz":
        words = [dsz, "port", "2", program]
        if direction == "send":
            words += [folder.dos(f) for f in files]
        else:
            words.append(folder.dos(receive_dir))
        return words, folder.sub("RM", fresh=False)
    if direction == "send":
        return [program] + (["-k"] if protocol == "ymodem" else []) + files, folder.path
    return [program], receive_dir


def far_argv(protocol, direction, files, line_peer=None, line_end=None):
    """The far program for a near `direction`: the receiver of a send, the sender of a receive.
    A Ymodem receiver runs behind `line_peer` on `line_end`: plain rb empties its input after
    every block it acknowledges, which on a pseudo-terminal throws away the next block
    already on its way (five seconds lost each time), whoever sends."""
    if direction == "send":
        if protocol == "ymodem" and line_peer:
            return [line_peer, "run", line_end, "rb"]
        return [lrzsz_program(protocol, "receive")]
    return [lrzsz_program(protocol, "send")] + (["-k"] if protocol == "ymodem" else []) + files


def dsz_env(folder, line_end):
    return dict(os.environ, RELAYMATE_DRIVES=f"D={folder.path}", RELAYMATE_COM2=line_end,
                TERM="xterm-256color")


def has_size(paths, size):
    """A check that holds once one of the files that `paths()` names has `size` bytes."""
    def check():
        for p in paths():
            try:
                if os.path.getsize(p) >= size:
                    return True
            except OSError:
                pass
        return False
    return check


def received_paths(folder, name):
    """Where a file being received into `folder` is: in the folder, or anywhere in the staging
    folder dsz receives in (.dsz-XXXXXX: lrzsz writes it in in/, and dsz moves it into keep/,
    or a numbered folder there, as soon as lrzsz has begun it)."""
    def paths():
        found = [os.path.join(folder, name)]
        try:
            for entry in os.listdir(folder):
                if entry.startswith(".dsz-"):
                    for root, _, files in os.walk(os.path.join(folder, entry)):
                        if name in files:
                            found.append(os.path.join(root, name))
        except OSError:
            pass
        return found
    return paths


def median(values):
    values = sorted(v for v in values if v is not None)
    if not values:
        return None
    mid = len(values) // 2
    return values[mid] if len(values) % 2 else (values[mid - 1] + values[mid]) / 2
