#!/usr/bin/env python3
"""A JAM message base read by the JAM-001 layout, and checked.

read_base(path) reads <path>.jhr, .jdx and .jdt: the base header, every
index record and the header and text it points at. check(base) lists what
is wrong with it: an index entry that points outside .jhr or at no header,
a header whose subfields run past its SubfieldLen or the file, a text
outside .jdt, a message number that is not its index place, ActiveMsgs
that does not count the headers not deleted. Standard library only.

Usage: jamread.py BASE   (lists the base and what check() finds)
"""

import struct
import sys
import zlib

BASE_HEADER = 1024
FIXED = struct.Struct("<4sHHIIIIIIIIIIIIIIIII")
assert FIXED.size == 76
SUBFIELD = struct.Struct("<HHI")

OADDRESS, DADDRESS, SENDERNAME, RECEIVERNAME, MSGID, REPLYID, SUBJECT, PID, TRACE = range(9)
FTSKLUDGE, FLAGS = 2000, 2003
NAMES = {0: "OADDRESS", 1: "DADDRESS", 2: "SENDERNAME", 3: "RECEIVERNAME", 4: "MSGID",
         5: "REPLYID", 6: "SUBJECT", 7: "PID", 8: "TRACE", 2000: "FTSKLUDGE",
         2001: "SEENBY2D", 2002: "PATH2D", 2003: "FLAGS", 2004: "TZUTCINFO"}

MSG_LOCAL, MSG_INTRANSIT, MSG_PRIVATE, MSG_READ, MSG_SENT = 1, 2, 4, 8, 0x10
MSG_KILLSENT, MSG_ARCHIVESENT, MSG_HOLD, MSG_CRASH, MSG_IMMEDIATE = 0x20, 0x40, 0x80, 0x100, 0x200
MSG_DIRECT, MSG_GATE, MSG_FILEREQUEST, MSG_FILEATTACH = 0x400, 0x800, 0x1000, 0x2000
MSG_TYPENET, MSG_DELETED = 0x2000000, 0x80000000


class Message:
    """One message: its number, index record, header and text."""

    def __init__(self):
        self.number = self.to_crc = self.offset = 0
        self.fixed = None       # the 76 bytes as a tuple (FIXED's fields)
        self.raw = b""          # the whole header as on disk, subfields included
        self.subfields = []     # (id, bytes) in their order
        self.text = b""

    @property
    def attribute(self):
        return self.fixed[14]

    @property
    def deleted(self):
        return bool(self.attribute & MSG_DELETED)

    def field(self, ident):
        """The first subfield of that id, None when there is none."""
        for i, data in self.subfields:
            if i == ident:
                return data
        return None

    def fields(self, ident):
        return [data for i, data in self.subfields if i == ident]


class Base:
    def __init__(self):
        self.header = None      # (signature, created, modcounter, active, passwordcrc, basemsgnum)
        self.messages = []      # in index order; None for an index record 0xffffffff
        self.problems = []
        self.jhr_size = self.jdt_size = 0

    @property
    def base_number(self):
        return self.header[5]


