#!/usr/bin/env python3
"""A node of the guide on the loopback interface: netmail really leaves it.

Three systems in a scratch directory, each with binkd and CrashMail II:
  neighbour  2:240/1, the hub of the guide's node;
  node       2:240/5, set up from the guide's own files (examples/node/:
             binkd.cfg, crashmail.prefs, after-session, HALVEK.CFG,
             ROUTE.HV) with only the root directory and the port changed;
             its binkd serves on 127.0.0.1 and runs the after-session script
             (toss, halvek2, scan) after each session that brought packets;
  point      2:240/5.7, the sysop's point.

First, the guide's first test netmail, with the guide's own commands
(doc/running.md, "A first test netmail"): the after-session script tried
once on the empty node, then crashwrite writes a netmail to Sysop into a
packet in the node's inbound and the script tosses, routes and scans. The
end of Halvek's log and the node's outbound must be those the guide shows,
and the point must receive the message when it polls.
Round 1: the neighbour writes a netmail to Sysop at 2:240/5, scans and polls
the node; the node's hook tosses, routes and scans; the point polls and
tosses; the neighbour polls again and tosses. The message must arrive at the
point readdressed by the example rules, and the carbon copy at the neighbour,
with the names and 4D addresses the rules set. The hook must stay quiet.
Round 2: the script runs once more (as cron would), both systems poll and
toss again: nothing arrives twice, nothing is left in the outbound.
Round 3: "after-session renumber" closes a gap in the node's netmail
directory and renews CrashMail's high-water mark, so that the next netmail
from the neighbour still reaches the point.
An empty message file on the node: the script passes Halvek's error line
on to its standard error and ends with 0, so cron mails it.
Last, a busy marker left behind makes the script fail loudly with status 75.
Then the JAM round (alone with --jam): the same node with its netmail area
in a JAM base (jam_netmail); the neighbour's netmail to Sysop reaches the
point readdressed exactly once, also after a second run of the script and
a second poll; the base reads by the JAM layout after each step; what
CrashMail II 1.7 does with the carbon copy today is asserted (see
jam_loopback).

Usage: loopback.py --halvek PATH [--keep DIR] [--jam]
Every wait is bounded; the node's binkd is stopped by its process id; all
traffic stays on 127.0.0.1. Standard library only.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
# The JAM round's reader of the base and its packet writer.
sys.path.insert(0, os.path.join(SOURCE, "tests", "interop"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tosser"))
GUIDE = os.path.join(SOURCE, "examples", "node")
RUNNING = os.path.join(SOURCE, "doc", "running.md")

NODE, POINT, NEIGHBOUR = "2:240/5", "2:240/5.7", "2:240/1"
# The session passwords of examples/node/binkd.cfg.
HUB_PASSWORD, POINT_PASSWORD = "HubSecret", "PointSecret"
VIA = b"\x01Via 2:240/5 Halvek V0.93\xe1"
ATTR_PRIVATE, ATTR_LOCAL = 0x1, 0x100

WAIT = 60  # seconds, the bound of every wait


class Failure(Exception):
    pass


# ---------------------------------------------------------------------------
# Stored messages

def cfield(data, offset, size):
    return data[offset:offset + size].split(b"\0", 1)[0]


def read_message(path):
    """Names, subject, text and the 4D addresses of a stored message; the
    addresses from INTL, FMPT and TOPT, as a tosser reads them."""
    with open(path, "rb") as f:
        data = f.read()
    words = struct.unpack_from("<13H", data, 164)
    text = data[190:].split(b"\0", 1)[0]
    lines = text.split(b"\r")
    kludge = {}
    for line in lines:
        m = re.match(rb"\x01(INTL|FMPT|TOPT) ?(.*)", line)
        if m:
            kludge[m.group(1)] = m.group(2).decode("ascii", "replace").strip()
    to_addr = from_addr = None
    if b"INTL" in kludge:
        to_addr, from_addr = kludge[b"INTL"].split()
    else:
        to_addr = "?:%d/%d" % (words[5], words[1])
        from_addr = "?:%d/%d" % (words[4], words[2])
    return {
        "from": cfield(data, 0, 36), "to": cfield(data, 36, 36),
        "subject": cfield(data, 72, 72),
        "from_addr": "%s.%s" % (from_addr, kludge.get(b"FMPT", "0")),
        "to_addr": "%s.%s" % (to_addr, kludge.get(b"TOPT", "0")),
        "attribute": words[11], "lines": lines,
    }


def messages(netmail):
    """{file name: message} of the N.msg files of a netmail directory, the
    tosser's 1.msg left out."""
    out = {}
    for name in sorted(os.listdir(netmail)):
        stem, ext = os.path.splitext(name)
        if ext.lower() == ".msg" and stem.isdigit() and stem != "1":
            out[name] = read_message(os.path.join(netmail, name))
    return out


