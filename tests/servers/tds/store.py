"""What the TDS test server keeps: databases of tables, views and routines
by (schema, name), names compared without letter case as SQL Server's
default collation does, and each session's view of them.

Every change is made on copies and put in place when its statement
succeeded, so a failing statement changes nothing. Inside a transaction a
session's changes stay in its own overlay of the databases until COMMIT
(other sessions go on reading what was committed, as under read-committed
snapshot); savepoints are copies of the overlay. One lock serialises the
statements of all sessions.
"""
import itertools
import re
import threading
from datetime import datetime

from sqltypes import SqlError, SqlType, convert, sort_key
from tdswire import Col

LOCK = threading.RLock()
_ids = itertools.count(245575913)
_descriptors = itertools.count(1)
INT = SqlType("int")
SYSNAME = SqlType("nvarchar", 128)
NVARCHAR_MAX = SqlType("nvarchar", -1)


def fold(name):
    return name.casefold()


class Column:
    __slots__ = ("name", "type", "nullable", "identity", "default", "default_name", "cid")

    def __init__(self, name, type_, nullable=True, identity=None, default=None, default_name=None, cid=0):
        self.name, self.type, self.nullable, self.identity = name, type_, nullable, identity
        self.default, self.default_name, self.cid = default, default_name, cid

    def copy(self, **changes):
        c = Column(self.name, self.type, self.nullable, self.identity, self.default, self.default_name, self.cid)
        for k, v in changes.items():
            setattr(c, k, v)
        return c


class Table:
    kind = "TABLE"

    def __init__(self, schema, name, columns, key=None):
        self.schema, self.name, self.columns, self.key = schema, name, columns, key  # key: (name, [columns])
        self.rows = []
        self.object_id = next(_ids)
        self.next_identity = None
        self.created = self.modified = datetime.now().replace(microsecond=0)

    def clone(self):
        t = Table.__new__(Table)
        t.__dict__.update(self.__dict__)
        t.columns = list(self.columns)
        t.rows = list(self.rows)
        return t

    def index(self, name):
        f = fold(name)
        for i, c in enumerate(self.columns):
            if fold(c.name) == f:
                return i
        return None

    def cols(self):
        return [Col(c.name, c.type, c.nullable, c.identity is not None) for c in self.columns]

    def full_name(self, db):
        return "%s.%s.%s" % (db, self.schema, self.name)


class Module:
    """A view, procedure or function: its kind and its source as written."""

    def __init__(self, kind, schema, name, source):
        self.kind, self.schema, self.name, self.source = kind, schema, name, source
        self.object_id = next(_ids)
        self.created = self.modified = datetime.now().replace(microsecond=0)

    def clone(self):
        m = Module.__new__(Module)
        m.__dict__.update(self.__dict__)
        return m


class Database:
    def __init__(self, name):
        self.name = name
        self.objects = {}  # (schema folded, name folded) -> Table | Module


DATABASES = {}


def add_database(name):
    DATABASES[fold(name)] = Database(name)


# -- sessions ----------------------------------------------------------------------


class Transaction:
    def __init__(self):
        self.count = 1
        self.overlay = {}  # (database folded, key) -> object, or None once dropped
        self.savepoints = []  # (name, overlay copy)
        self.descriptor = next(_descriptors)
        self.name = None


class Output:
    """What a statement answers; the server turns it into tokens."""

    def result(self, cols, rows):
        raise NotImplementedError

    def done(self, cmd, count):
        raise NotImplementedError

    def info(self, number, text):
        raise NotImplementedError

    def database_changed(self, new, old):
        raise NotImplementedError

    def transaction_changed(self, kind, descriptor):
        raise NotImplementedError

    def error(self, err):
        raise NotImplementedError

    def wait(self, seconds):
        """Blocks for `seconds` outside the lock; False when cancelled."""
        raise NotImplementedError


