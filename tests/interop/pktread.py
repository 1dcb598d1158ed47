#!/usr/bin/env python3
"""Reads FidoNet packets (FTS-0001 type 2, and type 2+) and lists every packed
message with its names and full 4D addresses, as a receiving system sees them.

Addresses of a packed message:
  - zone, net and node of both ends come from the INTL control line when the
    message has one ("INTL <dest z:n/n> <orig z:n/n>"); without it, net and
    node come from the packed message header and the zones from the packet
    header;
  - the points come from the FMPT (origin) and TOPT (destination) control
    lines, 0 when they are missing.
When an INTL line names another net or node than the packed message header,
the message is listed with a "header-mismatch" note: a receiver would then
route by one and show the other.

Usage: pktread.py FILE-OR-DIRECTORY...   (directories are searched for
*.pkt and BinkleyTerm outbound packets *.out, *.cut, *.hut, *.dut)

Standard library only.
"""

import os
import struct
import sys

PACKET_HEADER_SIZE = 58
PACKED_FIXED_SIZE = 14   # type word, 2 nodes, 2 nets, attribute, cost
DATETIME_SIZE = 20

# Flavour of an unpacked netmail packet in a BinkleyTerm outbound, by the
# first letter of its extension.
FLAVOURS = {"o": "normal", "c": "crash", "h": "hold", "d": "direct", "i": "immediate"}
PACKET_SUFFIXES = (".pkt", ".out", ".cut", ".hut", ".dut", ".iut")


class PacketError(Exception):
    pass


class Address:
    __slots__ = ("zone", "net", "node", "point")

    def __init__(self, zone, net, node, point):
        self.zone, self.net, self.node, self.point = zone, net, node, point

    def __str__(self):
        return "%d:%d/%d.%d" % (self.zone, self.net, self.node, self.point)

    def __eq__(self, other):
        return str(self) == str(other)

    def __hash__(self):
        return hash(str(self))


class PackedMessage:
    """One message of a packet. Names, subject and text are bytes."""

    def __init__(self):
        self.packet = ""
        self.flavour = ""
        self.attribute = 0
        self.cost = 0
        self.date_time = b""
        self.to_name = b""
        self.from_name = b""
        self.subject = b""
        self.text = b""
        self.header_orig = (0, 0)  # net, node of the packed message header
        self.header_dest = (0, 0)
        self.orig = None
        self.dest = None
        self.notes = []

    def kludge(self, keyword):
        """Value of the last control line whose text begins with `keyword`
        followed by a blank, or None."""
        value = None
        for line in self.control_lines():
            if line.startswith(keyword + b" "):
                value = line[len(keyword) + 1:]
        return value

    def control_lines(self):
        """The control lines (without 0x01 and line end), in text order."""
        out = []
        for line in self.text.split(b"\r"):
            line = line.lstrip(b"\n")
            if line.startswith(b"\x01"):
                out.append(line[1:])
        return out

    def body(self):
        """The text without control lines and without SEEN-BY lines, line
        ends as CR, trailing empty lines dropped."""
        lines = []
        for line in self.text.split(b"\r"):
            plain = line.lstrip(b"\n")
            if plain.startswith(b"\x01") or plain.startswith(b"SEEN-BY:"):
                continue
            lines.append(line)
        while lines and lines[-1] in (b"", b"\n"):
            lines.pop()
        return b"\r".join(lines)


def decode_name(raw):
    """A name or subject for display: code page 437."""
    return raw.decode("cp437")


def parse_address2(text):
    """zone:net/node -> (zone, net, node); None when it does not parse."""
    try:
        zone, rest = text.split(b":", 1)
        net, node = rest.split(b"/", 1)
        node = node.split(b".", 1)[0].split(b"@", 1)[0]
        return int(zone), int(net), int(node)
    except ValueError:
        return None


def read_cstring(data, pos, limit):
    """Bytes from pos up to a NUL; returns (bytes, position behind the NUL).
    `limit` is the longest the field may be including its NUL."""
    end = data.find(b"\0", pos)
    if end < 0:
        raise PacketError("field at %d has no NUL" % pos)
    if limit is not None and end - pos >= limit:
        raise PacketError("field at %d is %d bytes, longer than %d" % (pos, end - pos, limit - 1))
    return data[pos:end], end + 1


