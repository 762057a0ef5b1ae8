"""SQL Server column types for the TDS test server: declarations, the values
a column holds, conversions between types, and each type's bytes on the wire
in TDS 7.4, as SQL Server itself sends them.

A value is held in one canonical Python form per type:
  tinyint smallint int bigint   int               bit                    0 or 1
  decimal numeric money         Decimal (at the column's scale)
  float real                    float (a real rounded to 32 bits)
  char varchar nchar nvarchar   str (char(n)/nchar(n) padded to n)    xml  str
  binary varbinary              bytes (binary(n) padded to n)
  uniqueidentifier              uuid.UUID         date                   datetime.date
  time                          int, 100 ns units since midnight
  datetime2                     (date, units)     datetimeoffset         (local date, local units, offset minutes)
  datetime                      (days since 1900-01-01, 1/300 s ticks)
  smalldatetime                 (days since 1900-01-01, minutes)
  sql_variant                   (SqlType, value) of its base type
NULL is None. Conversion errors are `SqlError`s with SQL Server's numbers.
"""
import decimal
import math
import re
import struct
import uuid
from datetime import date, timedelta
from decimal import Decimal, ROUND_HALF_UP, InvalidOperation

# 38 digits and more in every thread (a thread's context starts as the default).
decimal.DefaultContext.prec = 100
decimal.setcontext(decimal.Context(prec=100))

COLLATION = b"\x09\x04\xd0\x00\x34"  # SQL_Latin1_General_CP1_CI_AS
UNITS_PER_DAY = 864000000000
DAY_1900 = date(1900, 1, 1)
MONEY_MAX = Decimal("922337203685477.5807")
SMALLMONEY_MAX = Decimal("214748.3647")


class SqlError(Exception):
    """An error as SQL Server reports it. `batch_abort` ends the batch (most
    errors do); a constraint violation ends only its statement."""

    def __init__(self, number, message, severity=16, batch_abort=True):
        super().__init__(message)
        self.number, self.message, self.severity, self.batch_abort = number, message, severity, batch_abort


INT_RANGE = {"tinyint": (0, 255), "smallint": (-2 ** 15, 2 ** 15 - 1), "int": (-2 ** 31, 2 ** 31 - 1),
             "bigint": (-2 ** 63, 2 ** 63 - 1)}
INT_SIZE = {"tinyint": 1, "smallint": 2, "int": 4, "bigint": 8}
CHAR_TYPES = ("char", "varchar", "nchar", "nvarchar")
BINARY_TYPES = ("binary", "varbinary")
DATE_TYPES = ("date", "time", "datetime2", "datetimeoffset", "datetime", "smalldatetime")
# Data type precedence, highest first: the lower side of a comparison or an
# operator is converted to the higher.
PRECEDENCE = ["sql_variant", "xml", "datetimeoffset", "datetime2", "datetime", "smalldatetime", "date", "time",
              "float", "real", "decimal", "numeric", "money", "smallmoney", "bigint", "int", "smallint", "tinyint",
              "bit", "uniqueidentifier", "nvarchar", "nchar", "varchar", "char", "varbinary", "binary"]
SYNONYMS = {"integer": "int", "dec": "decimal", "character": "char", "sysname": "nvarchar",
            "double": "float", "rowversion": "binary"}


class SqlType:
    """A declared type: `name` lower case, `length` (characters for the char
    types, bytes for binary; -1 for max), `precision` and `scale`."""

    __slots__ = ("name", "length", "precision", "scale")

    def __init__(self, name, length=None, precision=None, scale=None):
        self.name, self.length, self.precision, self.scale = name, length, precision, scale

    def __eq__(self, other):
        return isinstance(other, SqlType) and self.key() == other.key()

    def __hash__(self):
        return hash(self.key())

    def key(self):
        return (self.name, self.length, self.precision, self.scale)

    def __repr__(self):
        return self.text()

    def text(self):
        """The type as SQL Server writes it: "nvarchar(50)", "decimal(10,2)", "time(7)"."""
        n = self.name
        if n in CHAR_TYPES or n in BINARY_TYPES:
            return "%s(%s)" % (n, "max" if self.length == -1 else self.length)
        if n in ("decimal", "numeric"):
            return "%s(%d,%d)" % (n, self.precision, self.scale)
        if n in ("time", "datetime2", "datetimeoffset"):
            return "%s(%d)" % (n, self.scale)
        return n

    @property
    def is_max(self):
        return self.length == -1

    @property
    def unicode(self):
        return self.name in ("nchar", "nvarchar", "xml")


