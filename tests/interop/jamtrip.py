#!/usr/bin/env python3
"""Round trip of netmail through CrashMail II and Halvek on a JAM netmail area.

The guide's node (examples/node/: crashmail.prefs, HALVEK.CFG, ROUTE.HV with
its example rules), every path moved under a scratch root, with CrashMail's
NETMAIL area a JAM base (JAM_HIGHWATER for MSG_HIGHWATER) and NETDIR naming
that base. CrashMail TOSSes a packet of mail to Sysop, robot mail and node
mail into it, halvek2 applies the rules, CrashMail SCANs; the outbound
packets are read back (pktread.py), the base with jamread.py.

Checked: the readdressed message leaves for the point and its carbon copy
for the hub, each once, their texts whole, with this system's Via line as
CrashMail writes it from the TRACE subfield; robot mail is deleted, its
index entry kept; every other header, index record and text of the base is
byte for byte what CrashMail tossed; every message of the base reads by the
JAM-001 layout after halvek2 and after the SCAN; a second halvek2 changes
nothing.

What CrashMail II 1.7 does with such a base today, asserted here so that
the test fails when it changes either way (each corpus lists the messages
CrashMail fails to read, "Failed to read message #N", and what it exports):
  - It writes no Via line from a TRACE subfield: the exported message has
    CrashMail's own "Via 2:240/5 @YYYYMMDD.HHMMSS CrashMail II/Linux 1.7"
    and nothing of Halvek's.
  - It fails to read many messages marked for export, its own tossed ones
    too once only their attribute is flipped (valgrind: a malloc of a
    negative size, -128). Alone in a base of bases written by this test,
    the length of the text decides (128..255 bytes fail, 255 aborts it,
    32768..65535 fail), and the subfields' (a SubfieldLen or DatLen with
    its low byte in 128..255 mostly fails); in a base of several messages
    it also depends on where the headers lie: the same header passes or
    fails with its place in .jhr, whatever the order of its subfields.
  - It passes over the message numbered 2 after it exported number 1,
    saying nothing (its own tossed mail too): a carbon copy there is never
    exported.
Corpora:
  single     one message to Sysop, short: the readdressed message leaves for
             the point; its copy, number 2, is passed over.
  realistic  the mail of tests/tosser (subject, MSGID, three lines of text)
             with node and robot mail: CrashMail reads none of the rewritten
             messages and copies.

Usage: jamtrip.py --halvek PATH [--keep]
Every process is started with a timeout. Standard library only.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
GUIDE = os.path.join(SOURCE, "examples", "node")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "node"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "tosser"))
import jamread as J  # noqa: E402
import loopback  # noqa: E402
import pktread  # noqa: E402
import tosser  # noqa: E402

NODE, POINT, HUB = "2:240/5", "2:240/5.7", "2:240/1"
TIMEOUT = 60
VERSION = b"Halvek V0.93\xe1"
# The only Via line of this system on an exported message: CrashMail's own;
# it writes none from the TRACE subfield.
VIA = re.compile(rb"^Via 2:240/5 @\d{8}\.\d{6} CrashMail II/Linux 1\.7$")


class Failure(Exception):
    pass


class Mail:
    """What tosser.packet() needs of a message."""

    def __init__(self, from_name, to_name, subject, body, kludges=b"", from_addr="2:250/10",
                 to_addr=NODE):
        self.from_name, self.to_name, self.subject = from_name, to_name, subject
        self.from_addr, self.to_addr = from_addr, to_addr
        self.body, self.kludges = body, kludges

    def text(self):
        return b"\x01INTL %s %s\r" % (self.to_addr.encode(), self.from_addr.encode()) + \
            self.kludges + self.body


def single_corpus():
    return [Mail(b"Al", b"Sysop", b"S1",
                 b"Hi Joe, a short note through the node; it fits CrashMail.\r")]


def realistic_corpus():
    out = []
    for serial, kind in enumerate(("sysop", "node", "robot", "sysop"), 1):
        m = tosser.Mail(serial, kind, False)
        out.append(Mail(m.from_name, m.to_name, m.subject, m.body,
                        b"\x01MSGID: %s %08x\r" % (m.from_addr.encode(), 0x5e000000 + serial)))
    return out


class Node:
    def __init__(self, root, halvek, tosser_lock=True):
        self.root, self.halvek = root, halvek
        system = loopback.System(root, NODE, 0)
        self.prefs, self.outbound, self.inbound = system.prefs, system.outbound, system.inbound
        self.spool = system.spool
        self.base = os.path.join(system.netmail, "netmail")
        self.home = os.path.join(root, "etc/halvek")
        for name, target in (("crashmail.prefs", self.prefs),
                             ("HALVEK.CFG", os.path.join(self.home, "HALVEK.CFG")),
                             ("ROUTE.HV", os.path.join(self.home, "ROUTE.HV"))):
            with open(os.path.join(GUIDE, name), "rb") as f:
                text = loopback.rooted(f.read().decode("latin-1"), root)
            if name == "crashmail.prefs":
                text, n = re.subn(r'(?m)^NETMAIL "NETMAIL" (\S+) MSG "[^"]*"$',
                                  r'NETMAIL "NETMAIL" \1 JAM "%s"' % self.base, text)
                text, k = re.subn(r"(?m)^MSG_HIGHWATER$", "JAM_HIGHWATER", text)
                if (n, k) != (1, 1):
                    raise Failure("examples/node/crashmail.prefs: no NETMAIL MSG or "
                                  "MSG_HIGHWATER line")
            if name == "HALVEK.CFG":
                text, n = re.subn(r"(?m)^NETDIR .*$", "NETDIR %s" % self.base, text)
                if n != 1:
                    raise Failure("examples/node/HALVEK.CFG: no NETDIR line")
                if not tosser_lock:
                    text = re.sub(r"(?mi)^TOSSERLOCK .*\n?", "", text)
            with open(target, "wb") as f:
                f.write(text.encode("latin-1"))
        self.env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C", "TZ": "UTC",
                    "NO_COLOR": "1", "HALVEK_DIR": self.home}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]

    def run(self, args):
        try:
            p = subprocess.run(args, env=self.env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("%s did not end within %d s" % (" ".join(args), TIMEOUT))
        return p.returncode, p.stdout.decode("latin-1")

    def crashmail(self, command):
        status, out = self.run(["crashmail", "SETTINGS", self.prefs, command])
        if status != 0:
            raise Failure("crashmail %s ended with %d:\n%s" % (command, status, out))
        return out

    def toss(self, mails):
        with open(os.path.join(self.inbound, "00000001.pkt"), "wb") as f:
            f.write(tosser.packet(mails))
        self.crashmail("TOSS")
        if os.listdir(self.inbound):
            raise Failure("CrashMail left %s in the inbound" % os.listdir(self.inbound))


def by_subject(base):
    return {m.field(J.SUBJECT): m for m in base.messages if m and m.fixed}


def record(m):
    """A message as it lies in the base: index record, header, text."""
    return (m.number, m.to_crc, m.offset, m.raw, m.text)


def notice(receiver):
    return tosser.notice(receiver)


def trip(name, root, halvek, mails, unread, exported, keep):
    """One corpus through TOSS, halvek2, SCAN; the failures found. `unread`:
    the numbers CrashMail fails to read today; `exported`: (subject, "point"
    or "hub") of what it exports today."""
    fails = []
    node = Node(root, halvek)
    node.toss(mails)
    tossed = J.read_base(node.base)
    fails += ["after TOSS: %s" % p for p in J.check(tossed)]
    before = by_subject(tossed)
    if len(before) != len(mails):
        raise Failure("%d messages tossed, %d in the base" % (len(mails), len(before)))

    status, out = node.run([halvek])
    if status != 0:
        raise Failure("halvek2 ended with %d:\n%s" % (status, out))
    routed = J.read_base(node.base)
    fails += ["after halvek2: %s" % p for p in J.check(routed)]
    status, again = node.run([halvek])
    if status != 0 or any(record(a) != record(b) for a, b in
                          zip(routed.messages, J.read_base(node.base).messages)):
        fails.append("a second halvek2 (status %d) changed the base:\n%s" % (status, again))

    sysop = [m for m in mails if m.to_name == b"Sysop"]
    # The copies: appended after the tossed messages.
    copies = [m for m in routed.messages[len(mails):] if m]
    if len(routed.messages) != len(mails) + len(sysop) or len(copies) != len(sysop):
        fails.append("%d index records after halvek2, want %d" % (
            len(routed.messages), len(mails) + len(sysop)))
    for mail in mails:
        old = before[mail.subject]
        new = routed.messages[old.number - routed.base_number]
        what = "%s %r" % (name, mail.subject)
        if mail.to_name == b"Olga Node":
            if record(new) != record(old):
                fails.append("%s: node mail changed by halvek2" % what)
        elif mail.to_name == b"Robot":
            if not new.deleted or new.offset != old.offset:
                fails.append("%s: robot mail not deleted in place (attribute %08x)" % (
                    what, new.attribute))
            elif (new.raw[:52] + new.raw[56:], new.text) != (old.raw[:52] + old.raw[56:],
                                                              old.text):
                fails.append("%s: robot mail changed beyond its attribute" % what)
        else:
            got = (new.field(J.RECEIVERNAME), new.field(J.DADDRESS),
                   new.attribute & (J.MSG_LOCAL | J.MSG_SENT), new.text)
            want = (b"Point Seven", POINT.encode(), J.MSG_LOCAL, old.text)
            if got != want:
                fails.append("%s: readdressed %r, want %r" % (what, got[:3], want[:3]))
            if not [t for t in new.fields(J.TRACE) if t.endswith(NODE.encode())]:
                fails.append("%s: no TRACE of this system: %s" % (what, J.show(new)))
            if new.to_crc != J.name_crc(b"Point Seven"):
                fails.append("%s: the index's CRC is not that of the new receiver" % what)
            copy = [c for c in copies if c.field(J.SUBJECT) == mail.subject]
            if len(copy) != 1:
                fails.append("%s: %d copies in the base" % (what, len(copy)))
                continue
            c = copy[0]
            got = (c.field(J.RECEIVERNAME), c.field(J.DADDRESS), c.field(J.SENDERNAME),
                   c.attribute & (J.MSG_LOCAL | J.MSG_SENT | J.MSG_DELETED))
            want = (b"Mail Archive", HUB.encode(), mail.from_name, J.MSG_LOCAL)
            if got != want:
                fails.append("%s: copy %r, want %r" % (what, got, want))
            if c.field(J.MSGID) in (None, old.field(J.MSGID)):
                fails.append("%s: the copy has no MSGID of its own: %s" % (what, J.show(c)))
            if c.text != notice(b"Point Seven@" + POINT.encode()) + old.text:
                fails.append("%s: the copy's text is %r" % (what, c.text[:80]))

    # What CrashMail should read, by its limit, and what it fails to read.
    local = [m for m in routed.messages if m and not m.deleted and m.attribute & J.MSG_LOCAL
             and not m.attribute & J.MSG_SENT]
    scan = node.crashmail("SCAN")
    failed = sorted(int(n) for n in re.findall(r"Failed to read message #(\d+)", scan))
    print("%s: CrashMail II failed to read %d of the %d messages to export%s" % (
        name, len(failed), len(local), " (#%s): its known limit" % ", #".join(
            map(str, failed)) if failed else ""))
    print("%s: CrashMail exported %s" % (name, re.findall(
        r"(?m)^(?:\d+ messages? exported|No messages exported)", scan)))
    if failed != unread:
        fails.append("CrashMail failed to read %s, today it fails on %s:\n%s" % (
            failed, unread, scan))
    scanned = J.read_base(node.base)
    fails += ["after SCAN: %s" % p for p in J.check(scanned)]
    for m in scanned.messages:
        if m and m.number not in (x.number for x in local):
            if record(m) != record(routed.messages[m.number - scanned.base_number]):
                fails.append("SCAN changed message %d, which it does not export" % m.number)

    # The outbound.
    out = pktread.read_all([node.outbound, os.path.join(node.spool, "packets")])
    point = [m for m in out if m.to_name == b"Point Seven"]
    hub = [m for m in out if m.to_name == b"Mail Archive"]
    if len(out) != len(point) + len(hub):
        fails.append("exported to others: %s" % [pktread.listing_line(m) for m in out])
    exports = (("point", point, POINT, tosser.POINT_PACKET, lambda b: b),
               ("hub", hub, HUB + ".0", tosser.HUB_PACKET,
                lambda b: notice(b"Point Seven@" + POINT.encode()) + b))
    for mail in sysop:
        number = before[mail.subject].number
        copy = [c.number for c in copies if c.field(J.SUBJECT) == mail.subject]
        for (role, found, addr, packet, text), n in zip(exports, [number] + copy):
            hits = [m for m in found if m.subject == mail.subject]
            want = 1 if (mail.subject, role) in exported else 0
            if len(hits) != want:
                fails.append("%s %r: to %s %d times, want %d" % (name, mail.subject, addr,
                                                                  len(hits), want))
            for m in hits:
                if (str(m.dest), os.path.relpath(m.packet, node.outbound)) != (addr, packet):
                    fails.append("%r exported to %s in %s" % (mail.subject, m.dest, m.packet))
                if m.body().rstrip(b"\r") != text(mail.body).rstrip(b"\r"):
                    fails.append("%r to %s: text %r" % (mail.subject, addr, m.body()[:200]))
                vias = [v for v in m.control_lines() if v.startswith(b"Via 2:240/5 ")]
                if len(vias) != 1 or not VIA.match(vias[0]):
                    fails.append("%r to %s: Via lines of this system %r" % (
                        mail.subject, addr, vias))
                else:
                    print("%s: %r to %s: CrashMail's Via line %r, none from TRACE" % (
                        name, mail.subject, addr, vias[0].decode("latin-1")))
    if keep:
        print("%s: the node is in %s" % (name, root))
    return fails


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--halvek", required=True)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args(argv)
    if not shutil.which("crashmail", path="/usr/sbin:/usr/bin:/sbin:/bin"):
        print("jamtrip: SKIPPED: crashmail is not installed", file=sys.stderr)
        return 0
    scratch = tempfile.mkdtemp(prefix="hvj-", dir="/tmp")
    fails = []
    try:
        for name, mails, unread, exported in (
                ("single", single_corpus(), [], {(b"S1", "point")}),
                ("realistic", realistic_corpus(), [1, 4, 5, 6], set())):
            try:
                fails += ["%s: %s" % (name, f) for f in trip(
                    name, os.path.join(scratch, name), os.path.abspath(args.halvek), mails,
                    unread, exported, args.keep)]
            except Failure as e:
                fails.append("%s: %s" % (name, e))
    finally:
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)
    for f in fails:
        print("jamtrip: FAIL: %s" % f)
    if fails:
        return 1
    print("jamtrip: JAM round trip through CrashMail II passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
