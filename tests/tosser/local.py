#!/usr/bin/env python3
"""Mail written on the node itself leaves it once, beside CrashMail II.

The sysop writes a netmail to Point Seven at his point 2:240/5.7 straight
into the netmail directory, as his editor does: Local, not Sent. CrashMail
exports only what is Local and not Sent and marks what it exported Sent;
the example ROUTE.HV's "FLAGS *@* *@*:240/5.7 +L -S" matches the message,
and Halvek lowers CrashMail's high-water mark below every message it
rewrites, so the next SCAN looks at the message again. Whatever order the
runs come in, the message must reach the point's packet exactly once, and
so must its carbon copy for Mail Archive at the hub (CC) the hub's: a copy
made of a message that already left is new mail and must leave too.

Orders, one fresh node of doc/running.md (tosser.py's Node) each:
  scan-first   SCAN, halvek2, SCAN, halvek2, SCAN: CrashMail exports the
               message before Halvek sees it.
  route-first  halvek2, SCAN, halvek2, SCAN, halvek2, SCAN: Halvek routes
               it before CrashMail exports it.

Usage: local.py --halvek PATH [--keep]
Exit status 1 when the message or its copy leaves another number of times
than once, or a step fails. Every process runs with a timeout;
everything lies under one scratch directory, removed unless --keep.
Standard library only.
"""

import argparse
import os
import shutil
import struct
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import tosser  # noqa: E402
from tosser import pktread  # noqa: E402

ORDERS = {
    "scan-first": ("SCAN", "halvek2", "SCAN", "halvek2", "SCAN"),
    "route-first": ("halvek2", "SCAN", "halvek2", "SCAN", "halvek2", "SCAN"),
}
SUBJECT = b"Local L000001"
ATTR_PRIVATE, ATTR_SENT, ATTR_LOCAL = 0x0001, 0x0008, 0x0100
NAMES = ((0x0001, "Private"), (0x0008, "Sent"), (0x0100, "Local"))


def write_local(path):
    """The sysop's netmail to his point, as his editor stores it: Local and
    Private, not Sent; INTL, TOPT and MSGID."""
    def field(text, size):
        return text + b"\0" * (size - len(text))

    header = (field(b"Joe Sysop", 36) + field(b"Point Seven", 36) + field(SUBJECT, 72)
              + field(time.strftime("%d %b %y  %H:%M:%S").encode(), 20)
              # timesRead, destNode, origNode, cost, origNet, destNet, destZone,
              # origZone, destPoint, origPoint, replyTo, attribute, nextReply
              + struct.pack("<13H", 0, 5, 5, 0, 240, 240, 2, 2, 7, 0, 0,
                            ATTR_LOCAL | ATTR_PRIVATE, 0))
    text = (b"\x01INTL 2:240/5 2:240/5\r\x01TOPT 7\r\x01MSGID: 2:240/5 6c000001\r"
            b"Hello Point,\rwritten on the node, it must reach you once.\r")
    with open(path, "wb") as f:
        f.write(header + text + b"\0")


def attributes(path):
    if not os.path.exists(path):
        return "gone"
    with open(path, "rb") as f:
        word = struct.unpack_from("<H", f.read(190), 186)[0]
    return " ".join(n for bit, n in NAMES if word & bit) or "none"


def copies_held(node):
    """The copies in the netmail directory, with their attributes."""
    return ["%s (%s)" % (name, attributes(os.path.join(node.netmail, name)))
            for name, m in tosser.loopback.messages(node.netmail).items()
            if m["to"] == b"Mail Archive" and m["subject"] == SUBJECT]


def run_order(name, steps, scratch, halvek, procs):
    """(exports to the point, copies exported, what each step left of the
    message, the copies left in the netmail directory) for one order on a
    fresh node; raises tosser.Failure when a step fails."""
    root = os.path.join(scratch, name)
    os.makedirs(root)
    node = tosser.Node(root, halvek, True, procs)
    message = os.path.join(node.netmail, "2.msg")
    write_local(message)
    trail = ["written: " + attributes(message)]
    for step in steps:
        if step == "SCAN":
            node.crashmail("SCAN")
        else:
            status, out = node.run_halvek()
            if status != 0:
                raise tosser.Failure("halvek2 ended with %s:\n%s" % (status, out.strip()))
        if node.tool_errors:
            raise tosser.Failure(node.tool_errors[0])
        trail.append("%s: %s" % (step, attributes(message)))
    to_point = copies = 0
    for m in pktread.read_all([node.outbound]):
        if m.subject != SUBJECT:
            continue
        if m.to_name == b"Point Seven" and str(m.dest) == tosser.POINT:
            to_point += 1
        elif m.to_name == b"Mail Archive":
            copies += 1
        else:
            raise tosser.Failure("exported to %s @ %s" % (m.to_name.decode("cp437"), m.dest))
    return to_point, copies, trail, copies_held(node)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--halvek", required=True, help="the halvek2 program")
    ap.add_argument("--keep", action="store_true", help="keep the scratch directory")
    args = ap.parse_args(argv)
    halvek = os.path.abspath(args.halvek)
    if not shutil.which("crashmail", path="/usr/sbin:/usr/bin:/sbin:/bin"):
        print("local: crashmail is not installed", file=sys.stderr)
        return 1
    # Short: HALVEK.CFG's NETDIR takes at most 53 characters.
    scratch = tempfile.mkdtemp(prefix="hvl-", dir="/tmp")
    procs = tosser.Processes()
    failures = []
    try:
        for name, steps in ORDERS.items():
            try:
                to_point, copies, trail, held = run_order(name, steps, scratch, halvek, procs)
            except tosser.Failure as e:
                failures.append("%s: %s" % (name, e))
                continue
            print("%s: exported %d times to the point, the copy %d times; the message %s; "
                  "copies in the netmail directory: %s" % (
                      name, to_point, copies, "; ".join(trail), ", ".join(held) or "none"))
            if to_point != 1:
                failures.append("%s: the local message left for the point %d times, not once" % (
                    name, to_point))
            if copies != 1:
                failures.append("%s: its copy for Mail Archive left %d times, not once" % (
                    name, copies))
    finally:
        procs.stop_all()
        if args.keep:
            print("local: the nodes are in %s" % scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("local: FAIL: %s" % f)
    if failures:
        return 1
    print("local: the local message left once in %s" % ", ".join(ORDERS))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