def declared(name, args=(), default_length=1):
    """The type `name(args)` of a declaration; `default_length` is the length
    of a char or binary type written without one (1 in a table, 30 in CAST)."""
    n = SYNONYMS.get(name.lower(), name.lower())
    if name.lower() == "sysname":
        return SqlType("nvarchar", 128)
    if n in CHAR_TYPES or n in BINARY_TYPES:
        if not args:
            return SqlType(n, default_length)
        a = args[0]
        if isinstance(a, str) and a.lower() == "max":
            if n in ("char", "nchar", "binary"):
                raise SqlError(2716, "Column, parameter, or variable #1: Cannot specify a column width on data type "
                               + n + ".")
            return SqlType(n, -1)
        limit = 4000 if n in ("nchar", "nvarchar") else 8000
        if not 1 <= int(a) <= limit:
            raise SqlError(131, "The size (%s) given to the type '%s' exceeds the maximum allowed for any data type "
                           "(%d)." % (a, n, limit))
        return SqlType(n, int(a))
    if n in ("decimal", "numeric"):
        p = int(args[0]) if args else 18
        s = int(args[1]) if len(args) > 1 else 0
        if not 1 <= p <= 38 or not 0 <= s <= p:
            raise SqlError(2750, "Column or parameter #1: Specified column precision %d is greater than the maximum "
                           "precision of 38." % p)
        return SqlType(n, precision=p, scale=s)
    if n in ("time", "datetime2", "datetimeoffset"):
        s = int(args[0]) if args else 7
        if not 0 <= s <= 7:
            raise SqlError(1002, "Line 1: Specified scale %d is invalid." % s)
        return SqlType(n, scale=s)
    if n == "float":
        if args and int(args[0]) <= 24:
            return SqlType("real")
        return SqlType("float")
    if n in INT_RANGE or n in ("bit", "real", "money", "smallmoney", "date", "datetime", "smalldatetime",
                               "uniqueidentifier", "xml", "sql_variant"):
        return SqlType(n)
    raise SqlError(2715, "Column, parameter, or variable #1: Cannot find data type %s." % name)


NVARCHAR_MAX = SqlType("nvarchar", -1)


# -- text forms -----------------------------------------------------------------

def two(n):
    return "%02d" % n


