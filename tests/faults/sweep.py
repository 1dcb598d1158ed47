#!/usr/bin/env python3
"""Fault sweep of the real halvek2 at the system-call boundary.

For each scenario (scenario.py) the program runs once under `strace -f` to
list its system calls. Then, for every occurrence K of every system call,
a fresh copy of the scenario runs with that one call failing

    strace -f --seccomp-bpf -e trace=CALL -e inject=CALL:error=EIO:when=K

(and ENOSPC as well for the calls that write: write, pwrite64, fdatasync,
renameat2, linkat, openat with O_CREAT, ...), and a clean run follows. The
strace log of a faulted run must show the call INJECTED, else the run did
not reach it (counted as missed).

After the faulted run:
  a) every message is whole: its original bytes or those of an undisturbed
     run (its time stamp kept); no message lost or there twice; a copy
     (N.mst or a new N.msg) is one of the undisturbed run's copies;
  b) no message that differs from the original (rewritten, moved, a copy)
     lies at or below the high-water mark in 1.msg;
  c) no crashmail.prefs.busy and no .hvtmp-* file left; HVBUSY.1 absent or
     holding a process id;
  d) the status is the error's number, or 0 with the directory complete
     and nothing left behind; a signal or a hang is a finding.
     A few other statuses are documented for a call that failed at a
     given place (78 for a configuration file that cannot be read, 127
     for the dynamic loader) and are accepted there;
After the clean run that follows:
  e) status 0, nothing left behind, the directory as after an undisturbed
     run, and (b) again. A carbon copy made twice because the faulted run
     stopped between writing the copy and writing back its message is the
     one documented exception: counted, not a finding.

A leftover whose very removal was the failing call (unlink of the .busy
file with the error's status, say) cannot be helped by the program: it is
counted apart ("unavoidable"), not a finding; a clean run after a .busy
file left so may end with 75 and touch nothing, as documented.

On the JAM base of the jam scenario the same holds with the base for the
directory: after the faulted run every index entry points at a whole
header with its signature, every text lies within .jdt, activemsgs is the
count (but a run that failed within a batch of changes, which writes the
count last, may leave it behind for the next run to put right: counted
apart), every
message is its original or its routed form and every copy one of the
undisturbed run's, and nothing differs from the original at or below the
mark in netmail.cmhw; after the clean run the base is the undisturbed
run's (TRACE time stamps and the copies' MSGID serials masked), each
index entry's receiver CRC that of its header. A whole header in .jhr
that no index entry points at (appended, then the run stopped before the
index entry) is counted, not a finding: readers go by the index.

Two clean runs (and the listing run) are compared first; what differs
between them (the serial of a copy's MSGID) is all that is normalised.

Usage: sweep.py --halvek PATH [--scenario route,renum,jam] [--jobs N]
                [--sample N --seed S] [--only CALL[,CALL]] [--keep DIR]
Without --sample every occurrence is faulted (the full sweep); with it,
calls with more than N occurrences get N of them, chosen from the seed
(the first and last always among them). Exit status 0: no finding, 1:
findings, 2: the harness could not run. Standard library only.
"""

import argparse
import collections
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import jambase  # noqa: E402
import scenario  # noqa: E402

RUN_TIMEOUT = 30  # seconds, one run of the program with or without strace
ERRNO = {"EIO": 5, "ENOSPC": 28}

# Calls not faulted: strace's own start of the program (execve), the end
# (a failing exit_group leaves glibc to crash on), calls the kernel never
# fails (getpid, gettid, umask, set_tid_address: glibc would take the error
# number for the value), brk (glibc takes any value it returns for the new
# break and writes there), and futex (glibc aborts on an error it cannot
# get, by design).
SKIPPED = {"execve", "exit", "exit_group", "rt_sigreturn", "getpid", "gettid", "umask",
           "set_tid_address", "brk", "futex"}

# Calls that can fail for want of space.
WRITING = {"write", "pwrite64", "writev", "pwritev", "pwritev2", "fsync", "fdatasync",
           "sync_file_range", "rename", "renameat", "renameat2", "link", "linkat",
           "fallocate", "ftruncate", "truncate", "mkdir", "mkdirat", "symlink",
           "symlinkat", "creat"}