def read_packet(path):
    """Returns (packet header dict, [PackedMessage])."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < PACKET_HEADER_SIZE + 2:
        raise PacketError("%s: %d bytes, too short for a packet" % (path, len(data)))
    (orig_node, dest_node, year, month, day, hour, minute, second, baud, ptype,
     orig_net, dest_net) = struct.unpack_from("<12H", data, 0)
    if ptype != 2:
        raise PacketError("%s: packet type %d, not 2" % (path, ptype))
    q_orig_zone, q_dest_zone, aux_net, cap_valid = struct.unpack_from("<3HH", data, 34)
    cap_word, orig_zone, dest_zone, orig_point, dest_point = struct.unpack_from("<5H", data, 44)
    plus = cap_word & 1 and cap_valid == ((cap_word >> 8) | ((cap_word & 0xFF) << 8))
    if not plus:
        orig_zone, dest_zone, orig_point, dest_point = q_orig_zone, q_dest_zone, 0, 0
    elif orig_point and orig_net == 0xFFFF:
        orig_net = aux_net
    header = {
        "orig": Address(orig_zone, orig_net, orig_node, orig_point),
        "dest": Address(dest_zone, dest_net, dest_node, dest_point),
        "type": "2+" if plus else "2",
        "date": (year, month + 1, day, hour, minute, second),
    }

    base = os.path.basename(path)
    ext = os.path.splitext(base)[1].lower()
    flavour = FLAVOURS.get(ext[1:2], "") if ext != ".pkt" else "packet"

    messages = []
    pos = PACKET_HEADER_SIZE
    while True:
        if pos + 2 > len(data):
            raise PacketError("%s: no end-of-packet mark" % path)
        (mtype,) = struct.unpack_from("<H", data, pos)
        if mtype == 0:
            break
        if mtype != 2:
            raise PacketError("%s: packed message at %d has type %d" % (path, pos, mtype))
        if pos + PACKED_FIXED_SIZE + DATETIME_SIZE > len(data):
            raise PacketError("%s: packed message at %d is cut off" % (path, pos))
        m = PackedMessage()
        m.packet = path
        m.flavour = flavour
        (_, m_orig_node, m_dest_node, m_orig_net, m_dest_net, m.attribute,
         m.cost) = struct.unpack_from("<7H", data, pos)
        pos += PACKED_FIXED_SIZE
        m.date_time = data[pos:pos + DATETIME_SIZE].split(b"\0", 1)[0]
        pos += DATETIME_SIZE
        m.to_name, pos = read_cstring(data, pos, 36)
        m.from_name, pos = read_cstring(data, pos, 36)
        m.subject, pos = read_cstring(data, pos, 72)
        m.text, pos = read_cstring(data, pos, None)
        m.header_orig = (m_orig_net, m_orig_node)
        m.header_dest = (m_dest_net, m_dest_node)
        resolve_addresses(m, header)
        messages.append(m)
    return header, messages


def point_of(m, keyword):
    value = m.kludge(keyword)
    if value is None:
        return 0
    try:
        return int(value.strip())
    except ValueError:
        m.notes.append("bad %s %r" % (keyword.decode(), value))
        return 0


def resolve_addresses(m, header):
    orig_point = point_of(m, b"FMPT")
    dest_point = point_of(m, b"TOPT")
    intl = m.kludge(b"INTL")
    dest3 = orig3 = None
    if intl is not None:
        parts = intl.split()
        if len(parts) == 2:
            dest3, orig3 = parse_address2(parts[0]), parse_address2(parts[1])
        if dest3 is None or orig3 is None:
            m.notes.append("bad INTL %r" % intl)
            dest3 = orig3 = None
    if dest3 is None:
        dest3 = (header["dest"].zone,) + m.header_dest
        orig3 = (header["orig"].zone,) + m.header_orig
    elif (dest3[1:], orig3[1:]) != (m.header_dest, m.header_orig):
        m.notes.append("header-mismatch %d/%d->%d/%d" % (m.header_orig + m.header_dest))
    m.orig = Address(orig3[0], orig3[1], orig3[2], orig_point)
    m.dest = Address(dest3[0], dest3[1], dest3[2], dest_point)


def packet_files(paths):
    """Every packet file among `paths`, directories searched recursively,
    sorted by path."""
    found = []
    for p in paths:
        if os.path.isdir(p):
            for root, _dirs, files in os.walk(p):
                for name in files:
                    if name.lower().endswith(PACKET_SUFFIXES):
                        found.append(os.path.join(root, name))
        else:
            found.append(p)
    return sorted(found)


def read_all(paths):
    out = []
    for path in packet_files(paths):
        out.extend(read_packet(path)[1])
    return out


def listing_line(m, root=None):
    where = os.path.relpath(m.packet, root) if root else m.packet
    line = "%s [%s] %s @ %s -> %s @ %s | attr %04x | subj %s" % (
        where, m.flavour, decode_name(m.from_name), m.orig, decode_name(m.to_name), m.dest,
        m.attribute, decode_name(m.subject))
    if m.notes:
        line += " | " + "; ".join(m.notes)
    return line


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    status = 0
    for path in packet_files(argv[1:]):
        try:
            header, messages = read_packet(path)
        except (OSError, PacketError) as e:
            sys.stderr.write("error: %s\n" % e)
            status = 1
            continue
        print("%s: type %s packet %s -> %s, %d message(s)" % (
            path, header["type"], header["orig"], header["dest"], len(messages)))
        for m in messages:
            print("  " + listing_line(m, os.path.dirname(path)))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
