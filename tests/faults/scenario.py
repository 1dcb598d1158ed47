"""The node the fault sweep runs halvek2 on, built afresh for every run.

A scratch directory holds

    home/            HALVEK.CFG, ROUTE.HV (HALVEK_DIR; ROUTE.BIN, HVBUSY.1)
    netmail/         the *.msg files
    etc/ftn/         crashmail.prefs, whose lock crashmail.prefs.busy is
                     Halvek's TOSSERLOCK BUSY
    log/             the LOGFILE

Three scenarios:

  route   a full run with rules of every kind: 1.msg is CrashMail's
          high-water mark at 4, above message 2 that IN readdresses (and
          FLAGS and CC act on), 3 gets a new sender name and flags, 4 is
          robot mail for KILL, 5 is copied by CC2, 6 is a text of 70 KB
          that IN readdresses and CC copies, 7 is for the node and no rule
          touches it.
  renum   `halvek2 -r` on a directory with gaps (2 3 5 8 9 12 13, 12 in
          upper case) under the mark at 12, with the lock configured.
  jam     a full run with the same rules where NETDIR names the JAM base
          netmail/netmail, CrashMail II's high-water mark netmail.cmhw at
          2: 1 is readdressed by IN (its header grows) and copied by CC, 2
          is robot mail for KILL, both at or below the mark; 3 gets a new
          sender name and flags, 4 is copied by CC2, 5 changes by FLAGS
          alone, 6 is untouched and 7 deleted by the tosser before.

Standard library only.
"""

import os
import struct

import jambase

MARK = 4  # the high-water mark of the route scenario
RENUM_MARK = 12

ATTR_PRIVATE = 0x0001
ATTR_CRASH = 0x0002
ATTR_SENT = 0x0008
ATTR_LOCAL = 0x0100

# A fixed time for every file written, so that two clean runs see the same
# directory (a month before the test: older than anything Halvek writes).
FILE_TIME = 1_700_000_000

ROUTE_HV = """\
; The fault sweep's rules: one or more of every kind.
TODO KIOFC
LOGFILE {log}
KILL *@* Robot@*
IN Sysop@*:240/5 Point&Seven@2:240/5.7
OUT Karl@*:240/5.3 *@* Karl Ott
FLAGS *@* *@*:240/5.7 +L -S
FLAGS *@*:240/5.* *@*:240/1 -C +H
CC *@* Point&Seven@2:240/5.7 Mail&Archive@2:240/1
CC2 *@*:240/5.* *@*:240/0 Joe Miller@2:240/5.1
"""

HALVEK_CFG = """\
NETDIR {netmail}
MAINAKA 2:240/5
MSGRENUM NO
TOSSERLOCK BUSY {lock}
TOSSERWAIT 0
"""


def field(text, size):
    raw = text.encode("cp437")
    assert len(raw) < size
    return raw + b"\0" * (size - len(raw))


def address(text):
    """(zone, net, node, point) of "z:n/f[.p]"."""
    zone, rest = text.split(":")
    net, rest = rest.split("/")
    node, _, point = rest.partition(".")
    return int(zone), int(net), int(node), int(point or 0)


def message(from_name, from_addr, to_name, to_addr, subject, body,
            attribute=ATTR_PRIVATE | ATTR_SENT, date="14 Dec 26  18:02:11",
            serial="6b1c2a40"):
    """An FTS-0001 stored message as CrashMail II tosses it: INTL, FMPT and
    TOPT for points, MSGID, lines ending in CR, one NUL at the end."""
    fz, fnet, fnode, fpoint = address(from_addr)
    tz, tnet, tnode, tpoint = address(to_addr)
    header = (field(from_name, 36) + field(to_name, 36) + field(subject, 72)
              + field(date, 20)
              + struct.pack("<13H", 0, tnode, fnode, 0, fnet, tnet, tz, fz,
                            tpoint, fpoint, 0, attribute, 0))
    lines = ["\x01INTL %d:%d/%d %d:%d/%d" % (tz, tnet, tnode, fz, fnet, fnode)]
    if fpoint:
        lines.append("\x01FMPT %d" % fpoint)
    if tpoint:
        lines.append("\x01TOPT %d" % tpoint)
    lines.append("\x01MSGID: %s %s" % (from_addr, serial))
    text = "\r".join(lines) + "\r" + body.replace("\n", "\r")
    return header + text.encode("cp437") + b"\0"


def high_water(mark):
    """CrashMail II's 1.msg: a header whose replyTo word holds the mark and
    an empty text."""
    return (field("CrashMail II", 36) + field("All", 36)
            + field("HighWater mark", 72) + field("14 Dec 26  06:00:00", 20)
            + struct.pack("<13H", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, mark, 0, 0))


def mark_of(data):
    """The mark in a 1.msg, or None when it is no high-water mark."""
    if len(data) < 190 or data[190:].strip(b"\0"):
        return None
    return struct.unpack_from("<H", data, 184)[0]


def subject_of(data):
    return data[72:144].split(b"\0", 1)[0]


def long_body():
    line = "The quick brown fox jumps over the lazy dog, line %05d.\n"
    return "".join(line % i for i in range(1300))  # 70 KB