def write_netmail(path, from_name, from_addr, to_name, to_addr, subject, body):
    """A netmail as a mail editor on the neighbour writes it: Local, Private,
    INTL and MSGID, lines ending in CR."""
    fz, fnet, fnode = re.match(r"(\d+):(\d+)/(\d+)$", from_addr).groups()
    tz, tnet, tnode = re.match(r"(\d+):(\d+)/(\d+)$", to_addr).groups()

    def field(text, size):
        raw = text.encode("cp437")
        return raw + b"\0" * (size - len(raw))

    header = (field(from_name, 36) + field(to_name, 36) + field(subject, 72)
              + field(time.strftime("%d %b %y  %H:%M:%S"), 20)
              + struct.pack("<13H", 0, int(tnode), int(fnode), 0, int(fnet), int(tnet),
                            int(tz), int(fz), 0, 0, 0, ATTR_LOCAL | ATTR_PRIVATE, 0))
    text = ("\x01INTL %s %s\r\x01MSGID: %s 6b200001\r%s" % (
        to_addr, from_addr, from_addr, body.replace("\n", "\r"))).encode("cp437")
    with open(path, "wb") as f:
        f.write(header + text + b"\0")


# ---------------------------------------------------------------------------
# The systems

def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rooted(text, root):
    """The guide's file with every absolute path of the node's file system
    (/etc, /var, /usr/local) moved under root."""
    return re.sub(r"(?<![\w./-])/(etc|var|usr/local)/", root + r"/\1/", text)


def run(args, env, what, timeout=WAIT):
    try:
        p = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure("%s did not end within %d seconds" % (what, timeout))
    if p.returncode != 0:
        raise Failure("%s ended with status %d:\n%s" % (
            what, p.returncode, p.stdout.decode("latin-1")))
    return p.stdout.decode("latin-1")


class System:
    """A FidoNet system under its own root: CrashMail II and binkd."""

    def __init__(self, root, address, port):
        self.root, self.address, self.port = root, address, port
        self.spool = os.path.join(root, "var/spool/ftn")
        self.netmail = os.path.join(self.spool, "netmail")
        self.inbound = os.path.join(self.spool, "inb")
        self.outbound = os.path.join(self.spool, "outb")
        self.prefs = os.path.join(root, "etc/ftn/crashmail.prefs")
        self.binkd_cfg = os.path.join(root, "etc/binkd/binkd.cfg")
        self.env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C", "TZ": "UTC"}
        # The directories of the guide's setup step, under the root.
        for d in ("etc/ftn", "etc/binkd", "etc/halvek", "usr/local/bin",
                  "var/log/ftn", "var/log/binkd", "var/log/halvek",
                  "var/spool/ftn/inb", "var/spool/ftn/insecure", "var/spool/ftn/outb",
                  "var/spool/ftn/tmp", "var/spool/ftn/packets", "var/spool/ftn/crashmail",
                  "var/spool/ftn/netmail", "var/spool/ftn/bad"):
            os.makedirs(os.path.join(root, d), exist_ok=True)

    def write_own_config(self, uplink, uplink_port, password):
        """CrashMail and binkd of a system that only polls (neighbour, point)."""
        s = self.spool
        with open(self.prefs, "w") as f:
            f.write("\n".join([
                'SYSOP "Sysop of %s"' % self.address,
                'LOGFILE "%s/crashmail.log"' % os.path.join(self.root, "var/log/ftn"),
                "LOGLEVEL 6",
                'DUPEFILE "%s/crashmail/dupes" 200' % s,
                'INBOUND "%s/inb"' % s, 'OUTBOUND "%s/outb"' % s,
                'TEMPDIR "%s/tmp"' % s, 'CREATEPKTDIR "%s/tmp"' % s,
                'PACKETDIR "%s/packets"' % s, 'STATSFILE "%s/crashmail/stats"' % s,
                "MSG_HIGHWATER",
                "AKA %s" % self.address,
                'ROUTE "*:*/*.*" "%s" %s' % (uplink, self.address),
                'NETMAIL "NETMAIL" %s MSG "%s"' % (self.address, self.netmail),
                'AREA "BAD" %s MSG "%s/bad"' % (self.address, s),
                ""]))
        with open(self.binkd_cfg, "w") as f:
            f.write("\n".join([
                "domain fidonet %s 2" % self.outbound,
                "address %s@fidonet" % self.address,
                'sysname "%s"' % self.address, 'sysop "Sysop"', 'location "Loopback"',
                "nodeinfo 115200,TCP,BINKP",
                "log %s/binkd.log" % os.path.join(self.root, "var/log/binkd"),
                "loglevel 6", "conlog 0",
                "pid-file %s/binkd.pid" % s,
                "iport %d" % self.port, "bindaddr 127.0.0.1",
                "inbound %s" % self.inbound,
                "inbound-nonsecure %s/insecure" % s,
                "node %s@fidonet 127.0.0.1:%d %s" % (uplink, uplink_port, password),
                ""]))

    def crashmail(self, *args):
        return run(["crashmail", "SETTINGS", self.prefs] + list(args), self.env,
                   "crashmail %s on %s" % (" ".join(args), self.address))

    def poll(self, node):
        """One session with node; binkd -p ends when it is over."""
        return run(["binkd", "-p", "-P", node, self.binkd_cfg], self.env,
                   "binkd of %s polling %s" % (self.address, node))

    def outbound_files(self):
        out = []
        for d, _, files in os.walk(self.outbound):
            out += [os.path.relpath(os.path.join(d, f), self.outbound) for f in files]
        return sorted(out)


