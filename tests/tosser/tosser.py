#!/usr/bin/env python3
"""Halvek beside a tosser that runs on its own: every message accounted for.

The node of doc/running.md (examples/node/: crashmail.prefs with
MSG_HIGHWATER, HALVEK.CFG, ROUTE.HV), its paths moved under a scratch root.
A feeder writes packets of netmail into CrashMail II's inbound, and a loop
runs `crashmail TOSS`, a short pause, `crashmail SCAN`, again and again;
beside it halvek2 runs back to back (or every --interval seconds) on the
same netmail directory, as the systemd timer runs it on a node whose tosser
runs on its own. When --duration is over both loops stop, and one last
TOSS, halvek2 and SCAN in sequence settle the directory. Then every
message is looked for in the outbound packets, the netmail directory and
the BAD area.

Mail (every message has its own id in its subject and on every line of its
text; some texts are 60 KB and more):
  sysop    to Sysop at 2:240/5: readdressed by IN to Point Seven at the point
           2:240/5.7 (FLAGS +L -S), a copy by CC to Mail Archive at the hub
           2:240/1. Each must leave exactly once: the message in the point's
           packet, the copy in the hub's.
  node     to another name at 2:240/5: no rule matches; it stays in the
           netmail directory and never leaves.
  robot    to Robot at 2:240/5: KILL deletes it; it never leaves.
  transit  to 2:250/99: CrashMail routes it through the hub, exactly once.

Counted for each kind:
  exported   left as it must, each message and copy exactly once, text whole
  kept       node mail still in the netmail directory, text whole
  stranded   still in the netmail directory, though it should have left (or,
             robot mail, been deleted)
  cut        a text that is not the one sent: shorter, or another message's
  lost       nowhere: not exported, not in the netmail directory, not in BAD
  duplicated exported more than once, or in the netmail directory twice
  copies destroyed  the message was routed, its carbon copy is nowhere
  astray     exported where it must not go
  bad        in CrashMail's BAD area

Modes:
  sequential TOSS, halvek2, SCAN in sequence each round, as the guide's
             after-session script runs them: proves the feeder and the
             accounting; every count must be 0.
  idle       with the lock, mail tossed, routed and scanned once; then, with
             nothing left to change, halvek2 every 0.1 s beside a TOSS every
             0.5 s: CrashMail must never find its lock held.
  nolock     halvek2 beside the tosser, nothing between them: stranded mail
             is counted in one line, as this case's expected figure, and
             allowed; every other count must be 0.
  lock       as nolock, with "TOSSERLOCK BUSY <root>/etc/ftn/crashmail.prefs.busy"
             in HALVEK.CFG (CrashMail II's lock file beside its
             configuration), halvek2 every --lock-interval seconds as a
             timer runs it: every count must be 0.
  kill       as lock, with TOSSERWAIT 5; instead of the timer's runs, halvek2
             is killed with SIGKILL --kills times at seeded moments, a third
             of them once CrashMail's lock file holds "Halvek <its pid>" (the
             kill leaves the lock behind), a third at a random moment after
             that (while it changes messages under the lock, or after), a
             third after a random delay from its start. After each kill the
             next halvek2 must end with 0 and, when the dead run left the
             lock, name its process id and the lock's path on its screen and
             in its log; then a crashmail TOSS, with the loop held between
             two steps, must not wait for the lock (CrashMail waits 10 s at
             a time). The first kill that fails ends the kills (the test
             removes the lock left behind, so that the rounds can settle).
             SECONDS bounds the kills; every count must be 0.
Each mode also reports how often CrashMail looked at its lock and found it
held (it then sleeps ten seconds) and how long mail to the point took from
the inbound to the outbound.

Usage: tosser.py --halvek PATH [--mode MODE[:SECONDS][,...]] [--duration SECONDS]
                 [--interval SECONDS] [--lock-interval SECONDS] [--pause SECONDS]
                 [--kills N] [--seed N] [--keep]
The default, sequential:8,idle:20,nolock,lock,kill:180 with 40 seconds each
for nolock and lock, takes about three minutes.
Exit status 1 when a count that must be 0 is not, or a step failed. Every
process is started with a timeout and stopped by its process id at the end;
everything lies under one scratch directory, removed unless --keep.
Standard library only.
"""

import argparse
import contextlib
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
GUIDE = os.path.join(SOURCE, "examples", "node")
sys.path.insert(0, os.path.join(SOURCE, "tests", "interop"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "node"))
import pktread  # noqa: E402
import loopback  # noqa: E402

NODE, POINT, HUB, FAR = "2:240/5", "2:240/5.7", "2:240/1", "2:250/99"
SENDER_ADDR = "2:250/10"
KINDS = ("sysop", "node", "robot", "transit")
# How often each kind is fed, and how often a text is long.
WEIGHTS = {"sysop": 4, "node": 2, "robot": 1, "transit": 2}
LONG_SHARE = 0.1