def route_messages():
    """{name: bytes} of the route scenario's netmail directory."""
    return {
        "1.msg": high_water(MARK),
        "2.msg": message("Anna Berg", "2:240/99.3", "Sysop", "2:240/5",
                         "Meeting on Saturday",
                         "Hello Sysop,\n\nare we still meeting on Saturday?\n\nAnna\n",
                         serial="6b1c2a40"),
        "3.msg": message("Karl", "2:240/5.3", "Hub Sysop", "2:240/1",
                         "Link down", "Hi,\n\nthe link to 2:240/7 is down.\n\nKarl\n",
                         attribute=ATTR_PRIVATE | ATTR_LOCAL | ATTR_CRASH,
                         serial="6b1c2a41"),
        "4.msg": message("Areafix", "2:240/1", "Robot", "2:240/5",
                         "Daily statistics", "42 messages, 7 nodes.\n",
                         serial="6b1c2a42"),
        "5.MSG": message("Joe Miller", "2:240/5.1", "Coordinator", "2:240/0",
                         "Nodelist segment", "Please find the new segment attached.\n",
                         attribute=ATTR_PRIVATE | ATTR_LOCAL, serial="6b1c2a43"),
        "6.msg": message("Far Away", "1:123/456", "Sysop", "2:240/5",
                         "Long report", long_body(), serial="6b1c2a44"),
        "7.msg": message("Hub Sysop", "2:240/1", "Joe Miller", "2:240/5",
                         "Re: Link down", "It is up again.\n", serial="6b1c2a45"),
    }


def renum_messages():
    """{name: bytes} of the renum scenario: gaps, one upper-case name."""
    out = {"1.msg": high_water(RENUM_MARK)}
    for i, number in enumerate((2, 3, 5, 8, 9, 12, 13)):
        name = "%d.%s" % (number, "MSG" if number == 12 else "msg")
        out[name] = message("Sender %d" % number, "2:240/%d" % (10 + i), "Joe Miller",
                            "2:240/5", "Message %d" % number,
                            "Text of message %d.\n" % number, serial="6b1d%04x" % number)
    return out


JAM_MARK = 2
JAM_NAME = "netmail"  # the base netmail/netmail


def jam_mails():
    net, private, sent = jambase.TYPE_NET, jambase.PRIVATE, jambase.SENT
    M = jambase.Mail
    return [
        M("Anna Berg", "2:240/99.3", "Sysop", "2:240/5", "Meeting on Saturday",
          "Hello Sysop,\n\nare we still meeting on Saturday?\n\nAnna\n",
          net | private | sent, "6b1c2a40"),
        M("Areafix", "2:240/1", "Robot", "2:240/5", "Daily statistics",
          "42 messages, 7 nodes.\n", net | private | sent, "6b1c2a42"),
        M("Karl", "2:240/5.3", "Hub Sysop", "2:240/1", "Link down",
          "Hi,\n\nthe link to 2:240/7 is down.\n\nKarl\n",
          net | private | jambase.LOCAL | jambase.CRASH, "6b1c2a41"),
        M("Joe Miller", "2:240/5.1", "Coordinator", "2:240/0", "Nodelist segment",
          "Please find the new segment attached.\n", net | private | jambase.LOCAL,
          "6b1c2a43"),
        M("Olga Node", "2:240/5.2", "Hub Sysop", "2:240/1", "Crash mail",
          "Please call me.\n", net | private | jambase.LOCAL | jambase.CRASH, "6b1c2a46"),
        M("Hub Sysop", "2:240/1", "Joe Miller", "2:240/5", "Re: Link down",
          "It is up again.\n", net | private | sent, "6b1c2a45"),
        M("Robot", "2:240/1", "Sysop", "2:240/5", "Old news", "Deleted.\n",
          net | sent | jambase.DELETED, "6b1c2a47"),
    ]


def jam_messages():
    """{name: bytes} of the jam scenario's netmail directory."""
    files = jambase.base_files(jam_mails())
    out = {JAM_NAME + ext: data for ext, data in files.items()}
    out[JAM_NAME + ".cmhw"] = struct.pack("<I", JAM_MARK)
    return out


SCENARIOS = {
    "route": (route_messages, []),
    "renum": (renum_messages, ["-r"]),
    "jam": (jam_messages, []),
}


class Node:
    """The paths of one scratch node."""

    def __init__(self, root):
        self.root = root
        self.home = os.path.join(root, "home")
        self.netmail = os.path.join(root, "netmail")
        self.etc = os.path.join(root, "etc", "ftn")
        self.lock = os.path.join(self.etc, "crashmail.prefs.busy")
        self.logdir = os.path.join(root, "log")
        self.log = os.path.join(self.logdir, "halvek.log")

    def env(self):
        env = {k: v for k, v in os.environ.items() if k in ("PATH",)}
        env.update(HALVEK_DIR=self.home, NO_COLOR="1", TZ="UTC", LANG="C", LC_ALL="C")
        return env


def build(root, scenario):
    """Makes the scenario's node below the empty directory `root`."""
    node = Node(root)
    for d in (node.home, node.netmail, node.etc, node.logdir):
        os.makedirs(d)
    netdir = node.netmail
    if scenario == "jam":
        netdir = os.path.join(node.netmail, JAM_NAME)
    files = {
        os.path.join(node.home, "HALVEK.CFG"): HALVEK_CFG.format(netmail=netdir,
                                                                 lock=node.lock),
        os.path.join(node.home, "ROUTE.HV"): ROUTE_HV.format(log=node.log),
        os.path.join(node.etc, "crashmail.prefs"): "; CrashMail II configuration\n",
    }
    for path, text in files.items():
        with open(path, "w") as f:
            f.write(text)
    make_messages, _ = SCENARIOS[scenario]
    for name, data in make_messages().items():
        path = os.path.join(node.netmail, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (FILE_TIME, FILE_TIME))
    return node
