"""JAM message bases for the fault sweep: written as CrashMail II tosses
netmail into one, and read back with every check a reader makes (the
index, each header it points at, the subfields, the texts, the counts).

Standard library only.
"""

import re
import struct

BASE_HEADER = 1024
FIXED = struct.Struct("<4sHHIIIIIIIIIIIIIIIII")  # 76 bytes
FIXED_NAMES = ("signature", "revision", "reserved", "subfield_len", "times_read",
               "msgid_crc", "reply_crc", "reply_to", "reply_1st", "reply_next",
               "date_written", "date_received", "date_processed", "number",
               "attribute", "attribute2", "offset", "txt_len", "password_crc", "cost")
NO_HEADER = 0xFFFFFFFF

# Subfield ids.
OADDRESS, DADDRESS, SENDER, RECEIVER, MSGID, SUBJECT, PID, TRACE = 0, 1, 2, 3, 4, 6, 7, 8

# Attribute bits.
LOCAL, PRIVATE, SENT, CRASH, HOLD = 0x1, 0x4, 0x10, 0x100, 0x80
TYPE_NET, DELETED = 0x02000000, 0x80000000


def name_crc(name):
    """JAM's CRC-32 of a name in lower case (no final inversion)."""
    crc = 0xFFFFFFFF
    for c in name.lower():
        crc ^= c
        for _ in range(8):
            crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
    return crc


class Mail:
    def __init__(self, sender, orig, receiver, dest, subject, text, attribute,
                 msgid, date=1_765_735_331):
        self.sender, self.orig, self.receiver, self.dest = sender, orig, receiver, dest
        self.subject, self.text, self.attribute, self.msgid = subject, text, attribute, msgid
        self.date = date


def base_files(mails, created=1_700_000_000):
    """{extension: bytes} of a base holding `mails`, numbered from 1."""
    jhr, jdx, jdt, active = bytearray(BASE_HEADER), bytearray(), bytearray(), 0
    for i, m in enumerate(mails, 1):
        subs = b""
        for sid, value in ((OADDRESS, m.orig), (DADDRESS, m.dest), (SENDER, m.sender),
                           (RECEIVER, m.receiver), (SUBJECT, m.subject),
                           (MSGID, "%s %s" % (m.orig, m.msgid))):
            raw = value.encode("cp437")
            subs += struct.pack("<HHI", sid, 0, len(raw)) + raw
        text = m.text.replace("\n", "\r").encode("cp437")
        fixed = FIXED.pack(b"JAM\0", 1, 0, len(subs), 0, 0xFFFFFFFF, 0, 0, 0, 0,
                           m.date, m.date, m.date, i, m.attribute, 0, len(jdt), len(text),
                           0xFFFFFFFF, 0)
        jdx += struct.pack("<II", name_crc(m.receiver.encode("cp437")), len(jhr))
        jhr += fixed + subs
        jdt += text
        if not m.attribute & DELETED:
            active += 1
    jhr[0:24] = struct.pack("<4sIIIII", b"JAM\0", created, len(mails), active, 0, 1)
    return {".jhr": bytes(jhr), ".jdx": bytes(jdx), ".jdt": bytes(jdt), ".jlr": b""}


class Damage(Exception):
    pass


STAMP = re.compile(rb"^\d{14}")


