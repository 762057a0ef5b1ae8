"""TDS 7.4 tokens and column encodings for tds_server.py.

A column is (name, type) with type one of: tinyint smallint int bigint bit
real float money smallmoney decimal(p,s) numeric(p,s) uniqueidentifier
binary(n) varbinary char(n) varchar nchar(n) nvarchar nvarchar(max) date
time(s) datetime smalldatetime datetime2(s) datetimeoffset(s) xml.
Values are Python values: int, float, str (decimal text, date/time text,
guid text), bytes, or None for NULL.
"""
import re
import struct
import uuid
from datetime import date, datetime, timedelta

DONE_MORE, DONE_ERROR, DONE_COUNT, DONE_ATTN = 0x01, 0x02, 0x10, 0x20
COLLATION = b"\x09\x04\xd0\x00\x34"
PACKET = 4096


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
        while len(self.buf) > room or (final and self.buf is not None):
            last = final and len(self.buf) <= room
            chunk = bytes(self.buf[:room])
            del self.buf[:room]
            head = struct.pack(">BBHHBB", 0x04, 0x01 if last else 0x00, len(chunk) + 8, 0, self.packet_id & 0xFF, 0)
            self.sock.sendall(head + chunk)
            self.packet_id += 1
            if last:
                break


def b_varchar(s):
    e = s.encode("utf-16-le")
    return bytes([len(e) // 2]) + e


def us_varchar(s):
    e = s.encode("utf-16-le")
    return struct.pack("<H", len(e) // 2) + e


def _message(token, number, state, severity, text):
    body = struct.pack("<IBB", number, state, severity) + us_varchar(text) + b_varchar("tds-test") + b_varchar("")
    body += struct.pack("<I", 1)
    return bytes([token]) + struct.pack("<H", len(body)) + body


def error_token(number, state, severity, text):
    return _message(0xAA, number, state, severity, text)


def info_token(number, state, severity, text):
    return _message(0xAB, number, state, severity, text)


def done(status, count):
    return b"\xfd" + struct.pack("<HHQ", status, 0xC1, count)


def envchange_db(new, old):
    body = b"\x01" + b_varchar(new) + b_varchar(old)
    return b"\xe3" + struct.pack("<H", len(body)) + body


def loginack():
    body = b"\x01" + b"\x74\x00\x00\x04" + b_varchar("tds-test") + b"\x10\x00\x00\x00"
    return b"\xad" + struct.pack("<H", len(body)) + body


def _parse(t):
    m = re.fullmatch(r"(\w+)(?:\((\w+)(?:,(\d+))?\))?", t)
    return m.group(1), m.group(2), m.group(3)


TIME_LEN = {0: 3, 1: 3, 2: 3, 3: 4, 4: 4, 5: 5, 6: 5, 7: 5}


def type_info(t):
    name, a, b = _parse(t)
    fixed = {"tinyint": (0x26, 1), "smallint": (0x26, 2), "int": (0x26, 4), "bigint": (0x26, 8),
             "bit": (0x68, 1), "real": (0x6D, 4), "float": (0x6D, 8), "money": (0x6E, 8),
             "smallmoney": (0x6E, 4), "datetime": (0x6F, 8), "smalldatetime": (0x6F, 4),
             "uniqueidentifier": (0x24, 16)}
    if name in fixed:
        tok, n = fixed[name]
        return bytes([tok, n])
    if name in ("decimal", "numeric"):
        return bytes([0x6A if name == "decimal" else 0x6C, 17, int(a), int(b or 0)])
    if name == "date":
        return b"\x28"
    if name in ("time", "datetime2", "datetimeoffset"):
        tok = {"time": 0x29, "datetime2": 0x2A, "datetimeoffset": 0x2B}[name]
        return bytes([tok, int(a if a is not None else 7)])
    if name in ("varbinary", "binary"):
        return bytes([0xA5 if name == "varbinary" else 0xAD]) + struct.pack("<H", int(a) if a else 8000)
    if name in ("varchar", "char"):
        return bytes([0xA7 if name == "varchar" else 0xAF]) + struct.pack("<H", int(a) if a else 8000) + COLLATION
    if name in ("nvarchar", "nchar"):
        if a == "max":
            return b"\xe7\xff\xff" + COLLATION
        size = int(a) * 2 if a else 8000
        return bytes([0xE7 if name == "nvarchar" else 0xEF]) + struct.pack("<H", size) + COLLATION
    if name == "xml":
        return b"\xf1\x00"
    raise ValueError("unknown column type " + t)


def colmetadata(cols):
    out = b"\x81" + struct.pack("<H", len(cols))
    for name, t in cols:
        out += struct.pack("<IH", 0, 0x0001) + type_info(t) + b_varchar(name)
    return out


def _plp(data):
    if data is None:
        return b"\xff" * 8
    out = struct.pack("<Q", len(data))
    if data:
        out += struct.pack("<I", len(data)) + data
    return out + b"\x00\x00\x00\x00"


def _time_units(text, scale):
    h, m, s = text.split(":")
    sec, _, frac = s.partition(".")
    frac = (frac + "0000000")[:7]
    units_7 = ((int(h) * 60 + int(m)) * 60 + int(sec)) * 10 ** 7 + int(frac)
    return units_7 // 10 ** (7 - scale)


def _days_since_0001(d):
    return (d - date(1, 1, 1)).days


def value(t, v):
    name, a, b = _parse(t)
    if name in ("tinyint", "smallint", "int", "bigint"):
        if v is None:
            return b"\x00"
        n = {"tinyint": 1, "smallint": 2, "int": 4, "bigint": 8}[name]
        return bytes([n]) + int(v).to_bytes(n, "little", signed=name != "tinyint")
    if name == "bit":
        return b"\x00" if v is None else b"\x01" + bytes([1 if v else 0])
    if name in ("real", "float"):
        if v is None:
            return b"\x00"
        return b"\x04" + struct.pack("<f", v) if name == "real" else b"\x08" + struct.pack("<d", v)
    if name in ("money", "smallmoney"):
        if v is None:
            return b"\x00"
        units = int(round(float(v) * 10000))
        if name == "smallmoney":
            return b"\x04" + struct.pack("<i", units)
        return b"\x08" + struct.pack("<iI", units >> 32, units & 0xFFFFFFFF)
    if name in ("decimal", "numeric"):
        if v is None:
            return b"\x00"
        scale = int(b or 0)
        text = str(v)
        neg = text.startswith("-")
        whole, _, frac = text.lstrip("-").partition(".")
        n = int(whole + (frac + "0" * scale)[:scale])
        return bytes([17, 0 if neg else 1]) + n.to_bytes(16, "little")
    if name == "uniqueidentifier":
        return b"\x00" if v is None else b"\x10" + uuid.UUID(v).bytes_le
    if name in ("varbinary", "binary"):
        return b"\xff\xff" if v is None else struct.pack("<H", len(v)) + v
    if name in ("varchar", "char"):
        return b"\xff\xff" if v is None else struct.pack("<H", len(v.encode("cp1252"))) + v.encode("cp1252")
    if name in ("nvarchar", "nchar"):
        if a == "max":
            return _plp(None if v is None else v.encode("utf-16-le"))
        if v is None:
            return b"\xff\xff"
        e = v.encode("utf-16-le")
        return struct.pack("<H", len(e)) + e
    if name == "xml":
        return _plp(None if v is None else v.encode("utf-16-le"))
    if name in ("datetime", "smalldatetime"):
        if v is None:
            return b"\x00"
        dpart, _, tpart = v.partition(" ")
        d = date.fromisoformat(dpart)
        days = (d - date(1900, 1, 1)).days
        h, m, s = tpart.split(":")
        sec, _, frac = s.partition(".")
        if name == "smalldatetime":
            return b"\x04" + struct.pack("<HH", days, int(h) * 60 + int(m))
        ms = int((frac + "000")[:3])
        ticks = ((int(h) * 60 + int(m)) * 60 + int(sec)) * 300 + (ms * 300 + 500) // 1000
        return b"\x08" + struct.pack("<iI", days, ticks)
    if name == "date":
        return b"\x00" if v is None else b"\x03" + _days_since_0001(date.fromisoformat(v)).to_bytes(3, "little")
    scale = int(a if a is not None else 7)
    tlen = TIME_LEN[scale]
    if name == "time":
        return b"\x00" if v is None else bytes([tlen]) + _time_units(v, scale).to_bytes(tlen, "little")
    if name == "datetime2":
        if v is None:
            return b"\x00"
        dpart, _, tpart = v.partition(" ")
        return (bytes([tlen + 3]) + _time_units(tpart, scale).to_bytes(tlen, "little") +
                _days_since_0001(date.fromisoformat(dpart)).to_bytes(3, "little"))
    if name == "datetimeoffset":
        if v is None:
            return b"\x00"
        dpart, tpart, off = v.split(" ")
        sign = -1 if off[0] == "-" else 1
        offset = sign * (int(off[1:3]) * 60 + int(off[4:6]))
        local_units = _time_units(tpart, scale)
        per_day = 86400 * 10 ** scale
        d = date.fromisoformat(dpart)
        utc_units = local_units - offset * 60 * 10 ** scale
        while utc_units < 0:
            utc_units += per_day
            d -= timedelta(days=1)
        while utc_units >= per_day:
            utc_units -= per_day
            d += timedelta(days=1)
        return (bytes([tlen + 5]) + utc_units.to_bytes(tlen, "little") +
                _days_since_0001(d).to_bytes(3, "little") + struct.pack("<h", offset))
    raise ValueError("unknown column type " + t)


def row(cols, values):
    return b"\xd1" + b"".join(value(t, v) for (_, t), v in zip(cols, values))


_ = datetime  # kept for script authors