def jam_netmail(name, text, base):
    """The guide's crashmail.prefs or HALVEK.CFG with the netmail area a JAM
    base at `base` (its path without extension): CrashMail's NETMAIL area of
    type JAM with JAM_HIGHWATER for MSG_HIGHWATER, and Halvek's NETDIR naming
    the base. Other files come back as they are."""
    if name == "crashmail.prefs":
        text, n = re.subn(r'(?m)^NETMAIL "NETMAIL" (\S+) MSG "[^"]*"$',
                          r'NETMAIL "NETMAIL" \1 JAM "%s"' % base, text)
        text, k = re.subn(r"(?m)^MSG_HIGHWATER$", "JAM_HIGHWATER", text)
        if (n, k) != (1, 1):
            raise Failure("examples/node/crashmail.prefs: no NETMAIL MSG or MSG_HIGHWATER line")
    elif name == "HALVEK.CFG":
        text, n = re.subn(r"(?m)^NETDIR .*$", "NETDIR %s" % base, text)
        if n != 1:
            raise Failure("examples/node/HALVEK.CFG: no NETDIR line")
    return text


def make_node(root, port, halvek, jam=False):
    """The node from the guide's files: paths moved under root, binkd's port
    changed and bound to 127.0.0.1, nothing else; with jam, its netmail
    area the JAM base netmail/netmail (see jam_netmail)."""
    node = System(root, NODE, port)
    node.base = os.path.join(node.netmail, "netmail")
    with open(os.path.join(GUIDE, "binkd.cfg")) as f:
        cfg = rooted(f.read(), root)
    cfg, n = re.subn(r"(?m)^iport \d+$", "iport %d\nbindaddr 127.0.0.1" % port, cfg)
    if n != 1:
        raise Failure("examples/node/binkd.cfg has no iport line")
    with open(node.binkd_cfg, "w") as f:
        f.write(cfg)
    for name, target in (("crashmail.prefs", "etc/ftn/crashmail.prefs"),
                         ("HALVEK.CFG", "etc/halvek/HALVEK.CFG"),
                         ("ROUTE.HV", "etc/halvek/ROUTE.HV"),
                         ("after-session", "usr/local/bin/after-session")):
        with open(os.path.join(GUIDE, name), "rb") as f:
            text = rooted(f.read().decode("latin-1"), root)
        if jam:
            text = jam_netmail(name, text, node.base)
        with open(os.path.join(root, target), "wb") as f:
            f.write(text.encode("latin-1"))
    os.chmod(os.path.join(root, "usr/local/bin/after-session"), 0o755)
    # The guide's high-water message, so that no new message becomes 1.msg,
    # which CrashMail never exports. (A JAM base keeps its mark in .jlr.)
    if not jam:
        shutil.copyfile(os.path.join(SOURCE, "examples", "netmail", "1.msg"),
                        os.path.join(node.netmail, "1.msg"))
    # halvek2 as the package installs it, found through PATH; its home is
    # the root's /etc/halvek.
    bindir = os.path.join(root, "usr/bin")
    os.makedirs(bindir)
    os.symlink(halvek, os.path.join(bindir, "halvek2"))
    node.env["PATH"] = bindir + ":" + node.env["PATH"]
    node.env["HALVEK_DIR"] = os.path.join(root, "etc/halvek")
    node.env["NODE_ROOT"] = root
    # A sanitizer build of halvek2 reports with the options of the caller.
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if name in os.environ:
            node.env[name] = os.environ[name]
    return node


