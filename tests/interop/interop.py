#!/usr/bin/env python3
"""Round trip of netmail through a real tosser and Halvek.

CrashMail II makes the input: crashwrite writes packets of netmail and
`crashmail TOSSFILE` tosses them into a netmail area of *.msg files. Halvek
runs over that directory with a route file that uses every rule kind, and
`crashmail SCAN` exports the directory again into outbound packets. The
packets are read back (pktread.py) and every message's names and 4D
addresses, its body and its flavour are checked against what the rules make.

Scenarios:
  crashmail-alone  no Halvek; the test marks the messages for export itself.
                   Proves the corpus, the reader and the expectations.
  one-run          one Halvek run.
  two-runs         two Halvek runs; the second must change nothing.
  renumber         one Halvek run with MSGRENUM YES; every message is still
                   exported, under its new number.
  highwater        CrashMail scans before Halvek runs, so its high-water mark
                   passes the tossed mail: only what lies above it leaves.

Usage: interop.py [--halvek PATH] [--keep DIR] [--only NAME[,NAME]]
                  [--write-corpus-listing]
Without --halvek only crashmail-alone runs. Standard library only.

What CrashMail II 1.7 does, as far as this test relies on it:
  - Tossing writes lower-case N.msg from 2 up (1.msg is its high-water
    slot, written by SCAN with MSG_HIGHWATER). Header names and subject end
    in a NUL with whatever was in memory behind it; zone and point words are
    filled in; the attribute gets Sent and loses Local; the text is the
    packet's, ending in one NUL.
  - crashwrite writes INTL always, FMPT and TOPT for points, MSGID unless
    NOMSGID, and the private attribute. Text lines end in CR.
  - SCAN exports only lower-case N.msg with N >= 2, Local set and Sent
    clear, above the high-water mark kept in 1.msg. It reads the zone, net
    and node of both ends from INTL and the points from FMPT and TOPT; the
    header's zone and point words are not read. It needs a ROUTE line, or the
    message is "lost" to BAD (exit status still 0). A message addressed to an
    AKA is imported again instead of exported, so test addresses stay off
    2:240/5. A rejected packet also gives exit status 0: the test counts
    messages instead of trusting the status.
  - With a second AKA (21:1/100) and a ROUTE line for zone 21, SCAN sends
    zone-21 netmail from that AKA, into the outbound of zone 21.
  - Unpacked netmail goes to a BinkleyTerm outbound: out/ for the AKA's zone,
    out.ZZZ/ for other zones, NNNNnnnn.pnt/ for points; .out normal, .cut
    crash, .hut hold, .dut direct. A file attach is sent direct, the path is
    taken off the subject and the file is listed in the .dlo flow file.
  - SCAN adds its own Via line and sets Sent on every message it exported.
  - The crash attribute makes a .cut packet, hold a .hut. CrashMail reads no
    FLAGS control line: "FLAGS IMM" travels along but does not make the
    message immediate.
  - Netmail without INTL is tossed without one and exported in the AKA's
    zone; an INTL line is taken as it stands, zone 0 included.
  - Highwater: TOSS leaves the mark in 1.msg alone, SCAN moves it to the
    highest number it looked at. Mail that Halvek changes at or below the
    mark is never exported. Halvek's carbon copies go above the highest
    message number, so they are above the mark and leave. On a node with
    MSG_HIGHWATER, Halvek runs between TOSS and SCAN, not after
    "crashmail TOSS SCAN".
"""

import argparse
import hashlib
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import pktread  # noqa: E402

AKA = "2:240/5"
# The node's address in a second network, zone 21, beside FidoNet's zone 2.
AKA21 = "21:1/100"
VERSION = b"0.93\xe1"
CORPUS_LISTING = os.path.join(HERE, "corpus.expected")

# The clock of every tosser run is pinned (faketime), so dates, MSGIDs and
# packet names are the same on every run; message files get fixed mtimes.
DAY = "2024-03-01"
SEED_TIME = DAY + " 11:00:00"
HWM_SCAN_TIME = DAY + " 11:30:00"
CORPUS_MTIME = 1709294400 + 3600  # 2024-03-01 13:00:00 UTC
HALVEK_TIME = DAY + " 14:00:00"
SCAN_TIME = DAY + " 15:00:00"

ATTR_PRIVATE, ATTR_CRASH, ATTR_SENT, ATTR_FILE, ATTR_LOCAL = 0x1, 0x2, 0x8, 0x10, 0x100

LONG_TEXT = "".join(
    "Line %04d of a long netmail text; every line of it must arrive.\n" % i
    for i in range(1, 1101)).encode()


class Mail:
    """One netmail of the corpus, as crashwrite is asked to write it."""

    def __init__(self, key, from_name, from_addr, to_name, to_addr, subject,
                 text=b"Hello.\nThis is the text.\n", msgid=True, attach=False, intl=True):
        self.key = key
        self.from_name, self.from_addr = from_name, from_addr
        self.to_name, self.to_addr = to_name, to_addr
        self.subject, self.text = subject, text
        self.msgid, self.attach = msgid, attach
        # crashwrite always writes INTL; without it the test takes the line
        # out of the packet, as a mail editor that writes INTL only across
        # zones would have written it.
        self.intl = intl