STEP_TIMEOUT = 60   # seconds: the bound of one crashmail or halvek2 run
JOIN_TIMEOUT = 90   # seconds: the bound of waiting for the Halvek loop to stop
MODES = ("sequential", "idle", "nolock", "lock", "kill")

ID = re.compile(rb"T(\d{6})")
SUBJECT_TAG = re.compile(rb"Stress (T\d{6}) sysop\0")


class Failure(Exception):
    pass


# ---------------------------------------------------------------------------
# The mail

class Mail:
    def __init__(self, serial, kind, long_text):
        self.serial, self.kind = serial, kind
        self.tag = b"T%06d" % serial
        self.from_name, self.from_addr = b"Hanna Sender", SENDER_ADDR
        self.to_addr = NODE
        self.to_name = {"sysop": b"Sysop", "node": b"Olga Node", "robot": b"Robot",
                        "transit": b"Far Reader"}[kind]
        if kind == "robot":
            self.from_name = b"Spam Sender"
        if kind == "transit":
            self.to_addr = FAR
        self.subject = b"Stress " + self.tag + b" " + kind.encode()
        count = 1000 if long_text else 3
        # Every line names the message: a text that ends up under another
        # message's header shows.
        self.body = b"\r".join(
            b"%s line %04d of %04d: a %s message; every line of it must arrive."
            % (self.tag, i, count, kind.encode()) for i in range(1, count + 1)) + b"\r"

    def text(self):
        return (b"\x01INTL %s %s\r\x01MSGID: %s %08x\r" % (
            self.to_addr.encode(), self.from_addr.encode(), self.from_addr.encode(),
            0x5e000000 + self.serial)) + self.body


def address3(text):
    zone, rest = text.split(":")
    net, node = rest.split("/")
    return int(zone), int(net), int(node)


def packet(mails, orig=HUB, dest=NODE):
    """A type 2+ packet of netmail from the hub to the node."""
    oz, onet, onode = address3(orig)
    dz, dnet, dnode = address3(dest)
    t = time.gmtime()
    head = struct.pack("<12H", onode, dnode, t.tm_year, t.tm_mon - 1, t.tm_mday, t.tm_hour,
                       t.tm_min, t.tm_sec, 0, 2, onet, dnet)
    head += bytes([0xFE, 0]) + b"\0" * 8                     # product, revision, password
    head += struct.pack("<2H", oz, dz)                      # zones (type 2)
    head += struct.pack("<2H", 0, 0x0100)                   # aux net, capability copy
    head += bytes([0, 0])                                   # product, revision
    head += struct.pack("<5H", 0x0001, oz, dz, 0, 0)        # capability, zones, points
    head += b"\0" * 4
    assert len(head) == pktread.PACKET_HEADER_SIZE
    body = b""
    date = time.strftime("%d %b %y  %H:%M:%S", t).encode()
    for m in mails:
        _, fnet, fnode = address3(m.from_addr)
        _, tnet, tnode = address3(m.to_addr)
        body += struct.pack("<7H", 2, fnode, tnode, fnet, tnet, 0x0001, 0)
        body += date + b"\0"
        body += m.to_name + b"\0" + m.from_name + b"\0" + m.subject + b"\0" + m.text() + b"\0"
    return head + body + b"\0\0"


class Feeder:
    def __init__(self, rng):
        self.rng = rng
        self.mails = {}
        self.serial = 0
        self.kinds = [k for k in KINDS for _ in range(WEIGHTS[k])]

    def batch(self):
        out = []
        for _ in range(self.rng.randint(1, 6)):
            self.serial += 1
            m = Mail(self.serial, self.rng.choice(self.kinds), self.rng.random() < LONG_SHARE)
            self.mails[m.tag] = m
            out.append(m)
        return out

    def one_of_each(self):
        out = []
        for kind in KINDS:
            self.serial += 1
            m = Mail(self.serial, kind, False)
            self.mails[m.tag] = m
            out.append(m)
        return out


# ---------------------------------------------------------------------------
# Processes