class Context:
    """One session as the engine sees it."""

    def __init__(self, database):
        self.database = database
        self.tx = None
        self.xact_abort = False
        self.nocount = False
        self.identity = None

    # objects, as this session sees them
    def db(self, name=None):
        d = DATABASES.get(fold(name or self.database))
        if d is None:
            raise SqlError(911, "Database '%s' does not exist. Make sure that the name is entered correctly."
                           % (name or self.database))
        return d

    def objects(self, db):
        """(key, object) of every object of `db` this session sees."""
        out = dict(db.objects)
        if self.tx:
            for (dname, key), obj in self.tx.overlay.items():
                if dname == fold(db.name):
                    if obj is None:
                        out.pop(key, None)
                    else:
                        out[key] = obj
        return out

    def get(self, db, schema, name):
        key = (fold(schema), fold(name))
        if self.tx:
            k = (fold(db.name), key)
            if k in self.tx.overlay:
                return self.tx.overlay[k]
        return db.objects.get(key)

    def put(self, db, schema, name, obj):
        """Puts `obj` (None: drops) under (schema, name), for good unless a
        transaction is open."""
        key = (fold(schema), fold(name))
        if self.tx:
            self.tx.overlay[(fold(db.name), key)] = obj
        elif obj is None:
            db.objects.pop(key, None)
        else:
            db.objects[key] = obj

    def resolve(self, parts):
        """(database, schema, name) of a one- to three-part name."""
        parts = list(parts)
        if len(parts) > 3:
            raise SqlError(117, "The object name '%s' contains more than the maximum number of prefixes. The maximum "
                           "is 2." % ".".join(parts))
        name = parts[-1]
        schema = parts[-2] if len(parts) >= 2 and parts[-2] else "dbo"
        db = self.db(parts[0] if len(parts) == 3 and parts[0] else None)
        return db, schema, name

    def table(self, parts, kinds=("TABLE",)):
        db, schema, name = self.resolve(parts)
        obj = self.get(db, schema, name)
        if obj is None or obj.kind not in kinds:
            raise SqlError(208, "Invalid object name '%s'." % ".".join(p for p in parts))
        return db, obj


# -- expressions ---------------------------------------------------------------------


def key_name(table):
    return "PK__%s__%016X" % (table.name[:8], table.object_id * 2654435761 % 2 ** 64)


def default_name(table, column):
    return "DF__%s__%s__%08X" % (table.name[:9], column.name[:5], (table.object_id * 40503 + column.cid) % 2 ** 32)


def default_definition(text):
    """A default as sys.default_constraints writes it: ((0)), (N'x'), (getdate())."""
    t = text.strip()
    while t.startswith("(") and t.endswith(")") and balanced(t[1:-1]):
        t = t[1:-1].strip()
    if re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?", t):
        return "((%s))" % t
    m = re.fullmatch(r"(\w+)\(\)", t)
    if m:
        return "(%s())" % m.group(1).lower()
    return "(%s)" % t


def balanced(t):
    depth, quote = 0, False
    for ch in t:
        if ch == "'":
            quote = not quote
        elif not quote and ch == "(":
            depth += 1
        elif not quote and ch == ")":
            depth -= 1
            if depth < 0:
                return False
    return depth == 0


def row_key(table, row, positions):
    return tuple(sort_key(table.columns[i].type, row[i]) if row[i] is not None else None for i in positions)


def check_key(db, table):
    if not table.key:
        return
    positions = [table.index(c) for c in table.key[1]]
    seen = set()
    for row in table.rows:
        k = row_key(table, row, positions)
        if k in seen:
            shown = ", ".join("NULL" if row[i] is None else str(convert(table.columns[i].type, row[i], NVARCHAR_MAX,
                                                                          implicit=False)).rstrip() for i in positions)
            raise SqlError(2627, "Violation of PRIMARY KEY constraint '%s'. Cannot insert duplicate key in object "
                           "'%s.%s'. The duplicate key value is (%s)." % (table.key[0], table.schema, table.name,
                                                                          shown), 14, batch_abort=False)
        seen.add(k)