# The seed is an old message of the node, tossed and scanned before the
# corpus so that CrashMail writes its 1.msg. No rule matches it.
SEED = Mail("seed", b"Old Mail", "2:250/50", b"Sysop", AKA, b"Before the test")

# Tossed in this order as 3.msg, 4.msg, ...
CORPUS = [
    Mail("interzone", b"Ann Sender", "1:105/42", b"Bob Receiver", "2:240/99",
         b"Across the zones"),
    Mail("point2point", b"Point One", "2:240/1.1", b"Point Two", "2:241/10.2",
         b"Point to point"),
    Mail("nomsgid", b"Carl Nomsgid", "2:240/7", b"Dora Zonewalker", "2:240/8",
         b"No MSGID here", msgid=False),
    Mail("eightbit", b"J\x81rgen M\x81ller", "3:633/280", b"B\x84rbel Gr\x94\xe1e", "2:240/1",
         b"Gr\x81\xe1e", text=b"Sch\x94ne Gr\x81\xe1e aus dem S\x81den.\n"),
    Mail("long", b"Long Writer", "2:240/1", b"Patient Reader", "2:240/2",
         b"A long text", text=LONG_TEXT),
    Mail("empty", b"Em Pty", "2:240/1", b"Nobody Home", "2:240/4", b"Empty body", text=None),
    Mail("attach", b"Fa Sender", "2:240/1", b"Att Receiver", "2:240/6", b"REPORT.TXT",
         text=b"The report is attached.\n", attach=True),
    Mail("spam", b"Spam Robot", "2:240/1", b"Robot", "2:240/9", b"Buy now"),
    Mail("cc", b"Eve Boss", "2:240/1", b"Frank Staff", "2:240/99.3", b"Meeting"),
    Mail("nointl", b"Gus Local", "2:240/7", b"Hanna Local", "2:240/8", b"Same zone",
         msgid=False, intl=False),
    # Netmail of the second network, readdressed inside it.
    Mail("zone21", b"Zed Sender", "21:1/2", b"Zora Zone", "21:1/3", b"Other network"),
]
FIRST_NUMBER = 3  # 1.msg is the high-water slot, 2.msg the seed

LONG_NEW_SENDER = b"Fabian Anhang-Versender aus Zweivierzig"  # 39 characters

# The route file. Every rule kind; the FLAGS rules make the messages of the
# corpus exportable (+L -S) and match neither the seed (2:250/50) nor 1.msg
# (no INTL: zone 0).
ROUTE_HV = b"\r\n".join([
    b"; round trip through CrashMail II",
    b"LOGFILE ROUTE.LOG",
    b"IN Dora&Zonewalker@2:240/8 Dora&Abroad@1:105/77",
    b"IN B\x84rbel&Gr\x94\xe1e@2:240/1 B\x84rbel&Gr\x94\xe1e@2:240/1.7",
    # Without INTL, MSGID and REPLYTO a message has zone 0 at both ends.
    b"IN Hanna&Local@*:240/8 Hanna&Local@2:240/88.5",
    b"IN Zora&Zone@21:1/3 Zora&Zone@21:1/300",
    b"OUT Point&One@2:240/1.1 *@* Pia Punkt",
    b"OUT Fa&Sender@2:240/1 *@* " + LONG_NEW_SENDER,
    b"FLAGS *@1:*/*.* *@* +L -S",
    b"FLAGS *@*:240/*.* *@* +L -S",
    b"FLAGS *@3:*/*.* *@* +L -S",
    b"FLAGS *@21:*/*.* *@* +L -S",
    b"FLAGS Long&Writer@* *@* +C",
    b"FLAGS Ann&Sender@* *@* +H",
    b"FLAGS Em&Pty@* *@* +I",
    b"CC *@* Frank&Staff@2:240/99.3 Archive@2:240/3.1",
    b"CC2 Em&Pty@2:240/1 *@* Copy&Taker@3:633/1",
    b"CC2 Gus&Local@*:240/7 *@* Copy&Keeper@2:240/77",
    b"KILL *@* Robot@*",
    b"",
])


class Expected:
    """A message that must leave through CrashMail."""

    def __init__(self, source, from_name, from_addr, to_name, to_addr, flavour="normal",
                 copy_of=None, note=None, kludges=()):
        self.source = source          # corpus key of the message it comes from
        self.from_name, self.from_addr = from_name, from_addr
        self.to_name, self.to_addr = to_name, to_addr
        self.flavour = flavour
        self.copy_of = copy_of        # "cc" or "cc2" for a carbon copy
        self.note = note              # the original receiver a CC copy names
        self.kludges = kludges        # control lines it must carry

    def key(self):
        return (self.from_name, full(self.from_addr), self.to_name, full(self.to_addr))

    def line(self):
        return "%s @ %s -> %s @ %s [%s]%s" % (
            show(self.from_name), full(self.from_addr), show(self.to_name), full(self.to_addr),
            self.flavour, " (%s copy of %s)" % (self.copy_of, self.source) if self.copy_of else "")


