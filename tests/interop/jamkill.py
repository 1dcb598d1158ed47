#!/usr/bin/env python3
"""halvek2 killed with SIGKILL while it changes a JAM netmail base.

The JAM node of jamtrip.py. A thread feeds packets of the mail of
tests/tosser (mail to Sysop, node mail, robot mail) and runs crashmail TOSS
and SCAN in turn; beside it halvek2 is started again and again and killed
with SIGKILL after a random delay within the time a whole run took. After
each kill the base must read by the JAM-001 layout (index entries pointing
at headers, texts within .jdt, ActiveMsgs counting the headers not
deleted), and the next halvek2, run to its end, must end with 0. At the end
one TOSS, halvek2 and SCAN settle the base, and every message fed is in it
once (robot mail deleted), each copy at least once and at most once more
per kill (a run killed between writing a copy and marking its message
leaves the copy, and the next run makes it again). What CrashMail exports
is not counted: it fails to read most rewritten messages (see jamtrip.py).

Usage: jamkill.py --halvek PATH [--kills N] [--seed N] [--keep]
Every process is started with a timeout and stopped by its process id.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import jamread as J  # noqa: E402
import jamtrip  # noqa: E402
import tosser  # noqa: E402  (found through jamtrip's path)

TIMEOUT = 60


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--halvek", required=True)
    ap.add_argument("--kills", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args(argv)
    if not shutil.which("crashmail", path="/usr/sbin:/usr/bin:/sbin:/bin"):
        print("jamkill: SKIPPED: crashmail is not installed", file=sys.stderr)
        return 0
    rng = random.Random(args.seed)
    scratch = tempfile.mkdtemp(prefix="hvk-", dir="/tmp")
    # JAM's lock alone, as on a node whose tosser takes no other: a killed
    # run's tosser lock, and its clearing by the next run, are the *.MSG
    # kill test's (tests/tosser).
    node = jamtrip.Node(os.path.join(scratch, "node"), os.path.abspath(args.halvek),
                        tosser_lock=False)
    feeder = tosser.Feeder(rng)
    fails, lock, stop = [], threading.Lock(), threading.Event()
    packets = [0]

    def tosser_loop():
        while not stop.is_set():
            packets[0] += 1
            name = os.path.join(node.inbound, "%08x" % packets[0])
            with lock:
                mails = feeder.batch()
            with open(name + ".tmp", "wb") as f:
                f.write(tosser.packet(mails))
            os.rename(name + ".tmp", name + ".pkt")
            for command in ("TOSS", "SCAN"):
                try:
                    with lock:   # the check after a kill reads between two steps
                        node.crashmail(command)
                except jamtrip.Failure as e:
                    fails.append(str(e))
                    return
            stop.wait(0.1)

    start = time.monotonic()
    thread = threading.Thread(target=tosser_loop, daemon=True)
    thread.start()
    run_s, killed, took, markers, stale = 0.05, 0, [], 0, 0
    try:
        for _ in range(args.kills):
            if fails:
                break
            p = subprocess.Popen([node.halvek], env=node.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            try:
                p.wait(timeout=rng.uniform(0, run_s))
            except subprocess.TimeoutExpired:
                os.kill(p.pid, signal.SIGKILL)
                killed += 1
            p.wait(timeout=TIMEOUT)
            # The busy marker of the dead run: the next run takes it over
            # (and, with it, the tosser's lock the dead run held).
            if os.path.exists(os.path.join(node.home, "HVBUSY.1")):
                markers += 1
            # A run writes its changes in batches, the count of active
            # messages last: killed within a batch it may leave that count
            # behind, which the next run puts right under the lock.
            with lock:
                problems = J.check(J.read_base(node.base))
            counts = [p for p in problems if p.startswith("ActiveMsgs")]
            problems = [p for p in problems if not p.startswith("ActiveMsgs")]
            stale += bool(counts)
            if problems:
                fails.append("after a kill: %s" % "; ".join(problems))
                break
            began = time.monotonic()
            status, out = node.run([node.halvek])
            run_s = max(time.monotonic() - began, 0.005)
            took.append(run_s)
            if status != 0:
                fails.append("the run after a kill ended with %d:\n%s" % (status, out))
                break
            if counts:
                with lock:
                    problems = J.check(J.read_base(node.base))
                if problems:
                    fails.append("the run after a kill left: %s" % "; ".join(problems))
                    break
    finally:
        stop.set()
        thread.join(TIMEOUT)
    try:
        node.crashmail("TOSS")
        status, out = node.run([node.halvek])
        if status != 0:
            fails.append("the last halvek2 ended with %d:\n%s" % (status, out))
        node.crashmail("SCAN")
    except jamtrip.Failure as e:
        fails.append(str(e))
    base = J.read_base(node.base)
    fails += ["at the end: %s" % p for p in J.check(base)]
    originals, copies = {}, {}
    for m in base.messages:
        if not m or not m.fixed:
            continue
        tag = tosser.tag_of(m.field(J.SUBJECT) or b"")
        where = copies if m.field(J.RECEIVERNAME) == b"Mail Archive" else originals
        where.setdefault(tag, []).append(m)
    for tag, mail in sorted(feeder.mails.items()):
        if mail.kind == "transit":   # CrashMail routes it on as it tosses
            continue
        mine = originals.get(tag, [])
        if len(mine) != 1:
            fails.append("%s %s: %d times in the base" % (tag.decode(), mail.kind, len(mine)))
            continue
        m = mine[0]
        if (mail.kind == "robot") != m.deleted:
            fails.append("%s %s: deleted %s" % (tag.decode(), mail.kind, m.deleted))
        if mail.kind == "sysop":
            n = len([c for c in copies.get(tag, []) if not c.deleted])
            if m.field(J.RECEIVERNAME) != b"Point Seven" or not 1 <= n <= 1 + killed:
                fails.append("%s: to %r, %d copies" % (tag.decode(), m.field(J.RECEIVERNAME), n))
    twice = sum(1 for t, c in copies.items() if len(c) > 1)
    print("jamkill: %.0f s, %d messages in %d packets, halvek2 killed %d times (runs took "
          "median %.3f s), %d busy markers of killed runs taken over, %d counts left "
          "behind and put right, %d copies made twice" % (
              time.monotonic() - start, len(feeder.mails), packets[0], killed,
              sorted(took)[len(took) // 2] if took else 0, markers, stale, twice))
    if args.keep:
        print("jamkill: the node is in %s" % scratch)
    else:
        shutil.rmtree(scratch, ignore_errors=True)
    for f in fails:
        print("jamkill: FAIL: %s" % f)
    if fails:
        return 1
    print("jamkill: after every kill the base read whole and the next run ended with 0; "
          "every message in the base once")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