CREATING = {"open", "openat", "openat2"}  # when O_CREAT is among the flags

TEMP = re.compile(r"\.hvtmp-")
PID_IN_NAME = re.compile(r"\.hvtmp-\d+-\d+")
MSG_NAME = re.compile(r"^(\d+)\.(msg|mst)$", re.I)
COPY_MSGID = re.compile(rb"(\x01MSGID: [^ \r]+ )[0-9a-fA-F]{8}")
STATUS_LINE = re.compile(r"^(\d+) +(\w+)\((.*)$")


class HarnessError(Exception):
    pass


# ---------------------------------------------------------------------------
# Running the program

def run(argv, env, cwd):
    """(status, stderr); status None after RUN_TIMEOUT (the process group is
    stopped by its id), negative for a signal."""
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            start_new_session=True)
    try:
        _, err = proc.communicate(timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, 9)
        proc.communicate(timeout=RUN_TIMEOUT)
        return None, "(timed out)"
    return proc.returncode, err.decode("utf-8", "replace")


class Slot:
    """One worker's scratch place: every run of it builds its node at the
    same path, so that every run resolves the same paths with the same
    system calls as the listing run."""

    def __init__(self, scratch, index, halvek):
        self.base = os.path.join(scratch, "w%d" % index)
        self.halvek = halvek
        os.makedirs(self.base, exist_ok=True)

    def fresh(self, name):
        root = os.path.join(self.base, "node")
        if os.path.exists(root):
            shutil.rmtree(root)
        os.makedirs(root)
        return scenario.build(root, name)

    def clean_run(self, node, name):
        return run([self.halvek] + scenario.SCENARIOS[name][1], node.env(), node.root)

    def traced_run(self, node, name, strace_args, log):
        argv = (["strace", "-f", "-qq", "-y", "-o", log] + strace_args
                + ["--", self.halvek] + scenario.SCENARIOS[name][1])
        return run(argv, node.env(), node.root)


# ---------------------------------------------------------------------------
# The listing of a run's system calls

class Call:
    def __init__(self, name, index, text, startup):
        self.name = name
        self.index = index  # 1 for the first occurrence of this call
        self.text = text    # the strace line, for the report
        self.startup = startup  # made by the dynamic loader, before the program

    def creates(self):
        return self.name in CREATING and "O_CREAT" in self.text

    def errors(self):
        if self.name in WRITING or self.creates():
            return ["EIO", "ENOSPC"]
        return ["EIO"]


def parse_listing(path):
    """The calls of an `strace -f -y` log, in order, numbered per name. The
    dynamic loader's work ends where it unmaps ld.so.cache."""
    calls, count, pids, startup = [], collections.Counter(), set(), True
    with open(path, errors="replace") as f:
        for line in f:
            m = STATUS_LINE.match(line)
            if not m or "resumed>" in line:
                continue
            pid, name, rest = m.groups()
            pids.add(pid)
            count[name] += 1
            calls.append(Call(name, count[name], name + "(" + rest.rstrip(), startup))
            if name == "munmap":
                startup = False
    if len(pids) > 1:
        raise HarnessError("the program ran as %d processes; when=K counts per process"
                           % len(pids))
    return calls


def short(text, node_root, width=140):
    text = text.replace(node_root + "/", "").replace(node_root, ".")
    text = re.sub(r"^(\d+ )", "", text)
    return text if len(text) <= width else text[:width - 3] + "..."


# ---------------------------------------------------------------------------
# What a node holds after a run