def full(addr):
    """2:240/1 -> 2:240/1.0"""
    return addr if "." in addr else addr + ".0"


def show(name):
    return name.decode("cp437")


# Corpus messages that a KILL rule deletes.
KILLED = ("spam",)


def expected_crashmail_alone():
    out = []
    for m in CORPUS:
        flavour = "direct" if m.attach else "normal"
        out.append(Expected(m.key, m.from_name, m.from_addr, m.to_name, m.to_addr, flavour))
    return out


def expected_after_halvek():
    """What the route file makes of the corpus."""
    by_key = {m.key: m for m in CORPUS}

    def same(key, flavour="normal"):
        m = by_key[key]
        return Expected(key, m.from_name, m.from_addr, m.to_name, m.to_addr, flavour)

    # CrashMail II reads no FLAGS control line: the IMM mark that a FLAGS
    # rule writes travels with the message but does not make it immediate
    # (an .iut packet); the message leaves with the flavour of its attribute.
    imm = (b"FLAGS IMM",)
    return [
        same("interzone", "hold"),
        Expected("point2point", b"Pia Punkt", "2:240/1.1", b"Point Two", "2:241/10.2"),
        Expected("nomsgid", b"Carl Nomsgid", "2:240/7", b"Dora Abroad", "1:105/77"),
        Expected("eightbit", b"J\x81rgen M\x81ller", "3:633/280", b"B\x84rbel Gr\x94\xe1e",
                 "2:240/1.7"),
        # 70 KB of text: routed whole like any other message (made
        # exportable and crash), and every line of it arrives.
        same("long", "crash"),
        Expected("empty", b"Em Pty", "2:240/1", b"Nobody Home", "2:240/4", kludges=imm),
        Expected("empty", b"Em Pty", "2:240/1", b"Copy Taker", "3:633/1", copy_of="cc2",
                 kludges=imm),
        # A header name holds 35 characters and its NUL.
        Expected("attach", LONG_NEW_SENDER[:35], "2:240/1", b"Att Receiver", "2:240/6",
                 "direct"),
        # spam: killed (KILLED), never leaves.
        same("cc"),
        Expected("cc", b"Eve Boss", "2:240/1", b"Archive", "2:240/3.1", copy_of="cc",
                 note=b"Frank Staff@2:240/99.3"),
        # Intra-zone netmail needs no INTL, and this one has no MSGID either,
        # so Halvek cannot read its zone from the text. CrashMail takes the
        # zones of a message from its INTL line, so the INTL line that the
        # readdress and the carbon copy write must name the origin's real
        # zone, not 0.
        Expected("nointl", b"Gus Local", "2:240/7", b"Hanna Local", "2:240/88.5"),
        Expected("nointl", b"Gus Local", "2:240/7", b"Copy Keeper", "2:240/77", copy_of="cc2"),
        # Readdressed inside zone 21: marked with the node's address there.
        Expected("zone21", b"Zed Sender", "21:1/2", b"Zora Zone", "21:1/300",
                 kludges=(b"Via " + AKA21.encode() + b" Halvek V" + VERSION,)),
    ]


# ---------------------------------------------------------------------------
# Stored messages