class Processes:
    """Every process started, each with a timeout; stop_all() ends the ones
    still running by their process id."""

    def __init__(self):
        self.lock = threading.Lock()
        self.running = {}

    def run(self, args, env, timeout=STEP_TIMEOUT):
        """Returns (status, output); status None when it was stopped after
        `timeout` seconds."""
        return self.finish(self.start(args, env), timeout)

    def start(self, args, env, output=subprocess.PIPE):
        """A process started, for finish()."""
        p = subprocess.Popen(args, env=env, stdout=output, stderr=subprocess.STDOUT)
        with self.lock:
            self.running[p.pid] = p
        return p

    def finish(self, p, timeout=STEP_TIMEOUT):
        """Waits for a process start() started and reaps it: (status,
        output), as run() returns them."""
        try:
            out, _ = p.communicate(timeout=timeout)
            return p.returncode, (out or b"").decode("latin-1")
        except subprocess.TimeoutExpired:
            os.kill(p.pid, signal.SIGKILL)
            out, _ = p.communicate(timeout=10)
            return None, (out or b"").decode("latin-1")
        finally:
            with self.lock:
                self.running.pop(p.pid, None)

    def stop_all(self):
        with self.lock:
            procs = list(self.running.values())
        for p in procs:
            try:
                os.kill(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for p in procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass


# ---------------------------------------------------------------------------
# The node

class Node:
    """The guide's node under root: CrashMail II with the example
    crashmail.prefs, Halvek with the example HALVEK.CFG and ROUTE.HV in its
    home HALVEK_DIR, every path moved under root."""

    def __init__(self, root, halvek, lock, procs, tosser_wait=None):
        self.root, self.halvek, self.procs = root, halvek, procs
        self.system = loopback.System(root, NODE, 0)   # the guide's directories
        self.prefs = self.system.prefs
        self.netmail = self.system.netmail
        self.inbound = self.system.inbound
        self.outbound = self.system.outbound
        self.spool = self.system.spool
        self.bad = os.path.join(self.spool, "bad")
        self.home = os.path.join(root, "etc/halvek")
        self.busy = self.prefs + ".busy"
        self.log = os.path.join(root, "var/log/halvek/halvek.log")   # the example's LOGFILE
        for name, target in (("crashmail.prefs", self.prefs),
                             ("HALVEK.CFG", os.path.join(self.home, "HALVEK.CFG")),
                             ("ROUTE.HV", os.path.join(self.home, "ROUTE.HV"))):
            with open(os.path.join(GUIDE, name), "rb") as f:
                text = loopback.rooted(f.read().decode("latin-1"), root)
            if name == "HALVEK.CFG":
                # The example names CrashMail's lock; the modes decide.
                text = re.sub(r"(?mi)^TOSSERLOCK .*\n?", "", text)
                if lock:
                    text += "\nTOSSERLOCK BUSY %s\n" % self.busy
                if tosser_wait is not None:
                    text += "TOSSERWAIT %d\n" % tosser_wait
            with open(target, "wb") as f:
                f.write(text.encode("latin-1"))
        with open(os.path.join(self.home, "HALVEK.CFG")) as f:
            netdir = re.search(r"(?m)^NETDIR (.*)$", f.read()).group(1)
        if netdir != self.netmail:
            raise Failure("HALVEK.CFG names %s, not %s" % (netdir, self.netmail))
        shutil.copyfile(os.path.join(SOURCE, "examples", "netmail", "1.msg"),
                        os.path.join(self.netmail, "1.msg"))
        self.env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C", "TZ": "UTC",
                    "NO_COLOR": "1", "HALVEK_DIR": self.home}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        self.packets = 0
        self.tool_errors = []
        self.halvek_runs = {}      # status -> count
        self.halvek_errors = []    # outputs of runs that failed
        self.markers = 0           # busy markers a failed run left behind
        # A CrashMail step at a time: another thread that wants CrashMail's
        # turn (the kill mode's TOSS) gets it between two steps of the loop.
        self.turn = threading.Lock()
        self.wanted = threading.Event()
        # CrashMail's looks at its lock: one per step, one more after each
        # of its ten-second waits for a lock held; the time of the steps.
        self.looks = 0
        self.held_looks = 0
        self.crashmail_time = 0.0
        self.fed = {}              # tag -> when its packet reached the inbound
        self.left = {}             # tag -> when a SCAN had exported it to the point
        self.point_size = -1

    def feed(self, mails):
        """A packet into the inbound, written under another name first so
        that no TOSS sees half of it."""
        self.packets += 1
        name = os.path.join(self.inbound, "%08x" % self.packets)
        with open(name + ".tmp", "wb") as f:
            f.write(packet(mails))
        os.rename(name + ".tmp", name + ".pkt")
        now = time.monotonic()
        for m in mails:
            self.fed[m.tag] = now

    def crashmail(self, command):
        while self.wanted.is_set():   # held at most TURN_TIMEOUT + TOSS_TIMEOUT
            time.sleep(0.01)
        with self.turn:
            started = time.monotonic()
            status, out = self.procs.run(["crashmail", "SETTINGS", self.prefs, command], self.env)
            self.crashmail_time += time.monotonic() - started
            waits = len(WAITING.findall(out or ""))
            self.looks += 1 + waits
            self.held_looks += waits
            if command == "SCAN":
                self.note_exports()
        if status != 0:
            self.tool_errors.append("crashmail %s ended with %s:\n%s" % (
                command, "a timeout" if status is None else "status %d" % status, out))

    def note_exports(self):
        """Notes when the mail to the point first left (after a SCAN)."""
        path = os.path.join(self.outbound, POINT_PACKET)
        try:
            size = os.path.getsize(path)
        except FileNotFoundError:
            return
        if size == self.point_size:
            return
        self.point_size = size
        now = time.monotonic()
        with open(path, "rb") as f:
            for tag in SUBJECT_TAG.findall(f.read()):
                self.left.setdefault(tag, now)

    def waits(self):
        """What CrashMail's waits for the lock and the time mail took to the
        point come to: one line."""
        times = sorted(self.left[t] - self.fed[t] for t in self.left if t in self.fed)
        text = "CrashMail looked at its lock %d times, %d found it held (%.1f %%)" % (
            self.looks, self.held_looks, 100.0 * self.held_looks / max(self.looks, 1))
        if times:
            text += "; mail to the point left %d times, median %.2f s, max %.2f s after " \
                    "it came in" % (len(times), times[len(times) // 2], times[-1])
        return text

    @contextlib.contextmanager
    def own_turn(self):
        """CrashMail's turn taken from the loop once its step is over;
        Failure when the step does not end within TURN_TIMEOUT seconds."""
        self.wanted.set()
        try:
            if not self.turn.acquire(timeout=TURN_TIMEOUT):
                raise Failure("the tosser loop's CrashMail step did not end within %d "
                              "seconds" % TURN_TIMEOUT)
            try:
                yield
            finally:
                self.turn.release()
        finally:
            self.wanted.clear()

    def run_halvek(self):
        status, out = self.procs.run([self.halvek], self.env)
        self.halvek_runs[status] = self.halvek_runs.get(status, 0) + 1
        if status not in (0, 75):
            if len(self.halvek_errors) < 5:
                self.halvek_errors.append("status %s:\n%s" % (status, out.strip()))
        # A failed run leaves its busy marker for the sysop to look at; on a
        # node run by a timer every later run would stop at it. Remove it,
        # as the sysop would, so that the test goes on; it is counted.
        marker = os.path.join(self.home, "HVBUSY.1")
        if os.path.exists(marker):
            self.markers += 1
            os.remove(marker)
        return status, out


# ---------------------------------------------------------------------------
# The loops

def halvek_loop(node, stop, interval):
    while not stop.is_set():
        node.run_halvek()
        if interval:
            stop.wait(interval)


def stress(node, feeder, rng, mode, duration, interval, pause, killer=None):
    """The loops; with a killer, until its kills are over (duration is then
    their bound)."""
    deadline = time.monotonic() + duration
    stop = threading.Event()
    done = threading.Event()    # the killer's kills are over
    thread = None
    if killer:
        thread = threading.Thread(target=killer.loop, args=(stop, done), daemon=True)
    elif mode != "sequential":
        thread = threading.Thread(target=halvek_loop, args=(node, stop, interval), daemon=True)
    if thread:
        thread.start()
    rounds = 0
    try:
        while time.monotonic() < deadline and not done.is_set():
            node.feed(feeder.batch())
            node.crashmail("TOSS")
            if mode == "sequential":
                node.run_halvek()
            else:
                time.sleep(rng.uniform(0, pause))
            node.crashmail("SCAN")
            rounds += 1
            if node.tool_errors:
                break
    finally:
        stop.set()
        if thread:
            thread.join(JOIN_TIMEOUT)
            if thread.is_alive():
                raise Failure("the Halvek loop did not stop within %d seconds" % JOIN_TIMEOUT)
    # Settle: what is left is tossed, routed and scanned in sequence.
    node.crashmail("TOSS")
    node.run_halvek()
    node.crashmail("SCAN")
    return rounds


IDLE_HALVEK = 0.1   # seconds between two halvek2 runs in the idle mode
IDLE_TOSS = 0.5     # seconds between two TOSSes there


def idle(node, feeder, duration):
    """Mail tossed, routed and scanned once; then, with nothing left to
    change, halvek2 every IDLE_HALVEK seconds beside a TOSS every IDLE_TOSS
    seconds: CrashMail must never find its lock held."""
    node.feed(feeder.one_of_each())
    node.crashmail("TOSS")
    node.run_halvek()
    node.crashmail("SCAN")
    node.looks = node.held_looks = 0
    deadline = time.monotonic() + duration
    stop = threading.Event()
    thread = threading.Thread(target=halvek_loop, args=(node, stop, IDLE_HALVEK), daemon=True)
    thread.start()
    rounds = 0
    try:
        while time.monotonic() < deadline and not node.tool_errors:
            node.crashmail("TOSS")
            rounds += 1
            time.sleep(IDLE_TOSS)
    finally:
        stop.set()
        thread.join(JOIN_TIMEOUT)
        if thread.is_alive():
            raise Failure("the Halvek loop did not stop within %d seconds" % JOIN_TIMEOUT)
    node.crashmail("SCAN")
    return rounds


# ---------------------------------------------------------------------------
# Kills

TOSSER_WAIT = 5      # seconds: TOSSERWAIT of the kill mode, so that a lock left behind fails fast
TURN_TIMEOUT = 30    # seconds: the bound of waiting for the loop's CrashMail step to end
TOSS_TIMEOUT = 15    # seconds: the bound of the TOSS after a kill
TOSS_QUICK = 5       # seconds: that TOSS must end sooner (CrashMail waits 10 s for a held lock)
KILL_ATTEMPTS = 30   # runs started for one kill that must hit its moment
RANDOM_KILL = 0.03   # seconds: the longest delay of a kill at a random moment after the start
WORK_KILL = 0.005    # seconds: the longest delay of a kill after the run took the lock
# The moments of a kill: at once when the run's line is in CrashMail's lock
# file; a random moment after that (the run changes messages, holding the
# lock, or has let it go); a random moment after its start.
MOMENTS = {"lock": "as it took CrashMail's lock",
           "work": "within %.0f ms after it took CrashMail's lock" % (WORK_KILL * 1000),
           "random": "within %.0f ms of its start" % (RANDOM_KILL * 1000)}
WAITING = re.compile(r"waiting", re.I)


def busy_text(node):
    """What CrashMail's lock file holds; None when there is none."""
    try:
        with open(node.busy, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def holder(pid):
    return b"Halvek %d\n" % pid


def naming(text, pid, path):
    """The lines of `text` that name both the process id and the path."""
    number = re.compile(r"(?<!\d)%d(?!\d)" % pid)
    return [line for line in text.splitlines() if path in line and number.search(line)]


class Killer:
    """halvek2 killed with SIGKILL beside the tosser loop at the MOMENTS in
    turn: as it takes CrashMail's lock (its .busy file holds "Halvek
    <pid>"), while it works under it, after a random delay. After each kill the next run must end with 0, and when the
    dead run left the lock behind name it (its process id and the lock's
    path) on its screen and in its log; then a TOSS must find the lock free
    at once. The first kill that fails ends the kills."""

    def __init__(self, node, rng, kills):
        self.node, self.rng = node, rng
        moments = list(MOMENTS)
        self.plan = [moments[i % len(moments)] for i in range(kills)]
        rng.shuffle(self.plan)
        self.killed = []     # process ids
        self.held = 0        # kills that left the lock behind
        self.lines = []      # what each kill did
        self.failures = []
        self.stale = 0       # locks of a dead run the test removed
        # How long the last run that ended on its own took: a kill at a
        # random moment falls within that, so that it hits a run at work.
        self.run_s = RANDOM_KILL

    def loop(self, stop, done):
        try:
            for how in self.plan:
                if stop.wait(self.rng.uniform(0.2, 1.0)) or not self.kill_once(how):
                    break
        except Exception as e:     # noqa: BLE001 -- reported, not lost with the thread
            self.failures.append("%s: %s" % (type(e).__name__, e))
        finally:
            # A lock left by a dead run blocks CrashMail for good: removed,
            # as the sysop would, so that the last rounds can settle.
            text = busy_text(self.node)
            if text in [holder(pid) for pid in self.killed]:
                self.stale += 1
                try:
                    os.remove(self.node.busy)
                except FileNotFoundError:
                    pass
            done.set()

    def kill(self, how):
        """(process id, milliseconds, whether it left the lock) of one run
        killed at its moment; None when no run was killed there."""
        node = self.node
        for _ in range(KILL_ATTEMPTS):
            p = node.procs.start([node.halvek], node.env, output=subprocess.DEVNULL)
            started = time.monotonic()
            if how == "random":
                time.sleep(self.rng.uniform(0, min(RANDOM_KILL, 0.9 * self.run_s)))
            else:
                while (p.poll() is None and busy_text(node) != holder(p.pid)
                       and time.monotonic() - started < STEP_TIMEOUT):
                    time.sleep(0.0005)
                if how == "work":
                    time.sleep(self.rng.uniform(0, WORK_KILL))
            p.send_signal(signal.SIGKILL)   # nothing when it has ended and been reaped
            ms = (time.monotonic() - started) * 1000
            status, _ = node.procs.finish(p, 10)
            if status != -signal.SIGKILL:
                # It ended before its moment: a run with nothing to change
                # takes no lock. The tosser's loop brings new mail meanwhile.
                self.run_s = time.monotonic() - started
                time.sleep(self.rng.uniform(0.1, 0.5))
                continue
            held = busy_text(node) == holder(p.pid)
            if how == "lock" and not held:
                continue                     # it let the lock go just before
            self.killed.append(p.pid)
            return p.pid, ms, held
        return None

    def kill_once(self, how):
        node = self.node
        killed = self.kill(how)
        if killed is None:
            self.failures.append("no run of %d was killed %s" % (KILL_ATTEMPTS, MOMENTS[how]))
            return False
        pid, ms, held = killed
        self.held += held
        what = "halvek2 %d killed %s (%.0f ms), %s" % (
            pid, MOMENTS[how], ms, "holding the lock" if held else "not holding the lock")
        log_from = os.path.getsize(node.log) if os.path.exists(node.log) else 0
        started = time.monotonic()
        status, out = node.run_halvek()
        took = time.monotonic() - started
        with open(node.log, "rb") as f:
            f.seek(log_from)
            log = f.read().decode("latin-1")
        faults = []
        if status != 0:
            faults.append("the next run ended with %s after %.1f s" % (status, took))
        if held:
            for where, text in (("screen", out), ("log", log)):
                if not naming(text, pid, node.busy):
                    faults.append("the next run's %s names not %d with %s" % (
                        where, pid, node.busy))
        if faults:
            self.failures.append("%s: %s.\nIts screen:\n%s\nIts log:\n%s" % (
                what, "; ".join(faults), out.strip(), log.strip()))
            return False
        with node.own_turn():
            started = time.monotonic()
            status, out = node.procs.run(["crashmail", "SETTINGS", node.prefs, "TOSS"],
                                         node.env, TOSS_TIMEOUT)
            took = time.monotonic() - started
        if status != 0 or took >= TOSS_QUICK or WAITING.search(out):
            self.failures.append("%s, the next run ended with 0; then crashmail TOSS ended "
                                 "with %s after %.1f s (the lock file holds %r):\n%s" % (
                                     what, status, took, busy_text(node), out.strip()))
            return False
        self.lines.append("%s; the next run ended with 0%s; TOSS after %.2f s" % (
            what, ", naming it" if held else "", took))
        return True


# ---------------------------------------------------------------------------
# Accounting

class Found:
    """A message found at the end: where, to whom, its text."""

    def __init__(self, where, to_name, to_addr, subject, text):
        self.where, self.to_name, self.to_addr = where, to_name, to_addr
        self.subject, self.text = subject, text

    def body(self):
        m = pktread.PackedMessage()
        m.text = self.text
        return m.body()


def tag_of(subject):
    m = ID.search(subject)
    return b"T" + m.group(1) if m else None


def exported(node):
    """Every message in a packet: the outbound, and any packet CrashMail
    left in its packet directories."""
    dirs = [node.outbound, os.path.join(node.spool, "tmp"), os.path.join(node.spool, "packets")]
    out = []
    for m in pktread.read_all(dirs):
        where = os.path.relpath(m.packet, node.outbound)
        out.append(Found(where, m.to_name, str(m.dest), m.subject, m.text))
    return out


def stored(folder):
    out = []
    for name, m in loopback.messages(folder).items():
        out.append(Found(name, m["to"], m["to_addr"], m["subject"],
                         b"\r".join(m["lines"])))
    return out


def notice(receiver):
    """The start of a CC copy's text: Halvek's notice block."""
    rule = b"-" * 65
    return b"\r".join([b"", rule, b"* Carbon copy created by Halvek V0.93\xe1",
                       b"* Original receiver: " + receiver, rule, b"", b""])


def same_text(found, want):
    return found.body().rstrip(b"\r\n") == want.rstrip(b"\r\n")


# Where each kind must leave to: (to name, 4D address, packet).
POINT_PACKET = "00f00005.pnt/00000007.out"
HUB_PACKET = "00f00001.out"
EXPORTS = {
    "sysop": {"message": (b"Point Seven", POINT, POINT_PACKET),
              "copy": (b"Mail Archive", HUB + ".0", HUB_PACKET)},
    "transit": {"message": (b"Far Reader", FAR + ".0", HUB_PACKET)},
    "node": {},
    "robot": {},
}
COLUMNS = ("sent", "exported", "kept", "stranded", "cut", "lost", "duplicated",
           "copy twice", "copies destroyed", "astray", "bad")


def account(node, feeder, killed=False):
    """Counts per kind; what was found wrong, (column, line) each; and the
    messages found that the test did not send. With `killed`, a carbon copy
    found twice counts as "copy twice": a run killed between writing a copy
    and writing its message back leaves the copy, and the next run, which
    finds the message not yet routed, makes it again (the one documented
    exception)."""
    counts = {k: dict.fromkeys(COLUMNS, 0) for k in KINDS}
    problems = []
    found = {}
    foreign = []
    for place, items in (("out", exported(node)), ("netmail", stored(node.netmail)),
                         ("bad", stored(node.bad))):
        for f in items:
            tag = tag_of(f.subject)
            if tag is None or tag not in feeder.mails:
                foreign.append("%s %s: %r" % (place, f.where, f.subject))
                continue
            found.setdefault(tag, {"out": [], "netmail": [], "bad": []})[place].append(f)

    for tag, mail in sorted(feeder.mails.items()):
        c = counts[mail.kind]
        c["sent"] += 1
        where = found.get(tag, {"out": [], "netmail": [], "bad": []})
        name = "%s %s" % (tag.decode(), mail.kind)
        faults = []

        def note(column, text):
            # Each message counts once in a column, whatever went wrong twice.
            if column not in faults:
                c[column] += 1
                faults.append(column)
            problems.append((column, "%s: %s: %s" % (name, column, text)))

        # Every text found must be this message's, whole.
        cut = []
        for place, items in where.items():
            for f in items:
                want = mail.body
                if f.to_name == b"Mail Archive":
                    want = notice(b"Point Seven@" + POINT.encode()) + mail.body
                if not same_text(f, want):
                    got = f.body()
                    tags = sorted(set(ID.findall(got)))
                    cut.append("%s %s (%d bytes, %d sent, ids %s)" % (
                        place, f.where, len(got), len(want), [t.decode() for t in tags]))
        if cut:
            note("cut", "; ".join(cut))
        if where["bad"]:
            note("bad", ", ".join(f.where for f in where["bad"]))

        expect = EXPORTS[mail.kind]
        out = where["out"]
        matched = set()
        counts_by_role = {}
        for role, (to_name, to_addr, pkt) in expect.items():
            hits = [f for f in out if f.to_name == to_name]
            matched.update(id(f) for f in hits)
            counts_by_role[role] = len(hits)
            for f in hits:
                if f.to_addr != to_addr or f.where != pkt:
                    note("astray", "%s to %s in %s, expected %s in %s" % (
                        role, f.to_addr, f.where, to_addr, pkt))
            if len(hits) > 1:
                note("copy twice" if killed and role == "copy" else "duplicated",
                     "%s exported %d times: %s" % (
                    role, len(hits), ", ".join(f.where for f in hits)))
        for f in out:
            if id(f) not in matched:
                note("astray", "exported to %s @ %s in %s" % (
                    f.to_name.decode("cp437"), f.to_addr, f.where))

        held = where["netmail"]
        copies_held = [f for f in held if f.to_name == b"Mail Archive"]
        originals_held = [f for f in held if f.to_name != b"Mail Archive"]
        for what, items in (("message", originals_held), ("copy", copies_held)):
            if len(items) > 1:
                note("copy twice" if killed and what == "copy" else "duplicated",
                     "%s %d times in the netmail directory: %s" % (
                    what, len(items), ", ".join(f.where for f in items)))
        if mail.kind == "node":
            if not originals_held and not out and not where["bad"]:
                note("lost", "nowhere")
            if originals_held and not faults:
                c["kept"] += 1
            continue
        if mail.kind == "robot":
            if held:
                note("stranded", "not deleted: %s" % ", ".join(f.where for f in held))
            continue

        # sysop and transit: must have left.
        if counts_by_role["message"] == 0:
            if originals_held:
                note("stranded", "in the netmail directory, not exported: %s" % ", ".join(
                    "%s (to %s @ %s)" % (f.where, f.to_name.decode("cp437"), f.to_addr)
                    for f in originals_held))
            elif not where["bad"]:
                note("lost", "nowhere")
        if mail.kind == "sysop" and counts_by_role["copy"] == 0:
            if copies_held:
                note("stranded", "copy in the netmail directory, not exported: %s" % ", ".join(
                    f.where for f in copies_held))
            elif counts_by_role["message"] or any(f.to_name == b"Point Seven"
                                                  for f in originals_held):
                # Routed (readdressed), and its copy is nowhere.
                note("copies destroyed", "routed, its copy is nowhere")
        if not faults and all(n == 1 for n in counts_by_role.values()):
            c["exported"] += 1
    return counts, problems, foreign


# Faults a mode allows, each with what makes it that mode's expected figure.
EXPECTED_FAULTS = {
    "nolock": {"stranded": "the lock-less case's expected figure: without the lock halvek2 "
                           "may change mail after the tosser's scan passed it; not a failure"},
    "kill": {"copy twice": "expected where a run was killed between writing a copy and "
                           "writing its message back; not a failure"},
}


def must_be_zero(mode):
    allowed = {"sent", "exported", "kept"} | set(EXPECTED_FAULTS.get(mode, {}))
    return [c for c in COLUMNS if c not in allowed]


def table(rows):
    head = ("mode", "mail") + COLUMNS
    lines = [head] + [tuple(str(x) for x in r) for r in rows]
    widths = [max(len(line[i]) for line in lines) for i in range(len(head))]
    return "\n".join(" | ".join(cell.ljust(w) for cell, w in zip(line, widths)).rstrip()
                     for line in lines)


# ---------------------------------------------------------------------------

def run_mode(mode, duration, args, scratch, procs):
    root = os.path.join(scratch, mode)
    os.makedirs(root)
    rng = random.Random("%d-%s" % (args.seed, mode))
    node = Node(root, args.halvek, mode in ("idle", "lock", "kill"), procs,
                TOSSER_WAIT if mode == "kill" else None)
    killer = Killer(node, rng, args.kills) if mode == "kill" else None
    feeder = Feeder(rng)
    start = time.monotonic()
    # Under the lock halvek2 runs as a timer would, now and then: back to
    # back it would hold CrashMail's lock nearly all the time, and CrashMail,
    # which looks again only every ten seconds, would hardly ever get it.
    interval = args.lock_interval if mode == "lock" else args.interval
    if mode == "idle":
        rounds = idle(node, feeder, duration)
    else:
        rounds = stress(node, feeder, rng, mode, duration, interval, args.pause, killer)
    counts, problems, foreign = account(node, feeder, killed=mode == "kill")
    runs = ", ".join("%d with %s" % (n, "a timeout" if s is None else "status %d" % s)
                     for s, n in sorted(node.halvek_runs.items(), key=lambda x: (x[0] is None, x[0])))
    info = ("%s: %.0f s, %d rounds, %d messages in %d packets; halvek2 ran %d times (%s); "
            "%d busy markers left behind" % (
                mode, time.monotonic() - start, rounds, len(feeder.mails), node.packets,
                sum(node.halvek_runs.values()), runs, node.markers))
    info += "\n%s: %s" % (mode, node.waits())
    failures = []
    if mode == "idle" and node.held_looks:
        failures.append("%s: CrashMail found its lock held %d times, with nothing to change" % (
            mode, node.held_looks))
    if killer:
        info += "\n%s: halvek2 killed %d times, %d of them holding CrashMail's lock%s" % (
            mode, len(killer.killed), killer.held,
            "; %d locks of a killed run removed by the test" % killer.stale
            if killer.stale else "")
        info += "".join("\n  " + line for line in killer.lines)
        failures += ["%s: %s" % (mode, f) for f in killer.failures]
        if not killer.failures and len(killer.lines) < len(killer.plan):
            failures.append("%s: only %d of %d kills within %.0f seconds" % (
                mode, len(killer.lines), len(killer.plan), duration))
    for kind in KINDS:
        for column in must_be_zero(mode):
            if counts[kind][column]:
                failures.append("%s: %d %s mail %s" % (mode, counts[kind][column], kind, column))
    failures += ["%s: %s" % (mode, e) for e in node.tool_errors]
    failures += ["%s: a message the test did not send: %s" % (mode, f) for f in foreign]
    if node.halvek_errors:
        failures.append("%s: %d halvek2 runs failed; the first:\n%s" % (
            mode, sum(n for s, n in node.halvek_runs.items() if s not in (0, 75)),
            "\n".join(node.halvek_errors)))
    return counts, problems, info, failures


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--halvek", required=True, help="the halvek2 program")
    ap.add_argument("--mode", default="sequential:8,idle:20,nolock,lock,kill:180",
                    help="comma-separated modes, each NAME or NAME:SECONDS; names: %s "
                         "(default sequential:8,idle:20,nolock,lock,kill:180)" % ", ".join(MODES))
    ap.add_argument("--duration", type=float, default=40,
                    help="seconds of feeding for a mode given without seconds (default 40)")
    ap.add_argument("--interval", type=float, default=0,
                    help="seconds between two halvek2 runs (default 0: back to back)")
    ap.add_argument("--lock-interval", type=float, default=0.5,
                    help="seconds between two halvek2 runs in the lock mode (default 0.5)")
    ap.add_argument("--pause", type=float, default=0.2,
                    help="longest pause between TOSS and SCAN (default 0.2 s)")
    ap.add_argument("--kills", type=int, default=6,
                    help="kills of halvek2 in the kill mode, in turn as it takes CrashMail's "
                         "lock, while it works under it, at a random moment (default 6)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", action="store_true", help="keep the scratch directory")
    ap.add_argument("--problems", type=int, default=5,
                    help="how many faults of each column to list for each mode (default 5)")
    args = ap.parse_args(argv)
    modes = []
    for spec in (m for m in args.mode.split(",") if m):
        name, _, seconds = spec.partition(":")
        try:
            modes.append((name, float(seconds) if seconds else args.duration))
        except ValueError:
            ap.error("%s: the seconds are no number" % spec)
        if name not in MODES:
            ap.error("modes are %s" % ", ".join(MODES))
    if not modes:
        ap.error("no mode")
    args.halvek = os.path.abspath(args.halvek)
    for tool in ("crashmail",):
        if not shutil.which(tool, path="/usr/sbin:/usr/bin:/sbin:/bin"):
            print("tosser: %s is not installed" % tool, file=sys.stderr)
            return 1
    if not os.access(args.halvek, os.X_OK):
        print("tosser: no program at %s" % args.halvek, file=sys.stderr)
        return 1

    # Short: HALVEK.CFG's NETDIR takes at most 53 characters.
    scratch = tempfile.mkdtemp(prefix="hvt-", dir="/tmp")
    procs = Processes()
    rows, failures = [], []
    try:
        for mode, duration in modes:
            try:
                counts, problems, info, fails = run_mode(mode, duration, args, scratch, procs)
            except Failure as e:
                failures.append("%s: %s" % (mode, e))
                continue
            print(info)
            expected = EXPECTED_FAULTS.get(mode, {})
            for column in COLUMNS:
                these = [p for c, p in problems if c == column]
                if column in expected:
                    # Counted, not listed: a passing run must not read as a
                    # failing one.
                    n = sum(counts[kind][column] for kind in KINDS)
                    if n:
                        print("  %d %s, %s" % (n, column, expected[column]))
                    continue
                for p in these[:args.problems]:
                    print("  " + p)
                if len(these) > args.problems:
                    print("  ... %d more %s" % (len(these) - args.problems, column))
            rows += [(mode, kind) + tuple(counts[kind][c] for c in COLUMNS) for kind in KINDS]
            failures += fails
    finally:
        procs.stop_all()
        if args.keep:
            print("tosser: the nodes are in %s" % scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    if rows:
        print(table(rows))
    for f in failures:
        print("tosser: FAIL: %s" % f)
    if failures:
        return 1
    print("tosser: every message accounted for in %s" % ", ".join(m for m, _ in modes))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