class Binkd:
    """The node's binkd, serving on 127.0.0.1 only (-s: it never calls out,
    so the hub's host name in the guide's file is never looked up)."""

    def __init__(self, node):
        self.node = node
        self.output = open(os.path.join(node.root, "binkd.out"), "wb")
        self.proc = subprocess.Popen(["binkd", "-s", node.binkd_cfg], env=node.env,
                                     stdout=self.output, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        deadline = time.monotonic() + WAIT
        while True:
            if self.proc.poll() is not None:
                raise Failure("the node's binkd ended with status %d:\n%s" % (
                    self.proc.returncode, self.text()))
            try:
                socket.create_connection(("127.0.0.1", node.port), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise Failure("the node's binkd does not listen on port %d" % node.port)
                time.sleep(0.1)

    def text(self):
        self.output.flush()
        with open(self.output.name, "rb") as f:
            return f.read().decode("latin-1")

    def stop(self):
        """Stops binkd and the session processes it forked (its process
        group, which is its own process id)."""
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(timeout=10)
        self.output.close()


def hook_runs(node):
    """The process ids of the binkd sessions that started the after-session
    script, from binkd's log."""
    path = os.path.join(node.root, "var/log/binkd/binkd.log")
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        return re.findall(rb"\[(\d+)\] executing `[^']*after-session'", f.read())


def wait_for_hook(node, before):
    """Waits until binkd has started the after-session script once more than
    `before` times and the session that started it has ended (binkd logs
    "rc(PID)=" when a session process ends, after its exec)."""
    deadline = time.monotonic() + WAIT
    log = os.path.join(node.root, "var/log/binkd/binkd.log")
    while True:
        runs = hook_runs(node)
        if len(runs) > before:
            with open(log, "rb") as f:
                if re.search(rb"rc\(" + runs[before] + rb"\)=", f.read()):
                    return
        if time.monotonic() > deadline:
            raise Failure("binkd did not run the after-session script to its end within %d "
                          "seconds (%d runs logged)" % (WAIT, len(runs)))
        time.sleep(0.1)


def run_script(node, *args):
    """The node's after-session script, started as cron would start it; its
    lock waits at most five minutes."""
    return subprocess.run([os.path.join(node.root, "usr/local/bin/after-session")] + list(args),
                          env=node.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=WAIT + 310)


# ---------------------------------------------------------------------------
# The guide's first test netmail

def guide_block(kind, name):
    """The fenced block of doc/running.md marked <!-- KIND: NAME ... -->."""
    with open(RUNNING, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"^<!-- %s: %s\b[^>]*-->\n```[^\n]*\n(.*?)^```$" % (
        re.escape(kind), re.escape(name)), text, re.S | re.M)
    if not m:
        raise Failure("doc/running.md has no block marked <!-- %s: %s -->" % (kind, name))
    return m.group(1)


# What crashwrite shows of the message it wrote.
CRASHWRITE_LINE = re.compile(r"Writing\.\.\.$| (From|  To|Subj|Date): |Appending ")
# The date and time of a log line.
LOG_TIME = re.compile(r"^(.) \d\d [A-Z][a-z][a-z] \d\d:\d\d:\d\d ", re.M)


def first_netmail(node, point, checks):
    """The guide's first test netmail on the freshly set up node, before any
    session: its commands as the guide shows them (as ftn, with the paths
    under the node's root), then the end of Halvek's log and the outbound
    compared with what the guide says they show. The point then polls and
    finds the message readdressed to it."""
    # "Try it as ftn; it must print nothing and end with status 0."
    p = run_script(node)
    checks.equal("after-session tried on the empty node: status", p.returncode, 0)
    checks.equal("after-session tried on the empty node: output", (p.stdout, p.stderr),
                 (b"", b""))

    block = guide_block("commands", "first netmail")
    m = re.fullmatch(r"su ftn -s /bin/sh -c '(.*)'\n", block, re.S)
    if not m:
        raise Failure("the guide's first netmail is not one su ftn -s /bin/sh -c '...':\n" + block)
    out = run(["sh", "-c", rooted(m.group(1), node.root)], node.env,
              "the guide's first netmail commands")
    said = [l for l in out.splitlines() if not CRASHWRITE_LINE.match(l)]
    checks.equal("what the first netmail commands printed besides crashwrite's lines "
                 "(the script nothing, then its status)", said, ["0"])
    checks.true("crashwrite did not show the message: %r" % out, " Subj: First test" in out)
    checks.equal("packets left in the node's inbound", os.listdir(node.inbound), [])

    # The end of Halvek's log, without the date and time.
    want = LOG_TIME.sub(r"\1 ", guide_block("log", "first netmail")).splitlines()
    with open(os.path.join(node.root, "var/log/halvek/halvek.log"), "rb") as f:
        log = f.read().decode("cp437")
    checks.equal("the end of halvek.log after the first netmail",
                 LOG_TIME.sub(r"\1 ", log).splitlines()[-len(want):], want)

    # ls -R of the outbound, the root taken off its paths.
    listing = run(["ls", "-R", node.outbound], node.env, "ls -R of the node's outbound")
    checks.equal("ls -R of the node's outbound after the first netmail",
                  listing.replace(node.root + "/", "/"),
                  guide_block("outbound", "first netmail"))
    packets = {}
    for name in ("00f00005.pnt/00000007.out", "00f00001.out"):
        path = os.path.join(node.outbound, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                packets[name] = f.read()
    checks.true("the point's packet does not hold the message for Point Seven",
                b"Point Seven" in packets.get("00f00005.pnt/00000007.out", b"")
                and b"My first netmail through Halvek." in packets["00f00005.pnt/00000007.out"])
    checks.true("the hub's packet does not hold the copy for Mail Archive",
                b"Mail Archive" in packets.get("00f00001.out", b""))

    # Step 8: the point polls and tosses.
    point.poll(NODE)
    point.crashmail("TOSS")
    got = [m for m in messages(point.netmail).values() if m["subject"] == b"First test"]
    checks.equal("first test netmails at the point", len(got), 1)
    for m in got:
        checks.equal("the first netmail at the point: sender and receiver",
                     (m["from"], m["from_addr"], m["to"], m["to_addr"]),
                     (b"Joe Sysop", "2:240/5.0", b"Point Seven", "2:240/5.7"))
        checks.true("the first netmail lost its text on the way: %r" % m["lines"],
                    b"My first netmail through Halvek." in m["lines"])


# ---------------------------------------------------------------------------
# The test

class Checks:
    def __init__(self):
        self.failures = []

    def equal(self, what, got, want):
        if got != want:
            self.failures.append("%s: got %r, want %r" % (what, got, want))

    def true(self, what, ok):
        if not ok:
            self.failures.append(what)


def show(messages_by_name):
    return "\n".join("  %s: %s @ %s -> %s @ %s [%04x] %s" % (
        n, m["from"].decode("cp437"), m["from_addr"], m["to"].decode("cp437"), m["to_addr"],
        m["attribute"], m["subject"].decode("cp437")) for n, m in messages_by_name.items())


def loopback(scratch, halvek):
    checks = Checks()
    neighbour = System(os.path.join(scratch, "neighbour"), NEIGHBOUR, free_port())
    point = System(os.path.join(scratch, "point"), POINT, free_port())
    node = make_node(os.path.join(scratch, "node"), free_port(), halvek)
    neighbour.write_own_config(NODE, node.port, HUB_PASSWORD)
    point.write_own_config(NODE, node.port, POINT_PASSWORD)

    binkd = Binkd(node)
    try:
        first_netmail(node, point, checks)

        # Round 1. The neighbour's sysop writes to the sysop of the node.
        write_netmail(os.path.join(neighbour.netmail, "2.msg"), "Nils Nachbar", NEIGHBOUR,
                      "Sysop", NODE, "Loopback test", "Hello Sysop,\nthis went through binkd.\n")
        neighbour.crashmail("SCAN")
        checks.true("the neighbour's CrashMail exported nothing: %s" % neighbour.outbound_files(),
                    neighbour.outbound_files())
        neighbour.poll(NODE)
        wait_for_hook(node, 0)
        node_out = node.outbound_files()
        point.poll(NODE)
        point.crashmail("TOSS")
        neighbour.poll(NODE)
        neighbour.crashmail("TOSS")

        # The node: the hook was quiet, Halvek acted, the outbound is empty.
        hook_lines = [l for l in binkd.text().splitlines() if "after-session" in l
                      or "halvek" in l.lower()]
        checks.equal("output of the node's after-session", hook_lines, [])
        with open(os.path.join(node.root, "var/log/halvek/halvek.log"), "rb") as f:
            log = f.read()
        checks.true("halvek.log shows no readdress: %r" % log,
                    b"Readressed to Point Seven@2:240/5.7" in log)
        checks.true("halvek.log shows no copy: %r" % log,
                    b"CC sent to Mail Archive@2:240/1.0" in log)
        checks.equal("the node's outbound after round 1 (before the polls: %s)" % node_out,
                      node.outbound_files(), [])

        # The point: the message, readdressed (beside the first test netmail).
        at_point = messages(point.netmail)
        round1 = [m for m in at_point.values() if m["subject"] == b"Loopback test"]
        checks.equal("messages of round 1 at the point:\n%s\n" % show(at_point), len(round1), 1)
        for m in round1:
            checks.equal("sender at the point", (m["from"], m["from_addr"]),
                         (b"Nils Nachbar", "2:240/1.0"))
            checks.equal("receiver at the point", (m["to"], m["to_addr"]),
                         (b"Point Seven", "2:240/5.7"))
            checks.equal("subject at the point", m["subject"], b"Loopback test")
            checks.true("no Via line of Halvek at the point: %r" % m["lines"], VIA in m["lines"])
            checks.true("text lost on the way: %r" % m["lines"],
                        b"this went through binkd." in m["lines"])

        # The neighbour: its own message (sent) and the carbon copy, beside
        # the copy of the first test netmail.
        at_neighbour = messages(neighbour.netmail)
        copies = {n: m for n, m in at_neighbour.items()
                  if m["to"] != b"Sysop" and m["subject"] == b"Loopback test"}
        checks.equal("copies at the neighbour:\n%s\n" % show(at_neighbour), len(copies), 1)
        first_copies = [m for m in at_neighbour.values() if m["subject"] == b"First test"]
        checks.equal("copies of the first test netmail at the neighbour",
                     [(m["to"], m["to_addr"]) for m in first_copies],
                     [(b"Mail Archive", "2:240/1.0")])
        for m in copies.values():
            checks.equal("sender of the copy", (m["from"], m["from_addr"]),
                         (b"Nils Nachbar", "2:240/1.0"))
            checks.equal("receiver of the copy", (m["to"], m["to_addr"]),
                         (b"Mail Archive", "2:240/1.0"))
            checks.true("the copy has lost the text: %r" % m["lines"],
                        b"this went through binkd." in m["lines"])

        # Round 2: the script again (as cron would run it), then both poll
        # and toss once more. Nothing arrives twice.
        p = run_script(node)
        checks.equal("after-session with nothing to do: status", p.returncode, 0)
        checks.equal("after-session with nothing to do: output", (p.stdout, p.stderr),
                     (b"", b""))
        checks.equal("the node's outbound after the second run", node.outbound_files(), [])
        point.poll(NODE)
        point.crashmail("TOSS")
        neighbour.poll(NODE)
        neighbour.crashmail("TOSS")
        checks.equal("messages at the point after round 2", sorted(messages(point.netmail)),
                     sorted(at_point))
        checks.equal("messages at the neighbour after round 2",
                     sorted(messages(neighbour.netmail)), sorted(at_neighbour))
        checks.equal("the neighbour's BAD area", os.listdir(os.path.join(neighbour.spool, "bad")),
                     [])
        checks.equal("the point's BAD area", os.listdir(os.path.join(point.spool, "bad")), [])
        checks.equal("the node's BAD area", os.listdir(os.path.join(node.spool, "bad")), [])
        checks.equal("after-session runs started by binkd", len(hook_runs(node)), 1)

        # Round 3: the sysop deleted the readdressed messages on the node and
        # the daily renumbering closes the gaps (the copies become 2.msg and
        # 3.msg), so
        # CrashMail's old mark in 1.msg now lies above the highest message.
        # The script's renumbering writes a new mark: the next netmail from
        # the neighbour, tossed under a number below the old mark, still
        # reaches the point.
        readdressed = [n for n, m in messages(node.netmail).items() if m["to"] == b"Point Seven"]
        checks.equal("readdressed messages on the node", len(readdressed), 2)
        for n in readdressed:
            os.remove(os.path.join(node.netmail, n))
        p = run_script(node, "renumber")
        checks.equal("after-session renumber: status", p.returncode, 0)
        checks.equal("after-session renumber: output", (p.stdout, p.stderr), (b"", b""))
        checks.equal("the node's netmail after renumbering", sorted(messages(node.netmail)),
                     ["2.msg", "3.msg"])
        checks.true("no high-water message after renumbering",
                    os.path.exists(os.path.join(node.netmail, "1.msg")))
        write_netmail(os.path.join(neighbour.netmail, "4.msg"), "Nils Nachbar", NEIGHBOUR,
                      "Sysop", NODE, "After the renumbering", "Still there?\n")
        neighbour.crashmail("SCAN")
        neighbour.poll(NODE)
        wait_for_hook(node, 1)
        point.poll(NODE)
        point.crashmail("TOSS")
        subjects = sorted(m["subject"] for m in messages(point.netmail).values())
        checks.equal("subjects at the point after round 3", subjects,
                     [b"After the renumbering", b"First test", b"Loopback test"])

        # A message Halvek skips is mailed by cron, although all steps end
        # with 0: an empty file, as a crashed tosser leaves it.
        empty = os.path.join(node.netmail, "15.msg")
        with open(empty, "wb"):
            pass
        p = run_script(node)
        checks.equal("after-session beside an empty message: status", p.returncode, 0)
        checks.equal("after-session beside an empty message: output", (p.stdout, p.stderr),
                     (b"", b"halvek2: Error: 15.msg is too short to be a message, skipped!\n"))
        checks.true("the empty message is gone", os.path.exists(empty))
        os.remove(empty)

        # Loud when something is wrong: a busy marker that a stopped run
        # left behind makes the script fail with Halvek's status.
        with open(os.path.join(node.env["HALVEK_DIR"], "HVBUSY.1"), "w"):
            pass
        p = run_script(node)
        checks.equal("after-session beside a busy marker: status", p.returncode, 75)
        checks.equal("after-session beside a busy marker: standard output", p.stdout, b"")
        checks.true("after-session beside a busy marker does not say so: %r" % p.stderr,
                    b"Another copy of Halvek is currently active" in p.stderr
                    and b"after-session: halvek2 ended with status 75" in p.stderr)
    finally:
        binkd.stop()
    return checks.failures


# ---------------------------------------------------------------------------
# The same node with its netmail area in a JAM base

def jam_base(node, checks, step):
    """The node's JAM base, read by the JAM layout; what is wrong with it
    is a failure of `step`."""
    import jamread
    base = jamread.read_base(node.base)
    for problem in jamread.check(base):
        checks.true("the node's JAM base after %s: %s" % (step, problem), False)
    return base


def jam_loopback(scratch, halvek):
    """The node of the guide with CrashMail's netmail area a JAM base: the
    neighbour sends a netmail to Sysop over binkd, the after-session script
    tosses it into the base, halvek2 readdresses it to the point and
    copies it to the hub, SCAN exports; the point polls.

    The neighbour packs the netmail itself (as a mail packer does) instead
    of having CrashMail SCAN it: CrashMail II 1.7 adds its Via line, which
    the node tosses into an FTSKLUDGE subfield, and that alone puts the
    readdressed header's SubfieldLen into 128..255, where the node's
    CrashMail fails to read it. Names, subject and text are short for the
    same reason. Of the carbon copy CrashMail exports nothing today (it
    passes over the message after one it exported): asserted, and printed
    as its known limit, so that this fails when it changes either way."""
    import jamread as J
    import jamtrip
    import tosser
    checks = Checks()
    neighbour = System(os.path.join(scratch, "neighbour"), NEIGHBOUR, free_port())
    point = System(os.path.join(scratch, "point"), POINT, free_port())
    node = make_node(os.path.join(scratch, "node"), free_port(), halvek, jam=True)
    neighbour.write_own_config(NODE, node.port, HUB_PASSWORD)
    point.write_own_config(NODE, node.port, POINT_PASSWORD)
    subject, body = b"JAM loop", b"Hi Sysop, through binkd.\r"
    mail = jamtrip.Mail(b"Nils", b"Sysop", subject, body, from_addr=NEIGHBOUR)
    with open(os.path.join(neighbour.outbound, "00f00005.out"), "wb") as f:
        f.write(tosser.packet([mail], orig=NEIGHBOUR))

    def at_point():
        return [m for m in messages(point.netmail).values() if m["subject"] == subject]

    binkd = Binkd(node)
    try:
        neighbour.poll(NODE)
        wait_for_hook(node, 0)
        checks.equal("the neighbour's outbound after its poll", neighbour.outbound_files(), [])
        hook_lines = [l for l in binkd.text().splitlines() if "after-session" in l
                      or "halvek" in l.lower()]
        checks.equal("output of the node's after-session (JAM)", hook_lines, [])
        base = jam_base(node, checks, "the after-session script")
        live = [m for m in base.messages if m and m.fixed]
        checks.equal("messages in the node's JAM base",
                     [(m.field(J.RECEIVERNAME), m.field(J.DADDRESS)) for m in live],
                     [(b"Point Seven", POINT.encode()), (b"Mail Archive", NEIGHBOUR.encode())])
        if len(live) == 2:
            readdressed, copy = live
            checks.equal("the readdressed message: Local and Sent once SCAN exported it",
                         readdressed.attribute & (J.MSG_LOCAL | J.MSG_SENT | J.MSG_DELETED),
                         J.MSG_LOCAL | J.MSG_SENT)
            # CrashMail II 1.7's known limit: the copy, right after the
            # message it exported, is passed over and stays to be exported.
            checks.equal("the carbon copy in the base (CrashMail does not export it)",
                         copy.attribute & (J.MSG_LOCAL | J.MSG_SENT | J.MSG_DELETED),
                         J.MSG_LOCAL)
            print("loopback --jam: the carbon copy stays in the node's JAM base, not exported: "
                  "CrashMail II 1.7's known limit (it passes over the message after one it "
                  "exported)")
        node_out = node.outbound_files()
        checks.equal("the node's outbound after the hook (JAM)", node_out,
                     [tosser.POINT_PACKET])

        point.poll(NODE)
        point.crashmail("TOSS")
        got = at_point()
        with open(os.path.join(node.root, "var/log/ftn/crashmail.log"), "rb") as f:
            unread = re.findall(rb"Failed to read message #\d+", f.read())
        checks.equal("the JAM round's netmails at the point (the node's CrashMail: %s)" % (
            b", ".join(unread).decode() or "read all it scanned"), len(got), 1)
        for m in got:
            # CrashMail writes no INTL within the zone: compared without it.
            checks.equal("the JAM round's netmail at the point",
                         (m["from"], m["from_addr"].split(":")[-1], m["to"],
                          m["to_addr"].split(":")[-1]),
                         (b"Nils", "240/1.0", b"Point Seven", "240/5.7"))
            checks.true("the JAM round's text lost on the way: %r" % m["lines"],
                        body.rstrip(b"\r") in m["lines"])
            # Known limit: CrashMail writes its own Via line, none from the
            # TRACE subfield that carries Halvek's.
            checks.true("a Via line of Halvek at the point, from JAM's TRACE: CrashMail now "
                        "writes one (%r)" % m["lines"], VIA not in m["lines"])
            checks.true("no Via line of the node's CrashMail at the point: %r" % m["lines"],
                        any(re.match(rb"\x01Via 2:240/5 @\d{8}\.\d{6} CrashMail II", l)
                            for l in m["lines"]))

        # Once more, as cron would run the script; then both poll: nothing
        # arrives twice and the copy stays where it is.
        p = run_script(node)
        checks.equal("after-session on the JAM node with nothing to do",
                     (p.returncode, p.stdout, p.stderr), (0, b"", b""))
        again = jam_base(node, checks, "the second after-session run")
        checks.equal("the node's JAM base changed by the second run",
                     [(m.number, m.raw, m.text) for m in again.messages if m],
                     [(m.number, m.raw, m.text) for m in base.messages if m])
        checks.equal("the node's outbound after the second run (JAM)", node.outbound_files(),
                     [])
        point.poll(NODE)
        point.crashmail("TOSS")
        neighbour.poll(NODE)
        neighbour.crashmail("TOSS")
        checks.equal("the JAM round's netmails at the point after a second poll",
                     len(at_point()), 1)
        checks.equal("carbon copies at the neighbour (CrashMail does not export it)",
                     [m["to"] for m in messages(neighbour.netmail).values()], [])
        jam_base(node, checks, "the polls")
        for system in (node, point, neighbour):
            checks.equal("the BAD area of %s" % system.address,
                         os.listdir(os.path.join(system.spool, "bad")), [])
    finally:
        binkd.stop()
    return checks.failures


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--halvek", required=True)
    ap.add_argument("--keep", help="build the systems in DIR and leave them there")
    ap.add_argument("--jam", action="store_true",
                    help="only the round with the node's netmail area in a JAM base")
    args = ap.parse_args(argv)
    for tool in ("binkd", "crashmail", "flock"):
        if not shutil.which(tool, path="/usr/sbin:/usr/bin:/sbin:/bin"):
            print("loopback: %s is not installed" % tool, file=sys.stderr)
            return 1
    # Short: HALVEK.CFG's NETDIR takes at most 53 characters.
    scratch = args.keep or tempfile.mkdtemp(prefix="hvn-", dir="/tmp")
    os.makedirs(scratch, exist_ok=True)
    failures = []
    try:
        rounds = [] if args.jam else [(loopback, "g")]
        for test, sub in rounds + [(jam_loopback, "j")]:
            try:
                failures += test(os.path.join(scratch, sub), os.path.abspath(args.halvek))
            except Failure as e:
                failures.append(str(e))
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("loopback: FAIL: %s" % f, file=sys.stderr)
    if failures:
        if args.keep:
            print("loopback: the systems are in %s" % scratch, file=sys.stderr)
        return 1
    if not args.jam:
        print("loopback: the guide's first test netmail gave the log and the outbound it "
              "shows; the message reached the point readdressed and its copy the neighbour; "
              "a second round delivered nothing twice; after renumbering mail still leaves; "
              "a busy marker makes the script fail loudly")
    print("loopback: with the netmail area in JAM the message reached the point readdressed, "
          "once; the base stayed readable by the JAM layout")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