def read_msg(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 190:
        raise ValueError("%s: %d bytes, shorter than a message header" % (path, len(data)))
    return data


def cfield(data, offset, size):
    return data[offset:offset + size].split(b"\0", 1)[0]


def msg_fields(data):
    words = struct.unpack_from("<13H", data, 164)
    names = ("timesRead destNode origNode cost origNet destNet destZone origZone "
             "destPoint origPoint replyTo attribute nextReply").split()
    f = dict(zip(names, words))
    f["from"] = cfield(data, 0, 36)
    f["to"] = cfield(data, 36, 36)
    f["subject"] = cfield(data, 72, 72)
    f["date"] = cfield(data, 144, 20)
    f["text"] = data[190:]
    return f


def set_attribute(path, set_bits, clear_bits):
    with open(path, "r+b") as f:
        f.seek(186)
        (attr,) = struct.unpack("<H", f.read(2))
        f.seek(186)
        f.write(struct.pack("<H", (attr | set_bits) & ~clear_bits & 0xFFFF))


def message_numbers(netmail):
    """{number: file name} of the N.msg files (any case)."""
    out = {}
    for name in os.listdir(netmail):
        stem, ext = os.path.splitext(name)
        if ext.lower() == ".msg" and stem.isdigit():
            out[int(stem)] = name
    return out


def escape(raw):
    return "".join(chr(b) if 32 <= b < 127 and b != 92 else "\\x%02x" % b for b in raw)


def text_body(text):
    """A stored message's text as pktread's body(): no control lines, no NUL."""
    m = pktread.PackedMessage()
    m.text = text.split(b"\0", 1)[0]
    return m.body()


def corpus_listing(netmail):
    """Everything meaningful of the tossed directory, one block per file. The
    bytes behind the NUL of a name or subject are left out: CrashMail leaves
    memory contents there."""
    lines = []
    for n, name in sorted(message_numbers(netmail).items()):
        path = os.path.join(netmail, name)
        data = read_msg(path)
        f = msg_fields(data)
        lines.append("%s mtime %d" % (name, int(os.stat(path).st_mtime)))
        for key in ("from", "to", "subject", "date"):
            lines.append("  %s: %s" % (key, escape(f[key])))
        lines.append("  " + " ".join("%s=%d" % (k, f[k]) for k in (
            "destZone destNet destNode destPoint origZone origNet origNode origPoint "
            "timesRead cost replyTo nextReply").split()))
        lines.append("  attribute=%04x" % f["attribute"])
        text = f["text"]
        lines.append("  text: %d bytes, sha1 %s, ends %s" % (
            len(text), hashlib.sha1(text).hexdigest(), escape(text[-2:])))
        m = pktread.PackedMessage()
        m.text = text.split(b"\0", 1)[0]
        for k in m.control_lines():
            lines.append("  kludge: %s" % escape(k))
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------
# CrashMail

class Node:
    """A scratch FidoNet node: CrashMail's folders and configuration."""

    def __init__(self, root):
        self.root = root
        for d in ("inbound", "outbound", "temp", "createpkt", "packets", "netmail", "bad",
                  "write"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        self.netmail = os.path.join(root, "netmail")
        self.bad = os.path.join(root, "bad")
        self.outbound = os.path.join(root, "outbound")
        self.log = os.path.join(root, "crashmail.log")
        self.toss_prefs = os.path.join(root, "toss.prefs")
        self.scan_prefs = os.path.join(root, "scan.prefs")
        common = [
            'SYSOP "Test Sysop"',
            'LOGFILE "%s"' % self.log,
            "LOGLEVEL 6",
            'DUPEFILE "%s" 200' % os.path.join(root, "dupes"),
            # Identical test messages are no dupes.
            "DUPEMODE IGNORE",
            'INBOUND "%s"' % os.path.join(root, "inbound"),
            'OUTBOUND "%s"' % self.outbound,
            'TEMPDIR "%s"' % os.path.join(root, "temp"),
            'CREATEPKTDIR "%s"' % os.path.join(root, "createpkt"),
            'PACKETDIR "%s"' % os.path.join(root, "packets"),
            'STATSFILE "%s"' % os.path.join(root, "stats"),
            # Else a message without text vanishes on tossing.
            "IMPORTEMPTYNETMAIL",
            "MSG_HIGHWATER",
            "AKA %s" % AKA,
            "AKA %s" % AKA21,
            'NETMAIL "NETMAIL" %s MSG "%s"' % (AKA, self.netmail),
            'AREA "BAD" %s MSG "%s"' % (AKA, self.bad),
        ]
        # Tossing imports netmail for any address; exporting routes it
        # straight to its destination.
        write_text(self.toss_prefs, "\n".join(common + ["NOROUTE"]) + "\n")
        write_text(self.scan_prefs, "\n".join(
            common + ['ROUTE "21:*/*.*" "21:*/*.*" %s' % AKA21,
                      'ROUTE "*:*/*.*" "*:*/*.*" %s' % AKA]) + "\n")

    def outbound_dirs(self):
        """The outbound of the AKA's zone and those of the other zones, which
        CrashMail puts beside it (outbound.001 for zone 1)."""
        parent, base = os.path.split(self.outbound)
        return [self.outbound] + sorted(
            os.path.join(parent, d) for d in os.listdir(parent) if d.startswith(base + "."))

    def crashmail(self, when, *args):
        return run_tool(["crashmail"] + list(args), when, self.root)

    def write_packet(self, mail, when, number):
        """crashwrite one netmail into its own folder; returns the packet path."""
        folder = os.path.join(self.root, "write", "%02d-%s" % (number, mail.key))
        os.makedirs(folder)
        args = ["crashwrite", "DIR", folder,
                "FROMNAME", mail.from_name, "FROMADDR", mail.from_addr,
                "TONAME", mail.to_name, "TOADDR", mail.to_addr,
                "SUBJECT", mail.subject]
        if mail.text is not None:
            text_file = os.path.join(folder, "text")
            with open(text_file, "wb") as f:
                f.write(mail.text)
            args += ["TEXT", text_file]
        if not mail.msgid:
            args.append("NOMSGID")
        if mail.attach:
            args.append("FILEATTACH")
        run_tool(args, when, self.root)
        packets = [p for p in os.listdir(folder) if p.endswith(".pkt")]
        if len(packets) != 1:
            raise Failure("crashwrite wrote %d packets for %s" % (len(packets), mail.key))
        packet = os.path.join(folder, packets[0])
        if not mail.intl:
            with open(packet, "rb") as f:
                data = f.read()
            start = data.index(b"\x01INTL ")
            data = data[:start] + data[data.index(b"\r", start) + 1:]
            with open(packet, "wb") as f:
                f.write(data)
        return packet

    def toss(self, packet, when):
        """Tosses one packet and checks that exactly one message arrived
        (CrashMail's exit status is 0 also for a rejected packet)."""
        before = set(message_numbers(self.netmail))
        inbound = os.path.join(self.root, "inbound", os.path.basename(packet))
        shutil.copyfile(packet, inbound)
        self.crashmail(when, "SETTINGS", self.toss_prefs, "TOSSFILE", inbound, "NOSECURITY")
        new = set(message_numbers(self.netmail)) - before
        if len(new) != 1 or os.listdir(self.bad):
            raise Failure("tossing %s gave new messages %s and BAD %s; CrashMail log:\n%s" % (
                packet, sorted(new), os.listdir(self.bad), read_text(self.log)))
        return new.pop()

    def scan(self, when=SCAN_TIME):
        """crashmail SCAN; returns the log lines it wrote."""
        start = os.path.getsize(self.log) if os.path.exists(self.log) else 0
        self.crashmail(when, "SETTINGS", self.scan_prefs, "SCAN")
        with open(self.log, "rb") as f:
            f.seek(start)
            return f.read().splitlines()


def run_tool(args, when, cwd):
    """Runs a CrashMail program with the clock pinned to `when` and address
    space randomisation off, so that it writes the same bytes on every run.
    Raises Failure with its output when it exits non-zero."""
    cmd = ["faketime", "-f", when] + SETARCH + [a if isinstance(a, bytes) else a.encode() for a in args]
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       env=TOOL_ENV)
    if p.returncode != 0:
        raise Failure("%s exited with %d:\n%s" % (
            " ".join(a if isinstance(a, str) else a.decode("latin-1") for a in args),
            p.returncode, p.stdout.decode("latin-1")))
    return p.stdout


def setarch_prefix():
    try:
        machine = os.uname().machine
        p = subprocess.run(["setarch", machine, "-R", "true"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        if p.returncode == 0:
            return ["setarch", machine, "-R"]
    except OSError:
        pass
    return []


SETARCH = setarch_prefix()
TOOL_ENV = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C", "TZ": "UTC"}


def write_text(path, text):
    with open(path, "w") as f:
        f.write(text)


def read_text(path):
    if not os.path.exists(path):
        return "(no %s)" % path
    with open(path, "rb") as f:
        return f.read().decode("cp437", "replace")


class Failure(Exception):
    pass


def make_corpus(root):
    """Tosses the seed, lets SCAN write 1.msg, tosses the corpus. Returns the
    node; its netmail folder is the corpus."""
    node = Node(root)
    n = node.toss(node.write_packet(SEED, SEED_TIME, 0), SEED_TIME)
    if n != 2:
        raise Failure("the seed was tossed as %d.msg, not 2.msg" % n)
    node.scan(HWM_SCAN_TIME)
    if not os.path.exists(os.path.join(node.netmail, "1.msg")):
        raise Failure("SCAN wrote no 1.msg:\n%s" % read_text(node.log))
    for i, mail in enumerate(CORPUS):
        when = "%s 12:%02d:00" % (DAY, i)
        n = node.toss(node.write_packet(mail, when, i + 1), when)
        if n != FIRST_NUMBER + i:
            raise Failure("%s was tossed as %d.msg, not %d.msg" % (mail.key, n, FIRST_NUMBER + i))
    for name in os.listdir(node.netmail):
        os.utime(os.path.join(node.netmail, name), (CORPUS_MTIME, CORPUS_MTIME))
    return node


# ---------------------------------------------------------------------------
# Checks

class Checker:
    def __init__(self, name):
        self.name = name
        self.problems = []

    def fail(self, text):
        self.problems.append(text)

    def ok(self):
        return not self.problems


def notice_body(receiver):
    """The visible start of a CC copy: the notice block."""
    rule = b"-" * 65
    return b"\r".join([b"", rule, b"* Carbon copy created by Halvek V" + VERSION,
                       b"* Original receiver: " + receiver, rule, b"", b""])


def check_exports(check, node, expected, corpus_bodies, corpus_subjects, scan_log,
                  numbers=None, mark=1):
    """Compares what SCAN put into the outbound with `expected`.
    `numbers`, when given, maps (from, to) name pairs to the message number
    each must have been exported under (from CrashMail's log). Messages
    numbered at or below the high-water `mark` are not looked at by SCAN."""
    try:
        got = pktread.read_all(node.outbound_dirs())
    except pktread.PacketError as e:
        check.fail("unreadable packet: %s" % e)
        return
    root = os.path.dirname(node.outbound)

    def got_key(m):
        return (m.from_name, str(m.orig), m.to_name, str(m.dest))

    by_key = {m.key: m for m in CORPUS}
    want = {}
    for e in expected:
        want.setdefault(e.key(), []).append(e)
    have = {}
    for m in got:
        have.setdefault(got_key(m), []).append(m)

    # Messages whose names and addresses are not as expected; a message
    # that left under the expected names but other addresses is shown
    # beside what was expected.
    missing, extra = [], []
    for key in sorted(set(want) | set(have)):
        w, h = want.get(key, []), have.get(key, [])
        missing.extend(w[len(h):])
        extra.extend(h[len(w):])
    for e in missing:
        near = [m for m in extra if (m.from_name, m.to_name) == (e.from_name, e.to_name)]
        if near:
            m = near[0]
            extra.remove(m)
            check.fail("%s -> %s left as %s -> %s, expected %s -> %s: %s" % (
                show(e.from_name), show(e.to_name), m.orig, m.dest, full(e.from_addr),
                full(e.to_addr), pktread.listing_line(m, root)))
        else:
            check.fail("not exported: " + e.line())
    for m in extra:
        check.fail("exported, not expected: " + pktread.listing_line(m, root))

    # Messages that are where they should be: flavour, body, subject, notes.
    for key, ws in want.items():
        for e, m in zip(ws, have.get(key, [])):
            where = pktread.listing_line(m, root)
            if m.flavour != e.flavour:
                check.fail("flavour %s, expected %s: %s" % (m.flavour, e.flavour, where))
            if m.notes:
                check.fail("address lines disagree: %s" % where)
            body = corpus_bodies[e.source]
            if e.copy_of == "cc":
                body = notice_body(e.note) + body
            if m.body() != body:
                cut = len(m.body()) < len(body) and body.startswith(m.body())
                check.fail("body %s (%d bytes exported, %d expected; first difference "
                           "at byte %d): %s" % ("cut short" if cut else "differs", len(m.body()),
                                                len(body), first_difference(m.body(), body),
                                                where))
            if m.subject != corpus_subjects[e.source]:
                check.fail("subject %r, expected %r: %s" % (
                    m.subject, corpus_subjects[e.source], where))
            if m.kludge(b"MSGID:") is None and (e.copy_of or by_key[e.source].msgid):
                check.fail("no MSGID line: %s" % where)
            for k in e.kludges:
                if k not in m.control_lines():
                    check.fail("no %s line: %s" % (k.decode("cp437"), where))

    # Nothing lost to BAD, nothing imported again.
    for name in os.listdir(node.bad):
        check.fail("CrashMail put %s into BAD" % name)
    exported = parse_exports(scan_log)
    if len(exported) != len(got):
        check.fail("CrashMail's log names %d exported messages, the outbound holds %d" % (
            len(exported), len(got)))
    if numbers is not None:
        for names, number in sorted(numbers.items(), key=lambda x: x[1]):
            found = [n for n, f, t in exported if (f, t) == names]
            if found != [number]:
                check.fail("%s -> %s exported as %s, expected #%d" % (
                    show(names[0]), show(names[1]), found or "nothing", number))

    # Every message CrashMail was to export is marked Sent now.
    for n, name in sorted(message_numbers(node.netmail).items()):
        f = msg_fields(read_msg(os.path.join(node.netmail, name)))
        if n > mark and not f["attribute"] & ATTR_SENT:
            check.fail("%s was left behind by SCAN (attribute %04x)" % (name, f["attribute"]))

    # The attached file is on its way.
    flows = []
    for top in node.outbound_dirs():
        for folder, _dirs, files in os.walk(top):
            for name in files:
                if name.lower().endswith(".dlo"):
                    flows.extend(read_text(os.path.join(folder, name)).split())
    attached = [e for e in expected if e.source == "attach"]
    if attached and flows != ["REPORT.TXT"]:
        check.fail("flow files list %s, expected REPORT.TXT" % flows)


EXPORT_LINE = re.compile(rb'Exporting message #(\d+) from "(.*)" to "(.*)" at ')


def parse_exports(log_lines):
    out = []
    for line in log_lines:
        m = EXPORT_LINE.search(line)
        if m:
            out.append((int(m.group(1)), m.group(2), m.group(3)))
    return out


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def snapshot(folder):
    """{name: (bytes, mtime)} of every file in `folder`."""
    out = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            out[name] = (f.read(), os.stat(path).st_mtime_ns)
    return out


def compare_snapshots(check, before, after, what):
    for name in sorted(set(before) | set(after)):
        if name not in after:
            check.fail("%s: %s is gone" % (what, name))
        elif name not in before:
            check.fail("%s: %s appeared" % (what, name))
        elif before[name][0] != after[name][0]:
            check.fail("%s: %s changed (first difference at byte %d)" % (
                what, name, first_difference(before[name][0], after[name][0])))
        elif before[name][1] != after[name][1]:
            check.fail("%s: %s got a new modification time" % (what, name))


# ---------------------------------------------------------------------------
# Halvek

class Halvek:
    def __init__(self, binary, root, netmail, renumber=False):
        self.dir = os.path.join(root, "halvek")
        os.makedirs(self.dir)
        self.program = os.path.join(self.dir, "halvek2")
        shutil.copy2(binary, self.program)
        lines = ["; Halvek between CrashMail's toss and scan", "NETDIR " + netmail,
                 "MAINAKA " + AKA, "AKA " + AKA21]
        if renumber:
            lines.append("MSGRENUM YES")
        write_text(os.path.join(self.dir, "HALVEK.CFG"), "\r\n".join(lines) + "\r\n")
        with open(os.path.join(self.dir, "ROUTE.HV"), "wb") as f:
            f.write(ROUTE_HV)
        self.outputs = []

    def run(self, check):
        env = dict(TOOL_ENV, NO_COLOR="1")
        # A sanitizer build runs too; faketime's preload comes before its
        # runtime.
        asan = os.environ.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
        if "UBSAN_OPTIONS" in os.environ:
            env["UBSAN_OPTIONS"] = os.environ["UBSAN_OPTIONS"]
        p = subprocess.run(["faketime", "-f", HALVEK_TIME, self.program], cwd=self.dir,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        out = p.stdout.decode("cp437", "replace")
        self.outputs.append(out)
        if p.returncode != 0:
            check.fail("halvek2 exited with %d:\n%s" % (p.returncode, out))
        if os.path.exists(os.path.join(self.dir, "HVBUSY.1")):
            check.fail("halvek2 left its busy marker behind")
        return p.returncode == 0

    def report(self):
        text = "".join("--- halvek2 run %d ---\n%s" % (i + 1, o) for i, o in enumerate(self.outputs))
        return text + "--- ROUTE.LOG ---\n" + read_text(os.path.join(self.dir, "ROUTE.LOG"))


def corpus_facts(netmail):
    bodies, subjects = {}, {}
    for i, mail in enumerate(CORPUS):
        f = msg_fields(read_msg(os.path.join(netmail, "%d.msg" % (FIRST_NUMBER + i))))
        bodies[mail.key] = text_body(f["text"])
        subjects[mail.key] = f["subject"]
    return bodies, subjects


def scenario(name, corpus_root, work_root, halvek_binary, keep):
    check = Checker(name)
    root = os.path.join(work_root, name)
    shutil.copytree(corpus_root, root, symlinks=True)
    node = Node(root)  # same folders, configuration written for this root
    bodies, subjects = corpus_facts(node.netmail)
    mark = 1
    if name == "highwater":
        # A SCAN right after the toss, as "crashmail TOSS SCAN" makes it:
        # nothing to export, the high-water mark moves past the new mail.
        node.scan(HWM_SCAN_TIME.replace("11:30", "13:30"))
        mark = msg_fields(read_msg(os.path.join(node.netmail, "1.msg")))["replyTo"]
    untouched = {n: snapshot_file(node.netmail, n) for n in ("1.msg", "2.msg")}
    halvek = None

    if name == "crashmail-alone":
        expected = expected_crashmail_alone()
        for i in range(len(CORPUS)):
            set_attribute(os.path.join(node.netmail, "%d.msg" % (FIRST_NUMBER + i)),
                          ATTR_LOCAL, ATTR_SENT)
        numbers = {(m.from_name, m.to_name): FIRST_NUMBER + i for i, m in enumerate(CORPUS)}
    else:
        expected = expected_after_halvek()
        halvek = Halvek(halvek_binary, root, node.netmail, renumber=(name == "renumber"))
        if halvek.run(check) and name == "two-runs":
            before = snapshot(node.netmail)
            if halvek.run(check):
                compare_snapshots(check, before, snapshot(node.netmail), "second run")
        numbers = expected_numbers(name)
        check_directory_after_halvek(check, node.netmail, name)
        if name == "highwater":
            # CrashMail II exports only messages above the high-water mark
            # kept in 1.msg. What Halvek readdressed, renamed or flagged at
            # or below it never leaves. This is CrashMail's design, not a
            # fault of either program: on a node with MSG_HIGHWATER, Halvek
            # must run between TOSS and SCAN. Carbon copies go above the
            # highest message number, above the mark, and always leave.
            held = {}
            for n, fname in message_numbers(node.netmail).items():
                f = msg_fields(read_msg(os.path.join(node.netmail, fname)))
                held[(f["from"], f["to"])] = n
            for e in expected:
                if e.copy_of and held.get((e.from_name, e.to_name), 0) <= mark:
                    check.fail("copy to %s is not above the high-water mark %d: %s" % (
                        show(e.to_name), mark, held))
            expected = [e for e in expected if held.get((e.from_name, e.to_name), 0) > mark]
            numbers = {(e.from_name, e.to_name): held[(e.from_name, e.to_name)]
                       for e in expected}
            if not expected:
                check.fail("no message above the high-water mark %d: %s" % (mark, held))

    for n, data in untouched.items():
        if snapshot_file(node.netmail, n) != data:
            check.fail("%s was changed; no rule matches it" % n)

    scan_log = node.scan()
    check_exports(check, node, expected, bodies, subjects, scan_log, numbers, mark)

    if not check.ok():
        print("FAIL %s" % name)
        for p in check.problems:
            print("  " + p.replace("\n", "\n  "))
        print("  expected exports:")
        for e in expected:
            print("    " + e.line())
        if halvek:
            print("  " + halvek.report().replace("\n", "\n  "))
        print("  CrashMail SCAN log (without its debug lines):")
        for line in scan_log:
            if not line.startswith(b"D "):
                print("    " + line.decode("cp437"))
        print("  files kept in %s" % root if keep else "  (run with --keep DIR to keep the files)")
    else:
        print("ok   %s" % name)
    return check.ok()


def snapshot_file(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def expected_numbers(name):
    """(from, to) -> message number under which SCAN must export it, for the
    originals. Without renumbering every message keeps its number; with it
    the gap the killed message left is closed. Carbon copies go above the
    highest message number; their order is not pinned here."""
    originals = {e.source: e for e in expected_after_halvek() if not e.copy_of}
    out = {}
    kept = 0
    for i, m in enumerate(CORPUS):
        if m.key in KILLED:
            continue
        if m.key in originals:
            e = originals[m.key]
            out[(e.from_name, e.to_name)] = FIRST_NUMBER + (kept if name == "renumber" else i)
        kept += 1
    return out


def check_directory_after_halvek(check, netmail, name):
    """The message files Halvek leaves: the killed message is gone, every
    other one is there, the copies are lower-case N.msg that CrashMail sees,
    and nothing else is left behind."""
    numbers = message_numbers(netmail)
    copies = sum(1 for e in expected_after_halvek() if e.copy_of)
    want = 2 + len(CORPUS) - len(KILLED) + copies  # 1.msg, the seed, the rest
    if len(numbers) != want:
        check.fail("%d message files after Halvek, expected %d: %s" % (
            len(numbers), want, sorted(numbers.values(), key=lambda f: int(f.split(".")[0]))))
    for n, fname in numbers.items():
        if fname != "%d.msg" % n:
            check.fail("%s is not a lower-case N.msg name; CrashMail will not export it" % fname)
    if name == "renumber" and sorted(numbers) != list(range(1, want + 1)):
        check.fail("renumbered directory has the numbers %s" % sorted(numbers))
    others = [f for f in os.listdir(netmail) if f not in numbers.values()]
    if others:
        check.fail("Halvek left other files in the netmail directory: %s" % sorted(others))


# ---------------------------------------------------------------------------

SCENARIOS = ["crashmail-alone", "one-run", "two-runs", "renumber", "highwater"]


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--halvek", help="the halvek2 program")
    ap.add_argument("--keep", help="work in this new directory and keep it")
    ap.add_argument("--only", help="comma-separated scenarios")
    ap.add_argument("--write-corpus-listing", action="store_true",
                    help="rewrite %s from this run's corpus" % os.path.basename(CORPUS_LISTING))
    args = ap.parse_args(argv[1:])

    names = SCENARIOS if args.halvek else ["crashmail-alone"]
    if args.only:
        names = [n for n in args.only.split(",") if n]
        unknown = [n for n in names if n not in SCENARIOS]
        if unknown:
            ap.error("unknown scenario %s" % unknown)
        if not args.halvek and any(n != "crashmail-alone" for n in names):
            ap.error("--halvek is needed for %s" % names)
    for tool in ("crashwrite", "crashmail", "faketime"):
        if not shutil.which(tool):
            print("interop: %s is not installed" % tool)
            return 1

    if args.keep:
        os.makedirs(args.keep)
        work = os.path.abspath(args.keep)
    else:
        work = tempfile.mkdtemp(prefix="hvi", dir="/tmp")
    passed = failed = 0
    try:
        corpus_root = os.path.join(work, "corpus")
        try:
            node = make_corpus(corpus_root)
        except Failure as e:
            print("FAIL corpus: %s" % e)
            print("interop: 0 passed, 1 failed")
            return 1
        listing = corpus_listing(node.netmail)
        if args.write_corpus_listing:
            write_text(CORPUS_LISTING, listing)
        with open(CORPUS_LISTING) as f:
            want = f.read()
        if listing != want:
            failed += 1
            print("FAIL corpus: the tossed directory differs from %s" % CORPUS_LISTING)
            import difflib
            for line in difflib.unified_diff(want.splitlines(), listing.splitlines(),
                                             "expected", "tossed", lineterm="", n=1):
                print("  " + line)
        else:
            passed += 1
            print("ok   corpus (%d messages tossed, same as %s)" % (
                len(CORPUS) + 1, os.path.basename(CORPUS_LISTING)))
        for name in names:
            try:
                good = scenario(name, corpus_root, work, args.halvek, args.keep)
            except Failure as e:
                print("FAIL %s: %s" % (name, e))
                good = False
            passed += good
            failed += not good
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    print("interop: %d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
