"""TDS 7.4 packets and tokens for tds_server.py.

A result column is a `Col`: its name, its `SqlType` (sqltypes.py), whether
it may hold NULL (a NOT NULL column of a fixed-length type goes on the wire
as that type's own token, a nullable one as the N type, as SQL Server sends
them) and whether it is an identity column. A row whose values include NULL
goes out as an NBCROW (a null bitmap and the other values), as SQL Server
does; any other as a ROW.
"""
import struct

import sqltypes

DONE_MORE, DONE_ERROR, DONE_INXACT, DONE_COUNT, DONE_ATTN = 0x01, 0x02, 0x04, 0x10, 0x20
# The command of a DONE token: what the statement was.
CMD_SELECT, CMD_INSERT, CMD_DELETE, CMD_UPDATE, CMD_OTHER = 0xC1, 0xC3, 0xC4, 0xC5, 0x00
PACKET = 4096


class Col:
    __slots__ = ("name", "type", "nullable", "identity")

    def __init__(self, name, type_, nullable=True, identity=False):
        self.name, self.type, self.nullable, self.identity = name, type_, nullable, identity

    def __repr__(self):
        return "Col(%r, %s%s)" % (self.name, self.type.text(), "" if self.nullable else " NOT NULL")


class Writer:
    """Collects tokens and sends them as type-4 packets of PACKET bytes."""

    def __init__(self, sock):
        self.sock, self.buf, self.packet_id = sock, bytearray(), 1

    def add(self, data):
        self.buf += data

    def pending(self):
        return len(self.buf)

    def flush(self, final=False):
        room = PACKET - 8
        while len(self.buf) > room or final:
            last = final and len(self.buf) <= room
            chunk = bytes(self.buf[:room])
            del self.buf[:room]
            head = struct.pack(">BBHHBB", 0x04, 0x01 if last else 0x00, len(chunk) + 8, 0, self.packet_id & 0xFF, 0)
            self.sock.sendall(head + chunk)
            self.packet_id += 1
            if last:
                break


def b_varchar(s):
    e = s.encode("utf-16-le", "surrogatepass")
    return bytes([len(e) // 2]) + e


def us_varchar(s):
    e = s.encode("utf-16-le", "surrogatepass")
    return struct.pack("<H", len(e) // 2) + e


def _message(token, number, state, severity, text):
    body = struct.pack("<IBB", number, state, severity) + us_varchar(text) + b_varchar("tds-test") + b_varchar("")
    body += struct.pack("<I", 1)
    return bytes([token]) + struct.pack("<H", len(body)) + body


def error_token(number, state, severity, text):
    return _message(0xAA, number, state, severity, text)


def info_token(number, state, severity, text):
    return _message(0xAB, number, state, severity, text)


def done(status, count, cmd=CMD_SELECT):
    return b"\xfd" + struct.pack("<HHQ", status, cmd, count)


def envchange_db(new, old):
    body = b"\x01" + b_varchar(new) + b_varchar(old)
    return b"\xe3" + struct.pack("<H", len(body)) + body


def envchange_transaction(kind, descriptor):
    """ENVCHANGE of a transaction begun (8), committed (9) or rolled back (10)."""
    d = struct.pack("<Q", descriptor)
    body = bytes([kind]) + ((b"\x08" + d + b"\x00") if kind == 8 else (b"\x00\x08" + d))
    return b"\xe3" + struct.pack("<H", len(body)) + body


def loginack():
    body = b"\x01" + b"\x74\x00\x00\x04" + b_varchar("tds-test") + b"\x10\x00\x00\x00"
    return b"\xad" + struct.pack("<H", len(body)) + body


def colmetadata(cols):
    out = bytearray(b"\x81" + struct.pack("<H", len(cols)))
    for c in cols:
        flags = (0x0001 if c.nullable else 0) | (0x0010 if c.identity else 0) | 0x0008
        out += struct.pack("<IH", 0, flags) + sqltypes.type_info(c.type, c.nullable) + b_varchar(c.name)
    return bytes(out)


def row_encoder(cols):
    """A function from a row's values to its ROW or NBCROW token."""
    kinds = [(c.type, c.nullable) for c in cols]
    encode = sqltypes.encode
    width = (len(cols) + 7) // 8

    def write(values):
        if None not in values:
            return b"\xd1" + b"".join(encode(t, v, nullable) for (t, nullable), v in zip(kinds, values))
        bitmap = bytearray(width)
        parts = []
        for i, ((t, nullable), v) in enumerate(zip(kinds, values)):
            if v is None:
                bitmap[i // 8] |= 1 << (i % 8)
            else:
                parts.append(encode(t, v, nullable))
        return b"\xd2" + bytes(bitmap) + b"".join(parts)

    return write