def read_base(path):
    """The base at path (without extension); problems noted in .problems,
    nothing raised for a base that does not follow the layout."""
    b = Base()
    with open(path + ".jhr", "rb") as f:
        jhr = f.read()
    with open(path + ".jdx", "rb") as f:
        jdx = f.read()
    with open(path + ".jdt", "rb") as f:
        jdt = f.read()
    b.jhr_size, b.jdt_size = len(jhr), len(jdt)
    if len(jhr) < BASE_HEADER or jhr[:4] != b"JAM\0":
        b.problems.append(".jhr has no base header")
        return b
    b.header = struct.unpack_from("<4sIIIII", jhr, 0)
    if len(jdx) % 8:
        b.problems.append(".jdx is %d bytes, not a multiple of 8" % len(jdx))
    for place in range(len(jdx) // 8):
        number = b.base_number + place
        crc, offset = struct.unpack_from("<II", jdx, place * 8)
        if offset == 0xFFFFFFFF and crc == 0xFFFFFFFF:
            b.messages.append(None)
            continue
        m = Message()
        m.number, m.to_crc, m.offset = number, crc, offset
        b.messages.append(m)
        what = "message %d" % number
        if offset < BASE_HEADER or offset + FIXED.size > len(jhr):
            b.problems.append("%s: index points at %d, outside .jhr (%d bytes)" % (
                what, offset, len(jhr)))
            continue
        m.fixed = FIXED.unpack_from(jhr, offset)
        if m.fixed[0] != b"JAM\0":
            b.problems.append("%s: no header signature at %d" % (what, offset))
            continue
        if m.fixed[1] != 1:
            b.problems.append("%s: header revision %d" % (what, m.fixed[1]))
        sublen = m.fixed[3]
        end = offset + FIXED.size + sublen
        if end > len(jhr):
            b.problems.append("%s: subfields (%d bytes) run past .jhr" % (what, sublen))
            continue
        m.raw = jhr[offset:end]
        pos = FIXED.size
        while pos < len(m.raw):
            if pos + SUBFIELD.size > len(m.raw):
                b.problems.append("%s: a subfield header is cut at the end" % what)
                break
            lo, hi, n = SUBFIELD.unpack_from(m.raw, pos)
            pos += SUBFIELD.size
            if pos + n > len(m.raw):
                b.problems.append("%s: subfield %d (%d bytes) runs past SubfieldLen" % (
                    what, lo, n))
                break
            m.subfields.append((lo | hi << 16, m.raw[pos:pos + n]))
            pos += n
        if m.fixed[13] != number:
            b.problems.append("%s: its header says message %d" % (what, m.fixed[13]))
        toff, tlen = m.fixed[16], m.fixed[17]
        if toff + tlen > len(jdt):
            b.problems.append("%s: text %d+%d outside .jdt (%d bytes)" % (
                what, toff, tlen, len(jdt)))
        else:
            m.text = jdt[toff:toff + tlen]
    active = sum(1 for m in b.messages if m and m.fixed and not m.deleted)
    if b.header[3] != active:
        b.problems.append("ActiveMsgs is %d, %d headers are not deleted" % (b.header[3], active))
    return b


def name_crc(name):
    """JAM-001's CRC-32 of a name for the index: of its lower-case letters,
    started at all ones and not inverted at the end."""
    return zlib.crc32(name.lower()) ^ 0xFFFFFFFF


def check(base):
    return list(base.problems)


def write_base(path, messages, base_number=1):
    """A base at path of `messages`, each (attribute, [(id, bytes)], text),
    laid out as a tosser writes a new base: each header after the last,
    each text after the last, a header's subfields in the order given."""
    jhr, jdx, jdt = bytearray(BASE_HEADER), bytearray(), bytearray()
    struct.pack_into("<4sIIIII", jhr, 0, b"JAM\0", 0, len(messages), len(messages), 0,
                     base_number)
    for n, (attribute, subfields, text) in enumerate(messages):
        sub = b"".join(SUBFIELD.pack(i & 0xFFFF, i >> 16, len(d)) + d for i, d in subfields)
        to = dict(subfields).get(RECEIVERNAME, b"")
        jdx += struct.pack("<II", name_crc(to), len(jhr))
        jhr += FIXED.pack(b"JAM\0", 1, 0, len(sub), 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0,
                          0, 0, 0, base_number + n, attribute, 0, len(jdt), len(text),
                          0xFFFFFFFF, 0) + sub
        jdt += text
    for ext, data in ((".jhr", jhr), (".jdx", jdx), (".jdt", jdt), (".jlr", b"")):
        with open(path + ext, "wb") as f:
            f.write(data)


def show(m):
    if m is None:
        return "  (no message)"
    parts = ["%s=%r" % (NAMES.get(i, str(i)), d) for i, d in m.subfields]
    return "  %d @%d attr %08x text %d bytes: %s" % (
        m.number, m.offset, m.attribute if m.fixed else 0, len(m.text), ", ".join(parts))


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    b = read_base(argv[0])
    if b.header:
        print("base: %d active, base number %d, modcounter %d, .jhr %d bytes, .jdt %d" % (
            b.header[3], b.base_number, b.header[2], b.jhr_size, b.jdt_size))
    for m in b.messages:
        print(show(m))
    for p in check(b):
        print("PROBLEM: " + p)
    return 1 if b.problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