def time_text(units, scale):
    secs, frac = divmod(units, 10 ** 7)
    out = "%s:%s:%s" % (two(secs // 3600), two(secs // 60 % 60), two(secs % 60))
    if scale:
        out += "." + ("%07d" % frac)[:scale]
    return out


def offset_text(minutes):
    sign = "-" if minutes < 0 else "+"
    m = abs(minutes)
    return "%s%s:%s" % (sign, two(m // 60), two(m % 60))


def datetime_ms(ticks):
    """The milliseconds SQL Server shows for 1/300 s ticks: .000, .003, .007."""
    secs, t = divmod(ticks, 300)
    return secs, (t * 10 + 1) // 3


MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def text_of(t, v, style=0):
    """The character form of value `v` of type `t`, as CAST/CONVERT writes it."""
    n = t.name
    if n in INT_RANGE or n == "bit":
        return str(v)
    if n in ("decimal", "numeric"):
        # Plain digits at the column's scale, as the server writes them;
        # Python's own text of a small Decimal is "1.5000000000000E-7".
        return format(v, "f")
    if n in ("money", "smallmoney"):
        return "%s" % (v if style in (2, 126, 127) else v.quantize(Decimal("0.01"), ROUND_HALF_UP))
    if n in ("float", "real"):
        if style in (1, 2, 3):
            return repr(v)
        s = "%.6g" % v
        return re.sub(r"e([+-])(\d+)$", lambda m: "e" + m.group(1) + m.group(2).zfill(3), s)
    if n in CHAR_TYPES or n == "xml":
        return v
    if n in BINARY_TYPES:
        return v.decode("cp1252", "replace")
    if n == "uniqueidentifier":
        return str(v).upper()
    if n == "date":
        return v.isoformat()
    if n == "time":
        return time_text(v, t.scale)
    if n == "datetime2":
        return v[0].isoformat() + " " + time_text(v[1], t.scale)
    if n == "datetimeoffset":
        return v[0].isoformat() + " " + time_text(v[1], t.scale) + " " + offset_text(v[2])
    if n in ("datetime", "smalldatetime"):
        if n == "datetime":
            d = DAY_1900 + timedelta(days=v[0])
            secs, ms = datetime_ms(v[1])
        else:
            d = DAY_1900 + timedelta(days=v[0])
            secs, ms = v[1] * 60, 0
        hh, mm, ss = secs // 3600, secs // 60 % 60, secs % 60
        if style in (120, 121, 126):
            out = "%s %s:%s:%s" % (d.isoformat(), two(hh), two(mm), two(ss))
            return out + (".%03d" % ms if style != 120 else "")
        h12 = hh % 12 or 12
        return "%s %2d %d %2d:%s%s" % (MONTHS[d.month - 1], d.day, d.year, h12, two(mm), "AM" if hh < 12 else "PM")
    if n == "sql_variant":
        return text_of(v[0], v[1], style)
    raise SqlError(529, "Explicit conversion from data type %s to nvarchar is not allowed." % n)


# -- reading texts as values ----------------------------------------------------

_DATE = r"(\d{4})-?(\d{2})-?(\d{2})"
_TIME = r"(\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d*))?)?"
_DATETIME = re.compile(r"\s*(?:" + _DATE + r")?(?:(?:[T ]|^)\s*" + _TIME + r")?\s*(Z|[+-]\d{2}:\d{2})?\s*$", re.I)


def _bad_date():
    return SqlError(241, "Conversion failed when converting date and/or time from character string.")


def parse_datetime_text(text, want_time_zone=False):
    """(date or None, units or None, fraction digits, offset minutes or None) of an ISO date/time text."""
    m = _DATETIME.match(text)
    if not m or (m.group(1) is None and m.group(4) is None):
        raise _bad_date()
    d = None
    if m.group(1) is not None:
        try:
            d = date(int(m.group(1)), int(m.group(2)), int(m.group(3)))
        except ValueError:
            raise _bad_date()
    units, digits = None, 0
    if m.group(4) is not None:
        h, mi, s = int(m.group(4)), int(m.group(5)), int(m.group(6) or 0)
        frac = m.group(7) or ""
        if h > 23 or mi > 59 or s > 59 or len(frac) > 7:
            raise _bad_date()
        digits = len(frac)
        units = ((h * 60 + mi) * 60 + s) * 10 ** 7 + int((frac + "0000000")[:7])
    off = None
    z = m.group(8)
    if z:
        if z.upper() == "Z":
            off = 0
        else:
            off = (1 if z[0] == "+" else -1) * (int(z[1:3]) * 60 + int(z[4:6]))
            if abs(off) > 14 * 60:
                raise _bad_date()
    return d, units, digits, off


def round_units(units, scale):
    step = 10 ** (7 - scale)
    return (units + step // 2) // step * step


def _carry(d, units):
    """(date, units) with units past midnight moved into the next day."""
    while units >= UNITS_PER_DAY:
        units -= UNITS_PER_DAY
        d = d + timedelta(days=1)
    return d, units


def _datetime_parts(t, d, units):
    """The datetime / smalldatetime value of a date and a time of day."""
    if t.name == "datetime":
        if not date(1753, 1, 1) <= d <= date(9999, 12, 31):
            raise SqlError(242, "The conversion of a varchar data type to a datetime data type resulted in an "
                           "out-of-range value.")
        # Milliseconds are rounded to the 1/300 s tick SQL Server keeps.
        ms = (units + 5000) // 10000
        ticks = (ms * 300 + 500) // 1000
        days = (d - DAY_1900).days
        if ticks >= 300 * 86400:
            days, ticks = days + 1, ticks - 300 * 86400
        return days, ticks
    # Up to 29.998 seconds round down, from 29.999 up.
    ms = units // 10 ** 4
    minutes = ms // 60000 + (1 if ms % 60000 >= 29999 else 0)
    days = (d - DAY_1900).days
    if minutes >= 1440:
        days, minutes = days + 1, minutes - 1440
    if not 0 <= days <= (date(2079, 6, 6) - DAY_1900).days:
        raise SqlError(242, "The conversion of a varchar data type to a smalldatetime data type resulted in an "
                       "out-of-range value.")
    return days, minutes


def _from_date_text(t, text):
    n = t.name
    d, units, digits, off = parse_datetime_text(text)
    if n == "datetime" and digits > 3:
        raise _bad_date()
    if n == "date":
        if d is None:
            raise _bad_date()
        return d
    if d is None:
        d = DAY_1900
    if units is None:
        units = 0
    if n == "time":
        return round_units(units, t.scale) % UNITS_PER_DAY
    if n == "datetime2":
        return _carry(d, round_units(units, t.scale))
    if n == "datetimeoffset":
        dd, uu = _carry(d, round_units(units, t.scale))
        return dd, uu, off or 0
    return _datetime_parts(t, d, units)


_NUMBER = re.compile(r"\s*([+-]?)(\d*)(?:\.(\d*))?\s*$")


def _decimal_text(text, source, target):
    m = _NUMBER.match(text)
    if not m or not (m.group(2) or m.group(3)):
        raise SqlError(8114, "Error converting data type %s to %s." % (source, target))
    return Decimal(m.group(1) + (m.group(2) or "0") + "." + (m.group(3) or "0"))


# -- conversions ----------------------------------------------------------------

def _overflow(target):
    return SqlError(8115, "Arithmetic overflow error converting expression to data type %s." % target)


def _int_checked(t, n):
    lo, hi = INT_RANGE[t.name]
    if not lo <= n <= hi:
        raise _overflow(t.name)
    return n


def _decimal_checked(t, d, source):
    n = t.name
    if n in ("money", "smallmoney"):
        q = d.quantize(Decimal("0.0001"), ROUND_HALF_UP)
        top = MONEY_MAX if n == "money" else SMALLMONEY_MAX
        if not -top - Decimal("0.0001") <= q <= top:
            raise _overflow(n)
        return q
    q = d.quantize(Decimal(1).scaleb(-t.scale), ROUND_HALF_UP)
    if abs(q) >= Decimal(10) ** (t.precision - t.scale):
        raise SqlError(8115, "Arithmetic overflow error converting %s to data type numeric." % source)
    return q


def _real(f):
    try:
        return struct.unpack("<f", struct.pack("<f", f))[0]
    except OverflowError:
        raise _overflow("real")


def _fit_text(t, s, implicit, column):
    if t.name in ("char", "varchar"):
        s = s.encode("cp1252", "replace").decode("cp1252")
    size = len(s.encode("utf-16-le", "surrogatepass")) // 2 if t.unicode else len(s)
    if t.length != -1 and size > t.length:
        if implicit:
            raise truncation(column, s)
        s = s[:t.length]
    if t.name in ("char", "nchar") and len(s) < t.length:
        s = s + " " * (t.length - len(s))
    return s


def truncation(column, value):
    if column:
        return SqlError(2628, "String or binary data would be truncated in table '%s', column '%s'. Truncated value: "
                        "'%s'." % (column[0], column[1], str(value)[:40]), batch_abort=False)
    return SqlError(8152, "String or binary data would be truncated.", batch_abort=False)


def _fit_bytes(t, b, implicit, column):
    if t.length != -1 and len(b) > t.length:
        if implicit:
            raise truncation(column, b.hex())
        b = b[:t.length]
    if t.name == "binary" and len(b) < t.length:
        b = b + b"\x00" * (t.length - len(b))
    return b


def _date_parts(t, v):
    """(date, units, offset or None) of a date/time value of type t."""
    n = t.name
    if n == "date":
        return v, 0, None
    if n == "time":
        return DAY_1900, v, None
    if n == "datetime2":
        return v[0], v[1], None
    if n == "datetimeoffset":
        return v
    if n == "datetime":
        secs, ms = datetime_ms(v[1])
        return DAY_1900 + timedelta(days=v[0]), secs * 10 ** 7 + ms * 10 ** 4, None
    return DAY_1900 + timedelta(days=v[0]), v[1] * 60 * 10 ** 7, None


def convert(src, v, t, implicit=True, style=0, column=None):
    """Value `v` of type `src` as a value of type `t`. `implicit`: an
    assignment or comparison rather than CAST/CONVERT (texts are then never
    cut, and some conversions are refused). `column`: (table, column) for
    the texts of truncation errors."""
    if v is None:
        return None
    s, n = src.name, t.name
    if s == "sql_variant" and n != "sql_variant":
        return convert(v[0], v[1], t, implicit, style, column)
    if n == "sql_variant":
        if s == "sql_variant":
            return v
        if src.is_max or s == "xml":
            raise SqlError(206, "Operand type clash: %s is incompatible with sql_variant" % src.text())
        return src, v
    if n in INT_RANGE or n == "bit":
        if s in INT_RANGE or s == "bit":
            iv = v
        elif s in ("decimal", "numeric", "money", "smallmoney"):
            iv = int(v)
        elif s in ("float", "real"):
            if math.isnan(v) or math.isinf(v):
                raise _overflow(n)
            iv = int(v)
        elif s in CHAR_TYPES:
            text = v.strip()
            if n == "bit" and text.lower() in ("true", "false"):
                return 1 if text.lower() == "true" else 0
            if not re.fullmatch(r"[+-]?\d+", text):
                raise SqlError(245, "Conversion failed when converting the %s value '%s' to data type %s." %
                               (s, v, n))
            iv = int(text)
        elif s in BINARY_TYPES:
            iv = int.from_bytes(v[-INT_SIZE.get(n, 1):], "big", signed=n not in ("tinyint", "bit"))
        else:
            raise clash(src, t, implicit)
        if n == "bit":
            return 1 if iv else 0
        return _int_checked(t, iv)
    if n in ("decimal", "numeric", "money", "smallmoney"):
        if s in INT_RANGE or s == "bit" or s in ("decimal", "numeric", "money", "smallmoney"):
            d = Decimal(v)
        elif s in ("float", "real"):
            if math.isnan(v) or math.isinf(v):
                raise _overflow(n)
            d = Decimal(repr(v))
        elif s in CHAR_TYPES:
            text = v.strip()
            if n in ("money", "smallmoney"):
                text = text.replace(",", "").lstrip("$")
            d = _decimal_text(text, s, "numeric" if n in ("decimal", "numeric") else n)
        else:
            raise clash(src, t, implicit)
        return _decimal_checked(t, d, s)
    if n in ("float", "real"):
        if s in INT_RANGE or s == "bit" or s in ("decimal", "numeric", "money", "smallmoney", "float", "real"):
            f = float(v)
        elif s in CHAR_TYPES:
            text = v.strip()
            if not re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?", text):
                raise SqlError(8114, "Error converting data type %s to float." % s)
            f = float(text)
            if math.isinf(f):
                raise _overflow("float")
        else:
            raise clash(src, t, implicit)
        return _real(f) if n == "real" else f
    if n in CHAR_TYPES:
        if s in BINARY_TYPES:
            text = v.decode("utf-16-le", "replace") if t.unicode else v.decode("cp1252", "replace")
        else:
            text = text_of(src, v, style)
        return _fit_text(t, text, implicit and s in CHAR_TYPES, column)
    if n == "xml":
        if s in CHAR_TYPES or s == "xml":
            return v
        if s in BINARY_TYPES:
            return v.decode("utf-8", "replace")
        raise clash(src, t, implicit)
    if n in BINARY_TYPES:
        if s in BINARY_TYPES:
            return _fit_bytes(t, v, implicit, column)
        if s in CHAR_TYPES:
            if implicit:
                raise SqlError(257, "Implicit conversion from data type %s to %s is not allowed. Use the CONVERT "
                               "function to run this query." % (s, n))
            if style in (1, 2):
                text = v[2:] if style == 1 and v[:2].lower() == "0x" else v
                try:
                    raw = bytes.fromhex(text)
                except ValueError:
                    raise SqlError(8114, "Error converting data type %s to %s." % (s, n))
            else:
                raw = v.encode("utf-16-le" if src.unicode else "cp1252", "replace")
            return _fit_bytes(t, raw, False, column)
        if s in INT_RANGE or s == "bit":
            return _fit_bytes(t, v.to_bytes(INT_SIZE.get(s, 1), "big", signed=s != "tinyint"), implicit, column)
        if s == "uniqueidentifier":
            return _fit_bytes(t, v.bytes_le, implicit, column)
        raise clash(src, t, implicit)
    if n == "uniqueidentifier":
        if s == "uniqueidentifier":
            return v
        if s in CHAR_TYPES:
            text = v.strip()
            try:
                if not re.fullmatch(r"\{?[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"
                                    r"\}?", text):
                    raise ValueError
                return uuid.UUID(text.strip("{}"))
            except ValueError:
                raise SqlError(8169, "Conversion failed when converting from a character string to "
                               "uniqueidentifier.")
        if s in BINARY_TYPES:
            return uuid.UUID(bytes_le=(v + b"\x00" * 16)[:16])
        raise clash(src, t, implicit)
    if n in DATE_TYPES:
        if s in CHAR_TYPES:
            return _from_date_text(t, v)
        if s not in DATE_TYPES:
            raise clash(src, t, implicit)
        if s == "date" and n == "time" or s == "time" and n == "date":
            raise clash(src, t, implicit)
        d, units, off = _date_parts(src, v)
        if n == "date":
            return d
        if n == "time":
            return round_units(units, t.scale) % UNITS_PER_DAY
        if n == "datetime2":  # an offset is dropped, the local time kept
            return _carry(d, round_units(units, t.scale))
        if n == "datetimeoffset":
            dd, uu = _carry(d, round_units(units, t.scale))
            return dd, uu, off or 0
        return _datetime_parts(t, d, units)
    raise clash(src, t, implicit)


def clash(src, t, implicit):
    if implicit:
        return SqlError(206, "Operand type clash: %s is incompatible with %s" % (src.name, t.name))
    return SqlError(529, "Explicit conversion from data type %s to %s is not allowed." % (src.name, t.name))


def utc_parts(v):
    """(date, units) in UTC of a datetimeoffset value."""
    d, units, off = v
    units -= off * 60 * 10 ** 7
    while units < 0:
        units += UNITS_PER_DAY
        d -= timedelta(days=1)
    return _carry(d, units)


def higher(a, b):
    """The type of higher precedence of two."""
    ia = PRECEDENCE.index(a.name) if a.name in PRECEDENCE else 0
    ib = PRECEDENCE.index(b.name) if b.name in PRECEDENCE else 0
    return a if ia <= ib else b


def sort_key(t, v):
    """A key that orders and compares values of one type as SQL Server does:
    texts without letter case and trailing blanks, bytes without trailing zeros."""
    n = t.name
    if n in CHAR_TYPES or n == "xml":
        return v.rstrip(" ").casefold()
    if n in BINARY_TYPES:
        return v.rstrip(b"\x00")
    if n == "datetimeoffset":
        return utc_parts(v)
    if n == "sql_variant":
        return (PRECEDENCE.index(v[0].name), sort_key(v[0], v[1]))
    if n == "uniqueidentifier":
        b = v.bytes_le
        return b[10:16] + b[8:10] + b[6:8] + b[4:6] + b[0:4]
    return v


# -- the wire --------------------------------------------------------------------

FIXED = {"tinyint": 0x30, "smallint": 0x34, "int": 0x38, "bigint": 0x7F, "bit": 0x32, "real": 0x3B,
         "float": 0x3E, "money": 0x3C, "smallmoney": 0x7A, "datetime": 0x3D, "smalldatetime": 0x3A}
NULLABLE = {"tinyint": (0x26, 1), "smallint": (0x26, 2), "int": (0x26, 4), "bigint": (0x26, 8), "bit": (0x68, 1),
            "real": (0x6D, 4), "float": (0x6D, 8), "money": (0x6E, 8), "smallmoney": (0x6E, 4),
            "datetime": (0x6F, 8), "smalldatetime": (0x6F, 4)}
TIME_LEN = {0: 3, 1: 3, 2: 3, 3: 4, 4: 4, 5: 5, 6: 5, 7: 5}
VARIANT_MAX = 8016


def decimal_size(precision):
    return 5 if precision <= 9 else 9 if precision <= 19 else 13 if precision <= 28 else 17


def type_info(t, nullable):
    """The TYPE_INFO of a column of type t in COLMETADATA. A NOT NULL column of
    a fixed-length type has that type's own token, a nullable one the N type."""
    n = t.name
    if n in FIXED:
        if not nullable:
            return bytes([FIXED[n]])
        tok, size = NULLABLE[n]
        return bytes([tok, size])
    if n in ("decimal", "numeric"):
        return bytes([0x6A if n == "decimal" else 0x6C, decimal_size(t.precision), t.precision, t.scale])
    if n == "uniqueidentifier":
        return b"\x24\x10"
    if n == "date":
        return b"\x28"
    if n in ("time", "datetime2", "datetimeoffset"):
        return bytes([{"time": 0x29, "datetime2": 0x2A, "datetimeoffset": 0x2B}[n], t.scale])
    if n in BINARY_TYPES:
        return bytes([0xA5 if n == "varbinary" else 0xAD]) + struct.pack("<H", 0xFFFF if t.is_max else t.length)
    if n in ("char", "varchar"):
        size = 0xFFFF if t.is_max else t.length
        return bytes([0xA7 if n == "varchar" else 0xAF]) + struct.pack("<H", size) + COLLATION
    if n in ("nchar", "nvarchar"):
        size = 0xFFFF if t.is_max else t.length * 2
        return bytes([0xE7 if n == "nvarchar" else 0xEF]) + struct.pack("<H", size) + COLLATION
    if n == "xml":
        return b"\xf1\x00"
    if n == "sql_variant":
        return b"\x62" + struct.pack("<I", VARIANT_MAX)
    raise ValueError("no wire form for " + n)


def plp(data):
    if data is None:
        return b"\xff" * 8
    out = struct.pack("<Q", len(data))
    if data:
        out += struct.pack("<I", len(data)) + data
    return out + b"\x00\x00\x00\x00"


def _days_0001(d):
    return (d - date(1, 1, 1)).days


def _time_bytes(units, scale):
    return (units // 10 ** (7 - scale)).to_bytes(TIME_LEN[scale], "little")


def raw_bytes(t, v):
    """The data bytes of a non-NULL value, without their length."""
    n = t.name
    if n in INT_SIZE:
        return v.to_bytes(INT_SIZE[n], "little", signed=n != "tinyint")
    if n == "bit":
        return bytes([v])
    if n == "real":
        return struct.pack("<f", v)
    if n == "float":
        return struct.pack("<d", v)
    if n in ("money", "smallmoney"):
        units = int(v.scaleb(4))
        if n == "smallmoney":
            return struct.pack("<i", units)
        return struct.pack("<iI", units >> 32, units & 0xFFFFFFFF)
    if n in ("datetime", "smalldatetime"):
        return struct.pack("<iI", v[0], v[1]) if n == "datetime" else struct.pack("<HH", v[0], v[1])
    if n in ("decimal", "numeric"):
        size = decimal_size(t.precision)
        units = int(v.scaleb(t.scale))
        return bytes([0 if units < 0 else 1]) + abs(units).to_bytes(size - 1, "little")
    if n == "uniqueidentifier":
        return v.bytes_le
    if n == "date":
        return _days_0001(v).to_bytes(3, "little")
    if n == "time":
        return _time_bytes(v, t.scale)
    if n == "datetime2":
        return _time_bytes(v[1], t.scale) + _days_0001(v[0]).to_bytes(3, "little")
    if n == "datetimeoffset":
        d, units = utc_parts(v)
        return _time_bytes(units, t.scale) + _days_0001(d).to_bytes(3, "little") + struct.pack("<h", v[2])
    if n in BINARY_TYPES:
        return v
    if n in ("char", "varchar"):
        return v.encode("cp1252", "replace")
    if n in ("nchar", "nvarchar", "xml"):
        return v.encode("utf-16-le", "surrogatepass")
    raise ValueError("no wire form for " + n)


def _variant(t, v):
    n = t.name
    if n in FIXED:
        base, props = FIXED[n], b""
    elif n in ("decimal", "numeric"):
        base, props = (0x6A if n == "decimal" else 0x6C), bytes([t.precision, t.scale])
    elif n in ("time", "datetime2", "datetimeoffset"):
        base, props = type_info(t, True)[0], bytes([t.scale])
    elif n in ("date", "uniqueidentifier"):
        base, props = type_info(t, True)[0], b""
    elif n in BINARY_TYPES:
        base, props = (0xA5 if n == "varbinary" else 0xAD), struct.pack("<H", t.length)
    else:
        size = t.length * (2 if t.unicode else 1)
        base = {"char": 0xAF, "varchar": 0xA7, "nchar": 0xEF, "nvarchar": 0xE7}[n]
        props = struct.pack("<H", size) + COLLATION
    data = raw_bytes(t, v)
    body = bytes([base, len(props)]) + props + data
    return struct.pack("<I", len(body)) + body


def encode(t, v, nullable):
    """The bytes of one value of a column of type t in a ROW token."""
    n = t.name
    if n in FIXED and not nullable:
        return raw_bytes(t, v)
    if n == "sql_variant":
        return b"\x00\x00\x00\x00" if v is None else _variant(v[0], v[1])
    if t.is_max or n == "xml":
        return plp(None if v is None else raw_bytes(t, v))
    if n in CHAR_TYPES or n in BINARY_TYPES:
        if v is None:
            return b"\xff\xff"
        data = raw_bytes(t, v)
        return struct.pack("<H", len(data)) + data
    if v is None:
        return b"\x00"
    data = raw_bytes(t, v)
    return bytes([len(data)]) + data


def null_value(t, nullable):
    """The bytes of NULL in a ROW token (None when the column cannot hold one)."""
    return encode(t, None, True)


# -- values given by fixture authors -------------------------------------------

def from_python(t, v):
    """A fixture's Python value (int, float, bool, str text, bytes) as a value
    of type t, converted as the text or number would be on an INSERT."""
    if v is None:
        return None
    if isinstance(v, bool):
        return convert(SqlType("bit"), int(v), t)
    if isinstance(v, int):
        return convert(SqlType("bigint") if abs(v) < 2 ** 63 else SqlType("decimal", precision=38, scale=0),
                       v if abs(v) < 2 ** 63 else Decimal(v), t)
    if isinstance(v, float):
        return convert(SqlType("float"), v, t)
    if isinstance(v, (bytes, bytearray)):
        return convert(SqlType("varbinary", -1), bytes(v), t)
    if isinstance(v, Decimal):
        return convert(SqlType("decimal", precision=38, scale=max(0, -v.as_tuple().exponent)), v, t)
    return convert(NVARCHAR_MAX, v, t, implicit=False)


__all__ = ["SqlType", "SqlError", "declared", "convert", "encode", "type_info", "from_python", "text_of",
           "InvalidOperation"]