class Base:
    """A base read back from its files. `messages` maps each number to
    (fixed fields less the placement, ((id, data), ...), text); `faults`
    tells what a reader could not read; `count_off` an activemsgs
    that is not the count of the messages not deleted; `orphans` counts whole headers in
    .jhr, not deleted, that no index entry points at."""

    def __init__(self, jhr, jdx, jdt):
        self.faults, self.messages, self.crc_stale, self.orphans = [], {}, [], 0
        self.active, self.count_off = None, None
        if len(jhr) < BASE_HEADER or jhr[:4] != b"JAM\0":
            self.faults.append("base header unreadable")
            return
        _, _, self.modcounter, self.active, _, first = struct.unpack_from("<4sIIIII", jhr)
        if len(jdx) % 8:
            self.faults.append(".jdx cut inside a record")
        pointed, active = set(), 0
        for i in range(len(jdx) // 8):
            crc, at = struct.unpack_from("<II", jdx, i * 8)
            if crc == NO_HEADER and at == NO_HEADER:
                continue
            number = first + i
            try:
                fixed, subs, text, _ = read_header(jhr, at, jdt)
            except Damage as e:
                self.faults.append("message %d: %s" % (number, e))
                continue
            pointed.add(at)
            if fixed["number"] != number:
                self.faults.append("message %d: header numbered %d" % (number, fixed["number"]))
            if not fixed["attribute"] & DELETED:
                active += 1
            receiver = dict(subs).get(RECEIVER, b"")
            if crc != name_crc(receiver):
                self.crc_stale.append(number)
            keep = {k: v for k, v in fixed.items()
                    if k not in ("subfield_len", "number", "offset", "txt_len")}
            self.messages[number] = (tuple(sorted(keep.items())), subs, text)
        self.count_off = None
        if active != self.active:
            self.count_off = "activemsgs %d, %d messages active" % (self.active, active)
        # As a reader walking .jhr from its first header: each header whole,
        # runs of zeros (what a shorter header in place leaves) passed over.
        at = BASE_HEADER
        while at < len(jhr):
            if jhr[at] == 0:
                at += 1
                continue
            try:
                fixed, _, _, size = read_header(jhr, at, jdt, whole=False)
            except Damage as e:
                self.faults.append("walking .jhr: %s" % e)
                break
            if at not in pointed and not fixed["attribute"] & DELETED:
                self.orphans += 1
            at += size

    def normal(self, copies_from):
        """{number: message} with what differs from run to run masked: the
        time stamps of TRACE subfields, and the MSGID serials (and their CRC)
        of the messages numbered `copies_from` and up (the carbon copies)."""
        out = {}
        for n, (fixed, subs, text) in self.messages.items():
            masked = []
            for sid, data in subs:
                if sid == TRACE:
                    data = STAMP.sub(b"#" * 14, data)
                elif sid == MSGID and n >= copies_from:
                    data = re.sub(rb" [0-9a-fA-F]{8}$", b" ########", data)
                masked.append((sid, data))
            if n >= copies_from:  # the CRC of the MSGID
                fixed = tuple((k, 0 if k == "msgid_crc" else v) for k, v in fixed)
            out[n] = (fixed, tuple(masked), text)
        return out


def read_header(jhr, at, jdt, whole=True):
    """(fixed fields, ((id, data), ...), text, stored size) at `at`; the
    subfields and the text only when `whole` (a walk of .jhr passes over
    the subfields of a header it does not read)."""
    if at < BASE_HEADER:
        raise Damage("header inside the base header at %d" % at)
    if at + FIXED.size > len(jhr):
        raise Damage("header cut at %d" % at)
    fixed = dict(zip(FIXED_NAMES, FIXED.unpack_from(jhr, at)))
    if fixed["signature"] != b"JAM\0" or fixed["revision"] != 1:
        raise Damage("no JAM header at %d" % at)
    end = at + FIXED.size + fixed["subfield_len"]
    if end > len(jhr):
        raise Damage("subfields beyond .jhr at %d" % at)
    subs, p = [], at + FIXED.size
    while whole and p < end:
        if p + 8 > end:
            raise Damage("subfield header cut at %d" % p)
        sid, _, n = struct.unpack_from("<HHI", jhr, p)
        if p + 8 + n > end:
            raise Damage("subfield beyond its header at %d" % p)
        subs.append((sid, bytes(jhr[p + 8:p + 8 + n])))
        p += 8 + n
    text = b""
    if whole:
        if fixed["offset"] + fixed["txt_len"] > len(jdt):
            raise Damage("text beyond .jdt at %d" % at)
        text = bytes(jdt[fixed["offset"]:fixed["offset"] + fixed["txt_len"]])
    return fixed, tuple(subs), text, end - at


def read_base(files, name):
    """The base `name` of {file name: bytes}; a missing file reads empty."""
    return Base(*(files.get(name + ext, b"") for ext in (".jhr", ".jdx", ".jdt")))
