#!/usr/bin/env python3
"""How long halvek2 holds the tosser's lock (TOSSERLOCK BUSY), the time a
tosser that looks for its .busy file meanwhile must wait for.

  lock_cost.py HALVEK2 HVGEN WORK [--count N] [--runs R]

On a generated netmail directory of N messages (default 10,000), with the
lock configured on a .busy file in WORK, three cases:

  idle   every message already routed: the run must not take the lock
  few    5 messages for an IN rule to readdress
  many   one message in ten for that rule (1,000 of 10,000)

Each run goes under strace, which records (with --seccomp-bpf, only the
calls that link and remove files stop the program) the moment the .busy
file is linked into place and the moment it is removed; the time between
is the time held. strace's own cost per traced call is counted in (a few
microseconds each). Prints a Markdown table: the median and the largest
time held over the runs, and the whole run's median wall time without
strace for comparison.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

RULE = "IN Coordinator@2:240/0 Coordinator@2:240/0.9\n"
BUSY = "crashmail.prefs.busy"
LINE = re.compile(r"^(?:\[pid\s+\d+\]\s+|\d+\s+)?(\d+\.\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+)")


def prepare(args, case, run):
    """A fresh program and netmail directory for one run of `case`."""
    base = os.path.join(args.work, "lock-%s-%d" % (case, run))
    shutil.rmtree(base, ignore_errors=True)
    prog, net = os.path.join(base, "prog"), os.path.join(base, "net")
    os.makedirs(prog)
    every = {"idle": args.count, "few": args.count // 5, "many": 10}[case]
    subprocess.run([args.hvgen, net, str(args.count), "--cc-every", str(every)],
                   check=True, stdout=subprocess.DEVNULL)
    shutil.copy(args.halvek2, prog)
    # The tosser's configuration file beside its .busy file, as CrashMail's.
    open(os.path.join(base, "crashmail.prefs"), "w").close()
    with open(os.path.join(prog, "HALVEK.CFG"), "w") as f:
        f.write("NETDIR %s\nMAINAKA 2:240/5\nMSGRENUM NO\nTOSSERLOCK BUSY %s\nTOSSERWAIT 0\n"
                % (net, os.path.join(base, BUSY)))
    with open(os.path.join(prog, "ROUTE.HV"), "w") as f:
        f.write(RULE)
    if case == "idle":
        # Routed already: a first run readdresses the few that match.
        halvek(prog)
    return base, prog


def halvek(prog, prefix=()):
    done = subprocess.run(list(prefix) + [os.path.join(prog, "halvek2")], cwd=prog,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True, timeout=300)
    if done.returncode != 0:
        sys.exit("lock_cost: halvek2 ended with %d: %s" % (done.returncode, done.stderr))


def held(base, prog):
    """Seconds the .busy file existed during one traced run, 0 if never."""
    trace = os.path.join(base, "strace.txt")
    halvek(prog, ["strace", "--seccomp-bpf", "-f", "-ttt", "-o", trace,
                  "-e", "trace=link,linkat,unlink,unlinkat"])
    made = gone = None
    for line in open(trace):
        m = LINE.match(line)
        if not m or BUSY not in m.group(3) or int(m.group(4)) < 0:
            continue
        call, when = m.group(2), float(m.group(1))
        if call in ("link", "linkat") and made is None:
            made = when
        elif call in ("unlink", "unlinkat") and made is not None:
            gone = when
    if made is None:
        return 0.0
    if gone is None:
        sys.exit("lock_cost: the .busy file was made and never removed")
    return gone - made


def main():
    p = argparse.ArgumentParser()
    p.add_argument("halvek2")
    p.add_argument("hvgen")
    p.add_argument("work")
    p.add_argument("--count", type=int, default=10000)
    p.add_argument("--runs", type=int, default=5)
    args = p.parse_args()
    if shutil.which("strace") is None:
        sys.exit("lock_cost: strace is needed")
    print("| Case (%d messages) | lock held, median | lock held, max | run, median |"
          % args.count)
    print("|---|---|---|---|")
    for case, what in (("idle", "nothing to change"), ("few", "5 to readdress"),
                       ("many", "{:,} to readdress".format(args.count // 10))):
        holds, walls = [], []
        for run in range(args.runs):
            base, prog = prepare(args, case, run)
            holds.append(held(base, prog))
            base, prog = prepare(args, case, run)
            started = time.monotonic()
            halvek(prog)
            walls.append(time.monotonic() - started)
            shutil.rmtree(base, ignore_errors=True)
        ms = lambda s: "%.1f ms" % (s * 1000) if s else "not taken"
        print("| %s | %s | %s | %s |" % (what, ms(statistics.median(holds)), ms(max(holds)),
                                         ms(statistics.median(walls))))


if __name__ == "__main__":
    main()