class State:
    """The files of a node's directories after a run: {rel path: bytes} of
    the netmail directory and the names elsewhere."""

    def __init__(self, node):
        self.netmail, self.mtime = {}, {}
        for name in os.listdir(node.netmail):
            path = os.path.join(node.netmail, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    self.netmail[name] = f.read()
                self.mtime[name] = int(os.stat(path).st_mtime)
        self.other = {}
        for label, d in (("home", node.home), ("etc/ftn", node.etc), ("log", node.logdir)):
            self.other[label] = sorted(os.listdir(d))
        self.jam = None
        if scenario.JAM_NAME + ".jhr" in self.netmail:
            self.jam = jambase.read_base(self.netmail, scenario.JAM_NAME)
        marker = os.path.join(node.home, "HVBUSY.1")
        self.marker = None
        if os.path.exists(marker):
            with open(marker, "rb") as f:
                self.marker = f.read()

    def temps(self):
        out = ["netmail/" + n for n in self.netmail if TEMP.match(n)]
        for label, names in self.other.items():
            out += [label + "/" + n for n in names if TEMP.match(n)]
        return sorted(out)

    def busy(self):
        return "crashmail.prefs.busy" in self.other["etc/ftn"]

    def messages(self):
        """{name: bytes} of the N.msg and N.mst files."""
        return {n: d for n, d in self.netmail.items() if MSG_NAME.match(n)}

    def mark(self):
        data = self.netmail.get("1.msg")
        return None if data is None else scenario.mark_of(data)


def is_copy(data):
    return data[190:].startswith(b"\x01PID: Halvek")


def norm(data):
    """A message as two undisturbed runs write it alike: the serial of a
    carbon copy's MSGID (made from the clock) masked."""
    return COPY_MSGID.sub(rb"\1########", data) if is_copy(data) else data


def number(name):
    m = MSG_NAME.match(name)
    return int(m.group(1)) if m and m.group(2).lower() == "msg" else None


class Reference:
    """The scenario's directory before and after an undisturbed run."""

    def __init__(self, name, original, final):
        self.name = name
        self.moves = name == "renum"  # messages change names, not contents
        self.original = original      # {name: bytes}
        self.final = {n: norm(d) for n, d in final.items()}
        self.mark = scenario.mark_of(original["1.msg"])
        self.copies = collections.Counter(
            d for n, d in self.final.items() if n not in original and is_copy(d))


def compare_clean(ref, state, label):
    """Differences of a clean run's directory from the reference."""
    got = {n: norm(d) for n, d in state.messages().items()}
    out = []
    for n in sorted(set(got) | set(ref.final)):
        if got.get(n) != ref.final.get(n):
            out.append("%s: %s differs" % (label, n))
    return out


# ---------------------------------------------------------------------------
# The checks

class Outcome:
    def __init__(self):
        self.findings = []     # (category, detail)
        self.exceptions = []   # documented double copies
        self.unavoidable = []  # leftovers of the failing removal itself
        self.notes = []        # what the program chose to pass over
        self.kind = None       # "error status", "recovered", "other status ..."

    def finding(self, category, detail=""):
        for i, (c, d) in enumerate(self.findings):
            if c == category:
                if detail and detail not in d.split("; "):
                    self.findings[i] = (c, d + "; " + detail if d else detail)
                return
        self.findings.append((category, detail))


def check_high_water(ref, state, out, after):
    """1.msg is the tosser's mark, at most lowered."""
    data = state.netmail.get("1.msg")
    if data is None or state.mark() is None:
        out.finding(after + "1.msg lost or no longer a high-water mark")
        return
    base = bytearray(ref.original["1.msg"])
    base[184:186] = data[184:186]
    if bytes(base) != data or state.mark() > ref.mark:
        out.finding(after + "1.msg changed other than its mark lowered")


def check_messages(ref, state, out, after):
    """(a) against the original and the undisturbed end state."""
    msgs = state.messages()
    check_high_water(ref, state, out, after)
    copies = collections.Counter()
    for name, data in sorted(msgs.items()):
        if name == "1.msg":
            continue
        d = norm(data)
        if name in ref.original or name in ref.final:
            allowed = {norm(x) for x in (ref.original.get(name), ref.final.get(name)) if x}
            if d in allowed:
                if name in ref.original and state.mtime[name] != scenario.FILE_TIME:
                    # A time stamp that cannot be set does not stop a run.
                    out.notes.append(after + "time stamp of a rewritten message not kept")
                if name not in ref.original and is_copy(d):
                    copies[d] += 1
                continue
        if is_copy(d) and d in ref.copies:
            copies[d] += 1  # a copy under another number, or still N.mst
            continue
        out.finding(after + "message neither its old nor its new bytes",
                    "%s, %d bytes" % (name, len(d)))
    if ref.moves:
        want = collections.Counter(d for n, d in ref.original.items() if n != "1.msg")
        have = collections.Counter(d for n, d in msgs.items() if n != "1.msg")
        for d in (want - have):
            out.finding(after + "message lost", scenario.subject_of(d).decode())
        for d in (have - want):
            if d in want:  # other bytes are told above
                out.finding(after + "message there twice", scenario.subject_of(d).decode())
    else:
        for name in ref.original:
            if name in ref.final and name not in msgs:
                out.finding(after + "message lost", name)
    return copies


def check_mark(ref, state, out, after):
    """(b): what differs from the original lies above the mark."""
    mark = state.mark()
    if mark is None:
        return
    for name, data in sorted(state.messages().items()):
        n = number(name)
        if n is None or n == 1 or ref.original.get(name) == data:
            continue
        if n <= mark:
            out.finding(after + "changed message at or below the high-water mark",
                        "%s, mark %d" % (name, mark))


def check_leftovers(state, out, after, tolerated):
    """(c), less the file whose removal was the failing call (`tolerated`:
    "busy", or the serial of a temporary file)."""
    if state.busy():
        if tolerated == "busy":
            out.unavoidable.append("crashmail.prefs.busy")
        else:
            out.finding(after + "tosser's lock crashmail.prefs.busy left")
    for t in state.temps():
        if tolerated and t.endswith("-" + tolerated):
            out.unavoidable.append(t)
        else:
            out.finding(after + "temporary file left", re.sub(r"\d+-\d+$", "*", t))
    if state.marker is not None and not re.fullmatch(rb"\d+\n?", state.marker):
        out.finding(after + "HVBUSY.1 without a process id", repr(state.marker[:20]))


def removal_of(call):
    """What the failing call would have removed: "busy", the serial of a
    temporary file (a run numbers them from 0), or ""."""
    if call.name not in ("unlink", "unlinkat"):
        return ""
    if "crashmail.prefs.busy" in call.text:
        return "busy"
    m = re.search(r"\.hvtmp-\d+-(\d+)", call.text)
    return m.group(1) if m else ""


def judge_status(out, call, error, status, stderr):
    """(d): a signal, a hang or a status other than the error's is a
    finding."""
    code = ERRNO[error]
    if status is None:
        out.finding("hung (no end within %d s)" % RUN_TIMEOUT)
    elif status < 0 and call.startup:
        out.kind = "no start (the dynamic loader failed)"
    elif status < 0:
        out.finding("killed by signal %d" % -status, stderr.strip()[-120:])
    elif status == code:
        out.kind = "error status"
    elif status == 0:
        out.kind = "recovered"
    elif call.startup:
        out.kind = "no start (the dynamic loader failed)"
    elif status == 78 and re.search(r"HALVEK\.CFG|ROUTE\.HV", call.text):
        out.kind = "status 78: a configuration file could not be read"
    elif status == 66 and os.strerror(code) in stderr:
        out.kind = "status 66: the netmail directory unusable, naming the error"
    else:
        out.finding("status %d instead of %d" % (status, code), stderr.strip()[-160:])


def judge(ref, call, error, status, stderr, faulted, clean, clean_status):
    if ref.name == "jam":
        return judge_jam(ref, call, error, status, stderr, faulted, clean, clean_status)
    out = Outcome()
    code = ERRNO[error]
    tolerated = removal_of(call) if status == code else ""
    judge_status(out, call, error, status, stderr)

    # (a) (b) (c) after the faulted run
    copies = check_messages(ref, faulted, out, "")
    check_mark(ref, faulted, out, "")
    check_leftovers(faulted, out, "", tolerated)
    for d, n in copies.items():
        if n > ref.copies[d]:
            out.finding("carbon copy made twice in one run", scenario.subject_of(d).decode())
    if status == 0:
        if faulted.marker is not None:
            out.finding("status 0 with HVBUSY.1 left")
        lost = compare_clean(ref, faulted, "status 0")
        if lost:
            out.finding("status 0 but the run is not complete", "; ".join(lost[:4]))

    # (e) the clean run after it
    after = "then: "
    if ("crashmail.prefs.busy" in out.unavoidable and clean_status == 75 and clean.busy()
            and clean.messages() == faulted.messages()):
        # A .busy file left behind keeps the tosser and every run out until
        # it is removed by hand; this one was reported with the error.
        out.notes.append("then: kept out by the .busy file whose removal failed")
        return out
    if clean_status != 0:
        out.finding(after + "clean run ends with status %s" % clean_status)
    check_leftovers(clean, out, after, "")
    if clean.marker is not None:
        out.finding(after + "HVBUSY.1 left by a clean run")
    check_mark(ref, clean, out, after)
    check_end_state(ref, faulted, clean, out)
    return out


def check_end_state(ref, faulted, clean, out):
    """(e): the undisturbed end state, and a copy made twice only where the
    faulted run stopped between a copy and its message's write-back."""
    got = clean.messages()
    if ref.moves:
        for line in compare_clean(ref, clean, "then"):
            out.finding("then: not the undisturbed end state", line)
        return
    copies = collections.Counter()
    for name, data in sorted(got.items()):
        d = norm(data)
        if name == "1.msg":
            continue
        if name in ref.original:
            if d != ref.final.get(name):
                out.finding("then: message not as after an undisturbed run", name)
        elif is_copy(d):
            copies[d] += 1
        else:
            out.finding("then: unexpected file", name)
    for name in ref.original:
        if name in ref.final and name not in got:
            out.finding("then: message lost", name)
    check_high_water(ref, clean, out, "then: ")
    for d in ref.copies - copies:
        out.finding("then: carbon copy missing", scenario.subject_of(d).decode())
    for d, extra in (copies - ref.copies).items():
        subject = scenario.subject_of(d)
        if d not in ref.copies:
            out.finding("then: unexpected carbon copy", subject.decode())
        elif stopped_between_copy_and_message(ref, faulted, subject):
            out.exceptions.extend([subject.decode()] * extra)
        else:
            out.finding("then: carbon copy made twice", subject.decode())


def stopped_between_copy_and_message(ref, faulted, subject):
    """The faulted run left a copy of the message `subject` and the
    message itself unwritten."""
    msgs = faulted.messages()
    source = [n for n, d in ref.original.items() if scenario.subject_of(d) == subject]
    unwritten = any(msgs.get(n) == ref.original[n] for n in source)
    copied = any(scenario.subject_of(d) == subject and is_copy(d)
                 for n, d in msgs.items() if n not in ref.original)
    return unwritten and copied


# ---------------------------------------------------------------------------
# The checks on a JAM base (the jam scenario)

class JamReference:
    """The base before and after an undisturbed run: the original
    messages by number, the final ones, and the carbon copies (the
    messages numbered after the originals) as a multiset."""

    def __init__(self, name, original, final_state):
        self.name = name
        self.moves = False
        base = jambase.read_base(original, scenario.JAM_NAME)
        self.count = len(base.messages)
        self.first_copy = self.count + 1
        self.original = base.normal(self.first_copy)
        self.original_mark = jam_mark_of(original)
        self.final = originals_of(self, final_state.jam)
        self.copies = copies_of(self, final_state.jam)


def jam_mark_of(files):
    data = files.get(scenario.JAM_NAME + ".cmhw")
    return None if data is None or len(data) < 4 else int.from_bytes(data[:4], "little")


def originals_of(ref, base):
    msgs = base.normal(ref.first_copy)
    return {n: msgs.get(n) for n in ref.original}


def copies_of(ref, base):
    return collections.Counter(m for n, m in base.normal(ref.first_copy).items()
                               if n >= ref.first_copy)


def subject_of_jam(message):
    return dict(message[1]).get(jambase.SUBJECT, b"?").decode("cp437")


def compare_jam(ref, state, label):
    """Differences of a base from the undisturbed end state."""
    out = ["%s: %s" % (label, f) for f in state.jam.faults + [state.jam.count_off] if f]
    got = originals_of(ref, state.jam)
    out += ["%s: message %d differs" % (label, n) for n in ref.original if got[n] != ref.final[n]]
    if copies_of(ref, state.jam) != ref.copies:
        out.append("%s: the carbon copies differ" % label)
    return out


def check_jam_base(ref, state, out, after, call=None):
    """(a) and (b) on a base: readable, its count right, every message old
    or new, nothing changed at or below the mark; returns the copies found.
    A run writes its changes in batches, the count last: one that fails
    within a batch (the failing `call`) may leave the count behind, which
    the next run puts right under the lock; counted apart after the faulted
    run, a finding after the clean one."""
    base = state.jam
    for fault in base.faults:
        out.finding(after + "base inconsistent", fault)
    if base.count_off:
        if call is not None:
            out.notes.append("activemsgs left behind by the failed batch, put right by the "
                             "next run")
        else:
            out.finding(after + "base inconsistent", base.count_off)
    if base.orphans:
        out.notes.append(after + "a whole header in .jhr that no index entry points at")
    got = originals_of(ref, base)
    for n in ref.original:
        if got[n] is None:
            out.finding(after + "message lost", "%d" % n)
        elif got[n] not in (ref.original[n], ref.final[n]):
            out.finding(after + "message neither old nor new", "%d" % n)
    copies = copies_of(ref, base)
    for m in copies:
        if m not in ref.copies:
            out.finding(after + "message neither old nor new", "copy of " + subject_of_jam(m))
    mark = jam_mark_of(state.netmail)
    if mark is None or mark > ref.original_mark:
        out.finding(after + "high-water mark lost or raised", repr(mark))
    elif mark is not None:
        for n in ref.original:
            if n <= mark and got[n] is not None and got[n] != ref.original[n]:
                out.finding(after + "changed message at or below the high-water mark",
                            "%d, mark %d" % (n, mark))
    return copies


def judge_jam(ref, call, error, status, stderr, faulted, clean, clean_status):
    out = Outcome()
    code = ERRNO[error]
    tolerated = removal_of(call) if status == code else ""
    judge_status(out, call, error, status, stderr)

    copies = check_jam_base(ref, faulted, out, "", call)
    check_leftovers(faulted, out, "", tolerated)
    for m, n in copies.items():
        if n > ref.copies[m]:
            out.finding("carbon copy made twice in one run", subject_of_jam(m))
    if status == 0:
        if faulted.marker is not None:
            out.finding("status 0 with HVBUSY.1 left")
        lost = compare_jam(ref, faulted, "status 0")
        if lost:
            out.finding("status 0 but the run is not complete", "; ".join(lost[:4]))

    after = "then: "
    if ("crashmail.prefs.busy" in out.unavoidable and clean_status == 75 and clean.busy()
            and clean.netmail == faulted.netmail):
        out.notes.append("then: kept out by the .busy file whose removal failed")
        return out
    if clean_status != 0:
        out.finding(after + "clean run ends with status %s" % clean_status)
    check_leftovers(clean, out, after, "")
    if clean.marker is not None:
        out.finding(after + "HVBUSY.1 left by a clean run")
    got_copies = check_jam_base(ref, clean, out, after)
    if clean.jam.crc_stale:
        out.finding(after + "index entry's receiver CRC not the header's",
                    " ".join(map(str, clean.jam.crc_stale)))
    got = originals_of(ref, clean.jam)
    for n in ref.original:
        if got[n] is not None and got[n] != ref.final[n]:
            out.finding(after + "message not as after an undisturbed run", "%d" % n)
    for m in ref.copies - got_copies:
        out.finding(after + "carbon copy missing", subject_of_jam(m))
    faulted_originals = originals_of(ref, faulted.jam)
    for m, extra in (got_copies - ref.copies).items():
        if m not in ref.copies:
            continue  # told above
        subject = subject_of_jam(m)
        # The documented exception: the faulted run stopped between the
        # copy and the write-back of its message.
        unwritten = any(faulted_originals[n] == ref.original[n] for n in ref.original
                        if subject_of_jam(ref.original[n]) == subject)
        if unwritten and copies.get(m, 0) > 0:
            out.exceptions.extend([subject] * extra)
        else:
            out.finding(after + "carbon copy made twice", subject)
    return out


# ---------------------------------------------------------------------------
# The sweep

class Sweep:
    def __init__(self, args, scratch):
        self.args = args
        self.scratch = scratch
        self.slots = [Slot(scratch, i, args.halvek) for i in range(args.jobs)]
        self.free = list(self.slots)
        self.lock = threading.Lock()
        self.findings = []
        self.kinds = collections.Counter()
        self.exceptions = collections.Counter()
        self.unavoidable = collections.Counter()
        self.notes = collections.Counter()
        self.runs = 0
        self.missed = []

    def slot(self):
        with self.lock:
            return self.free.pop()

    def give_back(self, slot):
        with self.lock:
            self.free.append(slot)

    def reference(self, name):
        """The listing and the undisturbed end state, from the listing run
        and two clean runs that must agree."""
        slot = self.slots[0]
        states = []
        for _ in range(2):
            node = slot.fresh(name)
            status, err = slot.clean_run(node, name)
            if status != 0:
                raise HarnessError("%s: a clean run ends with status %s: %s" % (name, status, err))
            states.append(State(node))
            time.sleep(1.1)  # the next run in another second: what depends on the clock shows
        node = slot.fresh(name)
        log = os.path.join(slot.base, "listing.strace")
        status, err = slot.traced_run(node, name, [], log)
        if status != 0:
            raise HarnessError("%s: the listing run ends with status %s: %s" % (name, status, err))
        states.append(State(node))
        original = scenario.SCENARIOS[name][0]()
        if name == "jam":
            ref = JamReference(name, original, states[0])
            compare = compare_jam
            for fault in states[0].jam.faults:
                raise HarnessError("jam: a clean run leaves the base with %s" % fault)
        else:
            ref = Reference(name, original, states[0].messages())
            compare = compare_clean
        for i, state in enumerate(states[1:], 2):
            diff = compare(ref, state, "clean run %d" % i)
            if diff:
                raise HarnessError("%s: undisturbed runs differ beyond what is normalised: %s"
                                   % (name, "; ".join(diff)))
            for problem in (state.temps(), state.busy(), state.marker):
                if problem:
                    raise HarnessError("%s: a clean run left %r" % (name, problem))
        outcome = Outcome()
        if name == "jam":
            check_jam_base(ref, states[0], outcome, "")
        else:
            check_mark(ref, states[0], outcome, "")
        if outcome.findings:
            raise HarnessError("%s: a clean run leaves %s" % (name, outcome.findings))
        return ref, parse_listing(log), node.root

    def plan(self, calls):
        """The (call, error) pairs to fault."""
        by_name = collections.defaultdict(list)
        for c in calls:
            if c.name not in SKIPPED and (not self.args.only or c.name in self.args.only):
                by_name[c.name].append(c)
        rng = random.Random(self.args.seed)
        out = []
        for name in sorted(by_name):
            chosen = by_name[name]
            limit = self.args.sample
            if limit and len(chosen) > limit:
                middle = rng.sample(chosen[1:-1], max(limit - 2, 0))
                chosen = sorted([chosen[0], chosen[-1]] + middle, key=lambda c: c.index)
            for c in chosen:
                out += [(c, e) for e in c.errors()]
        return out

    def fault(self, name, ref, call, error, listing_root):
        slot = self.slot()
        try:
            node = slot.fresh(name)
            log = os.path.join(slot.base, "fault.strace")
            status, err = slot.traced_run(
                node, name, ["--seccomp-bpf", "-e", "trace=" + call.name,
                             "-e", "inject=%s:error=%s:when=%d" % (call.name, error, call.index)],
                log)
            with open(log, errors="replace") as f:
                injected = sum("(INJECTED)" in line for line in f) == 1
            faulted = State(node)
            clean_status, _ = slot.clean_run(node, name)
            clean = State(node)
            outcome = judge(ref, call, error, status, err, faulted, clean, clean_status)
            if outcome.findings and self.args.keep:
                kept = os.path.join(self.args.keep, "%s-%s-%d-%s" % (name, call.name, call.index, error))
                shutil.copytree(node.root, kept, dirs_exist_ok=True)
        finally:
            self.give_back(slot)
        with self.lock:
            self.runs += 1
            if not injected:
                self.missed.append("%s %s#%d %s" % (name, call.name, call.index, error))
            self.kinds[(name, outcome.kind or "status is a finding")] += 1
            self.exceptions[name] += len(outcome.exceptions)
            self.unavoidable[name] += len(outcome.unavoidable)
            for note in outcome.notes:
                self.notes[(name, note)] += 1
            where = "%s %s#%d %s" % (name, call.name, call.index, error)
            for category, detail in outcome.findings:
                self.findings.append((name, category, call, error, detail))
                print("FINDING %s: %s%s  [status %s; %s]" % (
                    where, category, " (%s)" % detail if detail else "", status,
                    short(call.text, listing_root)), flush=True)
            if self.args.verbose:
                print("ran %s: status %s, %s  [%s]" % (where, status, outcome.kind,
                                                      short(call.text, listing_root)), flush=True)

    def sweep(self, name):
        ref, calls, listing_root = self.reference(name)
        plan = self.plan(calls)
        print("%s: %d system calls in a run, %d faulted runs planned" % (
            name, len(calls), len(plan)), flush=True)
        with concurrent.futures.ThreadPoolExecutor(self.args.jobs) as pool:
            for f in [pool.submit(self.fault, name, ref, c, e, listing_root) for c, e in plan]:
                f.result()

    def report(self, seconds):
        print()
        print("Summary: %d faulted runs (each followed by a clean run) in %.0f s" % (self.runs, seconds))
        for (name, kind), n in sorted(self.kinds.items()):
            print("  %-6s %5d  %s" % (name, n, kind))
        print("  carbon copies made twice (the documented exception): %s" % (
            ", ".join("%s %d" % kv for kv in sorted(self.exceptions.items())) or 0))
        print("  leftovers of a failing removal itself, reported with its status: %s" % (
            ", ".join("%s %d" % kv for kv in sorted(self.unavoidable.items())) or 0))
        for (name, note), n in sorted(self.notes.items()):
            print("  %-6s %5d  passed over: %s" % (name, n, note))
        if self.missed:
            print("  runs that did not reach the call to fail (another path than the listing's): "
                  "%d: %s" % (len(self.missed), " ".join(self.missed[:10])))
        print("  findings: %d, in %d runs" % (
            len(self.findings), len({(n, c.name, c.index, e) for n, _, c, e, _ in self.findings})))
        groups = collections.defaultdict(list)
        for name, category, call, error, detail in self.findings:
            groups[(name, category)].append("%s#%d/%s" % (call.name, call.index, error))
        for (name, category), where in sorted(groups.items()):
            print("    %-6s %-62s %3d: %s" % (name, category, len(where), " ".join(where[:12])
                                              + (" ..." if len(where) > 12 else "")))


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--halvek", required=True, help="the halvek2 program")
    p.add_argument("--scenario", default="route,renum,jam")
    p.add_argument("--jobs", type=int, default=min(2, os.cpu_count() or 1))
    p.add_argument("--sample", type=int, default=0,
                   help="fault at most N occurrences of each call (0: all)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--only", type=lambda s: set(s.split(",")), help="these calls only")
    p.add_argument("--keep", help="copy the node of every run with findings here")
    p.add_argument("--verbose", action="store_true")
    args = p.parse_args(argv)
    args.halvek = os.path.abspath(args.halvek)
    if not os.access(args.halvek, os.X_OK):
        print("sweep: no program at %s" % args.halvek, file=sys.stderr)
        return 2
    if shutil.which("strace") is None:
        print("sweep: strace is missing", file=sys.stderr)
        return 2
    start = time.monotonic()
    scratch = tempfile.mkdtemp(prefix="halvek-faults-")
    sweep = Sweep(args, scratch)
    try:
        for name in args.scenario.split(","):
            sweep.sweep(name)
    except HarnessError as e:
        print("sweep: %s" % e, file=sys.stderr)
        return 2
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    sweep.report(time.monotonic() - start)
    if len(sweep.missed) * 50 > max(sweep.runs, 1):
        print("sweep: more than 2%% of the runs missed their call: the program's system "
              "calls vary from run to run", file=sys.stderr)
        return 2
    return 1 if sweep.findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
